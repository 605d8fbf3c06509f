/*
 * Gives an account one folder for each of five standard kinds. For each kind it looks through the
 * account's folders with that status flag and prefers one that has a server id. Marked phone
 * folders then hand their mails over to it. Without a server folder, a marked phone folder serves,
 * and one is made if there is none. The choices gather in one account object that is written to
 * the store once, at the end.
 */
#include "mailstorageimpl.h"

#include "debugtools.h"

#include <qmailstore.h>

namespace {

// Marks a folder the phone made for a standard folder the server's
// hierarchy lacks.
const QString kPhoneStandardField = QStringLiteral("eas-phone-standard");

struct StandardKind
{
    QMailFolder::StandardFolder standard;
    quint64 flag;
    const char *name;
};

const StandardKind kStandardKinds[] = {
        {QMailFolder::InboxFolder, QMailFolder::Incoming, "Inbox"},
        {QMailFolder::OutboxFolder, QMailFolder::Outgoing, "Outbox"},
        {QMailFolder::DraftsFolder, QMailFolder::Drafts, "Drafts"},
        {QMailFolder::SentFolder, QMailFolder::Sent, "Sent"},
        {QMailFolder::TrashFolder, QMailFolder::Trash, "Trash"},
};

} // namespace

// Folders in going are passed over, both as a choice and as a source of mails. A failure returns
// false before the account is written, so the choices made for earlier kinds are not stored;
// marked folders already made are found again by their field on the next call.
bool MailStorageImpl::settleStandardFolders(const QSet<QMailFolderId> &going)
{
    if (!mMailStore || !mMailAccountId.isValid())
        return false;

    // The phone's folder gives its mails to the server's; it goes once
    // empty, and one written into meanwhile is emptied the next time.
    const auto handOver = [this](const QMailFolderId &from, const QMailFolderId &to) {
        const QMailMessageIdList mails = mMailStore->queryMessages(QMailMessageKey::parentFolderId(from));
        const bool moved = decideAndWrite<QMailMessageMetaData>(mails, [&](int, QMailMessageMetaData &message) {
            // A mail that has left the folder since the query stays where it is now.
            if (message.parentFolderId() != from)
                return Decision::Leave;
            message.setParentFolderId(to);
            return Decision::Write;
        });
        if (!moved)
            return false;
        // Leftover mails or subfolders are no failure: the folder stays and keeps its mark, so a
        // later call finds it again.
        if (!mMailStore->queryMessages(QMailMessageKey::parentFolderId(from)).isEmpty()
            || !mMailStore->queryFolders(QMailFolderKey::parentFolderId(from)).isEmpty())
            return true;
        return mMailStore->removeFolders(QMailFolderKey::id(from), QMailStore::NoRemovalRecord);
    };
    const auto makeOwn = [this](const StandardKind &kind) {
        QMailFolder folder(QString::fromLatin1(kind.name), QMailFolderId(), mMailAccountId);
        folder.setStatus(QMailFolder::MessagesPermitted | kind.flag);
        folder.setCustomField(kPhoneStandardField, QStringLiteral("1"));
        // Not a folder the user made: it is never sent to the server.
        mAddingFolders = true;
        mNoticeDuringAdd = false;
        const bool added = mMailStore->addFolder(&folder);
        if (added) {
            // The new id must not stay among the added folders. If it is there already it is taken
            // out, otherwise it is noted as our own.
            if (mAddedFolderIds.contains(folder.id()))
                mAddedFolderIds.removeAll(folder.id());
            else
                mOwnAddedFolderIds.insert(folder.id());
        }
        mAddingFolders = false;
        // Only ids other than the new folder's can be left here, so the signal is held back when
        // there are none.
        if (mNoticeDuringAdd && !mAddedFolderIds.isEmpty())
            emit changesAvailable();
        mNoticeDuringAdd = false;
        return added ? folder.id() : QMailFolderId();
    };

    QMailAccount account = mMailStore->account(mMailAccountId);
    bool changed = false;
    for (const StandardKind &kind : kStandardKinds) {
        QMailFolderId server;
        QString serverId;
        QList<QMailFolderId> own;
        const QMailFolderKey key =
                QMailFolderKey::parentAccountId(mMailAccountId) & QMailFolderKey::status(kind.flag);
        for (const QMailFolderId &id : mMailStore->queryFolders(key)) {
            if (going.contains(id))
                continue;
            const QMailFolder folder = mMailStore->folder(id);
            const QString held = folderServerId(folder);
            if (!held.isEmpty()) {
                // The smallest id wins, whatever order the query gives. Ids compare as text: of
                // "5" and "12", "12" is chosen.
                if (!server.isValid() || held < serverId) {
                    server = id;
                    serverId = held;
                }
            } else if (!folder.customField(kPhoneStandardField).isEmpty()) {
                own.append(id);
            }
        }
        const QMailFolderId current = account.standardFolder(kind.standard);
        QMailFolderId chosen = server;
        if (server.isValid()) {
            for (const QMailFolderId &id : qAsConst(own)) {
                if (!handOver(id, server)) {
                    qCCritical(eas) << "failed to move the mails of the device's" << kind.name << "folder";
                    return false;
                }
            }
        } else {
            // The folder in use is kept if it is a marked one; otherwise the first is taken, and
            // an empty list gives an invalid id.
            chosen = own.contains(current) ? current : own.value(0);
            if (!chosen.isValid())
                chosen = makeOwn(kind);
            if (!chosen.isValid()) {
                qCCritical(eas) << "failed to make a" << kind.name << "folder on the device";
                return false;
            }
        }
        if (chosen != current) {
            qCInfo(eas) << "the" << kind.name << "folder is now" << chosen.toULongLong()
                        << (server.isValid() ? "of the server" : "of the device");
            account.setStandardFolder(kind.standard, chosen);
            changed = true;
        }
    }
    return !changed || mMailStore->updateAccount(&account, nullptr);
}
