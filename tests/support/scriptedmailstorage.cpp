/*
 * Plays a mail store in memory: folders and mails handed over by the synchronisation are kept in
 * plain containers, and a test reads or fills these directly. Local changes wait in moved, updated
 * and deleted; the query methods return copies of them, and they leave only when the server's
 * answer is reported back through the confirming, purging, undoing or deleting calls. Mails are
 * keyed by server id, while their local id stays the same through changes and moves, so it ties a
 * waiting change to its mail. Folders are known by both ids, and localFolderId() translates
 * between them.
 */
#include "scriptedmailstorage.h"

#include "easaccount.h"
#include "storagesfactory.h"

ScriptedMailStorage::ScriptedMailStorage(QObject *parent)
    : MailStorageDouble(parent)
{
}

void ScriptedMailStorage::install()
{
    // The maker ignores the account: a store starts empty and learns its folders from
    // updateFolders().
    StoragesFactory::setMailStorageMaker(
            [](EasAccount *, QObject *parent) -> MailStorage * { return new ScriptedMailStorage(parent); });
}

void ScriptedMailStorage::uninstall()
{
    StoragesFactory::setMailStorageMaker(StoragesFactory::MailStorageMaker());
}

ScriptedMailStorage *ScriptedMailStorage::of(EasAccount *account)
{
    return account ? qobject_cast<ScriptedMailStorage *>(account->mailStorage().data()) : nullptr;
}

// An empty result means the folder is not held; updateFolders() relies on this to tell a new
// folder from a known one.
QString ScriptedMailStorage::localFolderId(const QString &serverId) const
{
    for (const EasFolderItem &folder : mFolders) {
        if (folder.serverId() == serverId)
            return folder.localId();
    }
    return QString();
}

bool ScriptedMailStorage::updateFolders(QList<EasFolderItem> &added, QList<EasFolderItem> &changed,
                                        const QStringList &deleted)
{
    // Refused before anything is touched, so the caller's lists come back without local ids.
    if (refuseFolders)
        return false;
    for (EasFolderItem &folder : added) {
        if (!folder.isEmail())
            continue;
        // A folder reported a second time gets the local id it already has and no second entry, so
        // changes waiting under that id still belong to it.
        const QString held = localFolderId(folder.serverId());
        if (!held.isEmpty()) {
            folder.setLocalId(held);
            continue;
        }
        // The counter starts at 100 and is raised before use: in a fresh store the first folder
        // becomes 101 and a mail added next 102.
        folder.setLocalId(QString::number(++mNextId));
        mFolders.append(folder);
    }
    // A changed folder is known by its local id; its server id may be new,
    // and its mails, held by the real store under the local folder, follow.
    for (const EasFolderItem &folder : qAsConst(changed)) {
        for (EasFolderItem &held : mFolders) {
            if (!folder.isEmail() || held.localId() != folder.localId())
                continue;
            // The mails must follow before the folder entry is overwritten, because held still has
            // the old server id here. If folder 5 becomes 9, mails with collection 5 are set to 9;
            // after the assignment below, 5 could no longer be found.
            for (EasEmailItem &mail : mails) {
                if (mail.collectionId() == held.serverId())
                    mail.setCollectionId(folder.serverId());
            }
            held = folder;
        }
    }
    for (const QString &serverId : deleted) {
        // Runs backwards so that a removal does not shift entries still to be visited. The
        // folder's mails are not removed with it.
        for (int i = mFolders.size() - 1; i >= 0; --i) {
            if (mFolders.at(i).serverId() == serverId)
                mFolders.removeAt(i);
        }
    }
    return true;
}

// Works through additions, then changes, then deletions, so a mail named in both the first and the
// last list ends up gone. The folder of a mail comes from the mail itself; the collection id
// passed in is not used.
bool ScriptedMailStorage::updateEmails(QList<EasEmailItem> &added, QList<EasEmailItem> &changed,
                                       const QStringList &deletedIds, const QString &)
{
    if (beforeStoring)
        beforeStoring();
    for (EasEmailItem &mail : added) {
        // A mail added under a server id already held replaces the old entry and gets a new local
        // id.
        mail.setLocalId(QString::number(++mNextId));
        mails.insert(mail.serverId(), mail);
    }
    for (const EasEmailItem &mail : changed) {
        // Recorded before the lookup, so a test also sees changes for mails the store does not
        // hold.
        storedAsChanged.append(mail);
        // As the store does, a change of a mail it no longer holds is lost.
        const auto held = mails.find(mail.serverId());
        if (held == mails.end())
            continue;
        // Both values are saved first because the assignment replaces the whole entry, and the
        // server's copy does not decide the local id.
        const QString localId = held->localId();
        const bool read = held->read();
        *held = mail;
        held->setLocalId(localId);
        // As the store does, the user's read change the server has not
        // confirmed stands over the server's copy.
        if (hasUpdate(localId))
            held->setRead(read);
    }
    for (const QString &serverId : deletedIds) {
        mails.remove(serverId);
        // A change of a deleted mail has nothing left to apply to, so it must not be offered to
        // the next synchronisation.
        forgetUpdates(serverId);
        // As the store does, a mail whose local move waits stays where the
        // user moved it, no longer a server mail; its move goes.
        for (int i = moved.size() - 1; i >= 0; --i) {
            if (moved.at(i).serverId() == serverId) {
                moved.removeAt(i);
                keptMoved.append(serverId);
            }
        }
    }
    // Fails only if this call brought new mail: with failAfterStoring set, a call with changes or
    // deletions alone still succeeds. Nothing is rolled back on failure.
    return !(failAfterStoring && !added.isEmpty());
}

bool ScriptedMailStorage::successfullyUpdatedEmails(QList<EasEmailItem> &emails)
{
    // The confirmed mails are kept for the test, and their waiting changes go, or updatedEmails()
    // would offer them again.
    confirmedUpdates.append(emails);
    for (const EasEmailItem &mail : qAsConst(emails))
        forgetUpdates(mail.serverId());
    return true;
}

void ScriptedMailStorage::forgetUpdates(const QString &serverId)
{
    // The caller knows only the server id, so the lists of all folders are searched. A list may
    // become empty but keeps its key.
    for (QList<EasEmailItem> &folder : updated) {
        for (int i = folder.size() - 1; i >= 0; --i) {
            if (folder.at(i).serverId() == serverId)
                folder.removeAt(i);
        }
    }
}

// Compares server folder ids. For a mail moved from folder 5 to folder 7 this is true for 5 and
// false for 7.
bool ScriptedMailStorage::movedAway(const QString &folderId, const QString &serverId) const
{
    for (const EasEmailItem &move : moved) {
        if (move.serverId() == serverId && move.sourceFolderId() == folderId)
            return true;
    }
    return false;
}

// Goes by local id, which a move on the server does not change, unlike the server id.
bool ScriptedMailStorage::hasUpdate(const QString &localId) const
{
    for (const QList<EasEmailItem> &folder : updated) {
        for (const EasEmailItem &change : folder) {
            if (change.localId() == localId)
                return true;
        }
    }
    return false;
}

QList<EasEmailItem> ScriptedMailStorage::updatedEmails(const QString &localFolderId)
{
    // The hook runs before the lookup, so a change it adds is part of this very answer.
    if (beforeQuerying)
        beforeQuerying();
    return updated.value(localFolderId);
}

QList<EasEmailItem> ScriptedMailStorage::movedEmails()
{
    // Moves from all folders are returned together, and asking does not remove them.
    return moved;
}

QStringList ScriptedMailStorage::deletedEmails(const QString &localFolderId)
{
    return deleted.value(localFolderId);
}

// Kind and mark play no part: a message is held if a mail in the map has this number, in decimal,
// as its local id.
bool ScriptedMailStorage::holdsMessage(unsigned long long localMessageId, MessageKind, const QString &) const
{
    const QString localId = QString::number(localMessageId);
    for (const EasEmailItem &mail : mails) {
        if (mail.localId() == localId)
            return true;
    }
    return false;
}

QList<unsigned long long> ScriptedMailStorage::foreignMessages(const QList<unsigned long long> &localMessageIds) const
{
    QList<unsigned long long> foreign;
    for (const unsigned long long id : localMessageIds) {
        if (!holdsMessage(id, AnyMessage, QString()))
            foreign.append(id);
    }
    return foreign;
}

bool ScriptedMailStorage::purgeDeletedEmails(const QString &localFolderId, const QStringList &serverIds)
{
    // All ids handed in are recorded, also those that were not waiting. The check below keeps the
    // index operator from creating an empty entry for an unknown folder.
    purged.append(serverIds);
    for (const QString &id : serverIds)
        if (deleted.contains(localFolderId))
            deleted[localFolderId].removeAll(id);
    return true;
}

EasEmailItem ScriptedMailStorage::queryMessage(const QString &)
{
    // Gives an empty item for whatever id is asked.
    return EasEmailItem();
}

bool ScriptedMailStorage::undoRefusedMoves(const QList<EasEmailItem> &emails)
{
    for (const EasEmailItem &mail : emails) {
        for (int i = moved.size() - 1; i >= 0; --i) {
            // Both the mail and its source folder must match, so a waiting move of the same mail
            // from another folder stays. The mail itself needs no change, since a waiting move has
            // not altered its collection.
            if (moved.at(i).serverId() == mail.serverId() && moved.at(i).sourceFolderId() == mail.sourceFolderId())
                moved.removeAt(i);
        }
    }
    return true;
}

bool ScriptedMailStorage::updateMovedEmails(const QList<EasEmailItem> &emails)
{
    for (const EasEmailItem &mail : emails) {
        movedOnServer.append(mail);
        // Takes the mail out under its old id and puts it back under the new one, so it is held
        // once. Only the server id and collection change; the local id, subject and the rest stay.
        EasEmailItem stored = mails.take(mail.previousServerId());
        stored.setServerId(mail.serverId());
        stored.setCollectionId(mail.collectionId());
        mails.insert(mail.serverId(), stored);
        // A local change waiting for the mail goes up under its new id.
        for (QList<EasEmailItem> &folder : updated) {
            for (EasEmailItem &change : folder) {
                // The waiting change still has the old server id, so the local id has to find it.
                if (change.localId() == stored.localId()) {
                    change.setServerId(mail.serverId());
                    change.setCollectionId(mail.collectionId());
                }
            }
        }
        for (int i = moved.size() - 1; i >= 0; --i) {
            if (moved.at(i).serverId() != mail.previousServerId())
                continue;
            // Moved on since: that move goes next, from where the server
            // has the mail.
            if (moved.at(i).destinationFolderId() != mail.collectionId()) {
                // Example: the server confirms a move from 5 to 7, but the user has meanwhile
                // moved the mail on to 9. The waiting move from 5 to 9 becomes one from 7 to 9
                // under the mail's new id.
                moved[i].setServerId(mail.serverId());
                moved[i].setSourceFolderId(mail.collectionId());
                continue;
            }
            moved.removeAt(i);
        }
    }
    return true;
}

QString ScriptedMailStorage::serverUidFromMessageId(unsigned long long localMessageId)
{
    for (const EasEmailItem &mail : qAsConst(mails)) {
        if (mail.localId() == QString::number(localMessageId))
            return mail.serverId();
    }
    return QString();
}

// Uses the other overload for the mail it finds, so a local mail and a server mail can be compared
// by the same text. The result is empty if the mail is not held.
QString ScriptedMailStorage::mailIdentity(const QString &localMessageId) const
{
    for (const EasEmailItem &mail : mails) {
        if (mail.localId() == localMessageId)
            return mailIdentity(mail);
    }
    return QString();
}

QString ScriptedMailStorage::mailIdentity(const EasEmailItem &serverMail) const
{
    // The line break keeps the parts apart: without it, "ab" with "c" and "a" with "bc" would give
    // the same identity.
    return serverMail.subject() + QLatin1Char('\n') + serverMail.fromAddress();
}

bool ScriptedMailStorage::addDeletion(const QString &localFolderId, const QString &serverId)
{
    deleted[localFolderId].append(serverId);
    return true;
}

// Drops the folder's mails except those the server still lists. If kept is given, mails with local
// changes stay too and their ids are added to it; if it is null, moves and held content protect
// nothing.
void ScriptedMailStorage::cleanUpFolder(const EasFolderItem &folder, QStringList *kept, const QSet<QString> *listed)
{
    // As the real store: a removal waiting to go up keeps its mapping.
    if (kept)
        kept->append(deleted.value(folder.localId()));
    for (auto it = mails.begin(); it != mails.end();) {
        if (it->collectionId() != folder.serverId() || (listed && listed->contains(it->serverId()))) {
            ++it;
        } else if (kept && movedAway(folder.serverId(), it->serverId())) {
            // As the real store: a mail moved away is in another folder, and
            // its move goes up with this folder's id.
            kept->append(it->serverId());
            ++it;
        } else if (kept && !listed && heldContent.contains(it->serverId())) {
            // Held content counts only without a listing. With one, a mail missing from it goes
            // even if its content is held.
            kept->append(it->serverId());
            ++it;
        } else {
            // erase() returns the next position, which is why each branch advances the iterator
            // itself and the loop header does not.
            it = mails.erase(it);
        }
    }
}

QStringList ScriptedMailStorage::serverIdsReceivedBefore(const QString &localFolderId, const QDateTime &time) const
{
    QStringList older;
    for (const EasEmailItem &mail : mails) {
        const QDateTime received = QDateTime::fromString(mail.dateReceived(), Qt::ISODateWithMs);
        // The parameter hides the method of the same name, hence the explicit this. A mail whose
        // date cannot be parsed is never reported as older, and one received exactly at the given
        // time is not either.
        if (this->localFolderId(mail.collectionId()) == localFolderId && received.isValid() && received < time)
            older.append(mail.serverId());
    }
    return older;
}

QList<EasFolderItem> ScriptedMailStorage::foldersToSynchronize()
{
    QList<EasFolderItem> synced;
    for (const EasFolderItem &folder : qAsConst(mFolders)) {
        // The outbox is left out even if onlyFolder names it.
        if (folder.type() != EasFolderItem::DefaultOutboxFolder
            && (onlyFolder.isEmpty() || folder.displayName() == onlyFolder))
            synced.append(folder);
    }
    return synced;
}

bool ScriptedMailStorage::addSearchResults(QList<EasEmailItem> &found, QList<unsigned long long> &localIds)
{
    if (refuseSearchResults)
        return false;
    for (EasEmailItem &item : found) {
        // The ids go to localIds in the order of the found items. The results are kept apart from
        // mails, so lookups such as holdsMessage() do not search them.
        const unsigned long long id = unsigned(mNextId++);
        item.setLocalId(QString::number(id));
        localIds.append(id);
        searchResults.append(item);
    }
    return true;
}
