/*
 * Turns calls on accounts, folders, messages and removal records into SQL, which QMailStorePrivate
 * runs. Queries join a key's condition with an order and a limit, and wrap the resulting numbers
 * as typed ids. Writes pass a lambda to d->transaction(): returning false makes the call fail, and
 * the ids it gathers in outer variables are announced only after success, so that listeners hear
 * of finished changes. Conditional writes compare the version a message was read with against the
 * stored one, which is why changes to messages also write a new stamp.
 */
#include "qmailstore.h"

#include "qmailkeysql.h"
#include "qmailstoreprivate.h"

#include <QStandardPaths>

namespace {

// Wraps raw row ids in the id class the caller names, keeping their order, so a sorted query stays
// sorted.
template<class Id>
QList<Id> typed(const QList<quint64> &ids)
{
    QList<Id> result;
    for (quint64 id : ids)
        result.append(Id(id));
    return result;
}

// Shared by the whole process and empty by default, in which case conditional writes go straight
// on.
std::function<void()> conditionalWriteHook;

// A copy: the hook may set another, or none.
void conditionalWriteStarts()
{
    const std::function<void()> hook = conditionalWriteHook;
    if (hook)
        hook();
}

// SQLite accepts OFFSET only after a LIMIT, and takes a negative limit as none. So limit 0 with
// offset 20 gives " LIMIT -1 OFFSET 20", limit 10 with offset 0 gives " LIMIT 10 OFFSET 0", and
// two zeros add nothing.
QString limitText(uint limit, uint offset)
{
    if (limit == 0 && offset == 0)
        return QString();
    return QStringLiteral(" LIMIT %1 OFFSET %2").arg(limit == 0 ? qint64(-1) : qint64(limit)).arg(offset);
}

} // namespace

QMailStore *QMailStore::instance()
{
    // Created once, on the first call, even if several threads arrive together. Nothing here
    // deletes it, so its destructor does not run by itself at exit.
    static QMailStore *store = new QMailStore;
    return store;
}

QString QMailStore::databasePath()
{
    // A variable that is set but empty counts as not set.
    const QString path = qEnvironmentVariable("TESSARIL_QMF_DB");
    if (!path.isEmpty())
        return path;
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QLatin1String("/qmf/database/qmailstore.db");
}

QMailStore::QMailStore(QObject *parent)
    : QObject(parent)
    , d(new QMailStorePrivate(this, databasePath()))
{
    // The result of opening is not reported from here; callers learn it from
    // initializationState(), which asks d->isOpen().
    d->open();
}

QMailStore::~QMailStore()
{
    delete d;
}

QMailStore::InitializationState QMailStore::initializationState() const
{
    return d->isOpen() ? Initialized : InitializationFailed;
}

QMailStore::ErrorCode QMailStore::lastError() const
{
    return d->mError;
}

bool QMailStore::addAccount(QMailAccount *account, QMailAccountConfiguration *config)
{
    // The write works on a copy, so a failed transaction leaves the caller's account as it was. On
    // success the copy, with its id, replaces it.
    QMailAccount copy = *account;
    const bool ok = d->transaction([&] {
        if (!d->writeAccount(&copy, true))
            return false;
        if (!config)
            return true;
        // The configuration can only be tied to the account after writeAccount() has run, since
        // copy.id() is the id that was stored.
        config->setId(copy.id());
        return d->writeConfiguration(*config);
    });
    if (!ok)
        return false;
    *account = copy;
    d->announce(QMailStorePrivate::AccountsAdded, {account->id().toULongLong()});
    return true;
}

bool QMailStore::updateAccount(QMailAccount *account, QMailAccountConfiguration *config)
{
    // No transaction starts for an invalid id, so the error code has to be set by hand here.
    if (!account->id().isValid()) {
        d->mError = InvalidId;
        return false;
    }
    // Account and configuration are written in one transaction, so a failing configuration also
    // fails the account's update. Without a configuration the stored one is not touched.
    const bool ok = d->transaction([&] {
        if (!d->writeAccount(account, false))
            return false;
        if (!config)
            return true;
        config->setId(account->id());
        return d->writeConfiguration(*config);
    });
    if (ok)
        d->announce(QMailStorePrivate::AccountsUpdated, {account->id().toULongLong()});
    return ok;
}

bool QMailStore::updateAccountConfiguration(QMailAccountConfiguration *config)
{
    if (!config->id().isValid()) {
        d->mError = InvalidId;
        return false;
    }
    const bool ok = d->transaction([&] { return d->writeConfiguration(*config); });
    // A changed configuration has no signal of its own and is announced as an update of its
    // account.
    if (ok)
        d->announce(QMailStorePrivate::AccountsUpdated, {config->id().toULongLong()});
    return ok;
}

bool QMailStore::removeAccounts(const QMailAccountKey &key)
{
    const QMailKeySql sql = QMailKeySql::of(key);
    QList<quint64> accounts, folders, messages;
    const bool ok = d->transaction([&] {
        // The ids are collected before anything is deleted, because later statements and the
        // announcements need them and the rows are gone by then. Reading them in the same
        // transaction as the deletes keeps the lists in step with what is removed.
        accounts = d->ids(QLatin1String("SELECT id FROM accounts WHERE ") + sql.condition, sql.values);
        const QString list = QMailStorePrivate::idText(accounts);
        folders = d->ids(QStringLiteral("SELECT id FROM folders WHERE account IN (%1)").arg(list));
        messages = d->ids(QStringLiteral("SELECT id FROM messages WHERE account IN (%1)").arg(list));
        // The && chain stops at the first statement that fails, and the lambda then returns false.
        // The messages leave no removal records, as the account's records are deleted two steps
        // later anyway.
        return d->removeMessages(messages, NoRemovalRecord, nullptr)
            && d->exec(QStringLiteral("DELETE FROM folders WHERE account IN (%1)").arg(list))
            && d->exec(QStringLiteral("DELETE FROM removalRecords WHERE account IN (%1)").arg(list))
            && d->exec(QStringLiteral("DELETE FROM accountConfig WHERE account IN (%1)").arg(list))
            && d->exec(QStringLiteral("DELETE FROM accounts WHERE id IN (%1)").arg(list));
    });
    if (!ok)
        return false;
    // Contents are announced before what held them: messages, then folders, then accounts.
    d->announce(QMailStorePrivate::MessagesRemoved, messages);
    d->announce(QMailStorePrivate::FoldersRemoved, folders);
    d->announce(QMailStorePrivate::AccountsRemoved, accounts);
    return true;
}

bool QMailStore::removeAccount(const QMailAccountId &id)
{
    return removeAccounts(QMailAccountKey::id(id));
}

QMailAccount QMailStore::account(const QMailAccountId &id) const
{
    return id.isValid() ? d->readAccount(id) : QMailAccount();
}

QMailAccountConfiguration QMailStore::accountConfiguration(const QMailAccountId &id) const
{
    return id.isValid() ? d->readConfiguration(id) : QMailAccountConfiguration();
}

QMailAccountIdList QMailStore::queryAccounts(const QMailAccountKey &key, const QMailAccountSortKey &sortKey,
                                             uint limit, uint offset) const
{
    const QMailKeySql sql = QMailKeySql::of(key);
    // Only the condition brings values. The order and the limit are plain text after it, so
    // sql.values still matches the placeholders one for one.
    return typed<QMailAccountId>(d->ids(QLatin1String("SELECT id FROM accounts WHERE ") + sql.condition
                                            + QLatin1String(" ORDER BY ") + QMailKeySql::order(sortKey)
                                            + limitText(limit, offset),
                                        sql.values));
}

int QMailStore::countAccounts(const QMailAccountKey &key) const
{
    const QMailKeySql sql = QMailKeySql::of(key);
    // The count comes back as the single entry of an id list. If the query gives no row, value(0)
    // yields 0 where at(0) would be out of range.
    return int(d->ids(QLatin1String("SELECT COUNT(*) FROM accounts WHERE ") + sql.condition, sql.values).value(0));
}

bool QMailStore::addFolder(QMailFolder *folder)
{
    QMailFolder copy = *folder;
    // The id is cleared so that a folder that already carries one is still added as a new folder.
    // Only the new id is handed back to the caller, and only on success.
    copy.setId(QMailFolderId());
    if (!d->transaction([&] { return d->writeFolder(&copy, true); }))
        return false;
    folder->setId(copy.id());
    d->announce(QMailStorePrivate::FoldersAdded, {folder->id().toULongLong()});
    return true;
}

bool QMailStore::updateFolder(QMailFolder *folder)
{
    if (!folder->id().isValid()) {
        d->mError = InvalidId;
        return false;
    }
    if (!d->transaction([&] { return d->writeFolder(folder, false); }))
        return false;
    d->announce(QMailStorePrivate::FoldersUpdated, {folder->id().toULongLong()});
    return true;
}

bool QMailStore::removeFolders(const QMailFolderKey &key, MessageRemovalOption option)
{
    const QMailKeySql sql = QMailKeySql::of(key);
    QList<quint64> folders, messages, recordAccounts;
    const bool ok = d->transaction([&] {
        const QList<quint64> roots = d->ids(QLatin1String("SELECT id FROM folders WHERE ") + sql.condition, sql.values);
        // The key picks the roots, and folderSubtree() widens them to all that goes. A subfolder
        // is removed with its parent even when it does not match the key itself, and its messages
        // are found through the widened list.
        folders = d->folderSubtree(roots);
        const QString list = QMailStorePrivate::idText(folders);
        messages = d->ids(QStringLiteral("SELECT id FROM messages WHERE parentFolder IN (%1)").arg(list));
        // Messages are removed while their folders still exist. removeMessages() fills
        // recordAccounts with the accounts to name in the RecordsAdded announcement below.
        return d->removeMessages(messages, option, &recordAccounts)
            && d->exec(QStringLiteral("DELETE FROM folders WHERE id IN (%1)").arg(list));
    });
    if (!ok)
        return false;
    d->announce(QMailStorePrivate::MessagesRemoved, messages);
    d->announce(QMailStorePrivate::RecordsAdded, recordAccounts);
    d->announce(QMailStorePrivate::FoldersRemoved, folders);
    return true;
}

bool QMailStore::removeFolder(const QMailFolderId &id, MessageRemovalOption option)
{
    return removeFolders(QMailFolderKey::id(id), option);
}

QMailFolder QMailStore::folder(const QMailFolderId &id) const
{
    return id.isValid() ? d->readFolder(id) : QMailFolder();
}

QMailFolderIdList QMailStore::queryFolders(const QMailFolderKey &key, const QMailFolderSortKey &sortKey, uint limit,
                                           uint offset) const
{
    const QMailKeySql sql = QMailKeySql::of(key);
    return typed<QMailFolderId>(d->ids(QLatin1String("SELECT id FROM folders WHERE ") + sql.condition
                                           + QLatin1String(" ORDER BY ") + QMailKeySql::order(sortKey)
                                           + limitText(limit, offset),
                                       sql.values));
}

int QMailStore::countFolders(const QMailFolderKey &key) const
{
    const QMailKeySql sql = QMailKeySql::of(key);
    return int(d->ids(QLatin1String("SELECT COUNT(*) FROM folders WHERE ") + sql.condition, sql.values).value(0));
}

bool QMailStore::addMessage(QMailMessage *message)
{
    return addMessages({message});
}

bool QMailStore::addMessages(const QList<QMailMessage *> &messages)
{
    // The messages take their new ids as they are written; a batch that
    // fails gives every one its old id back.
    QList<QMailMessageId> previous;
    previous.reserve(messages.size());
    const bool ok = d->transaction([&] {
        for (QMailMessage *message : messages) {
            // The old id is noted before the write, because writeMetaData() puts the new one into
            // the message.
            previous.append(message->id());
            if (!d->writeMetaData(message, true) || !d->writeContent(*message, false))
                return false;
        }
        return true;
    });
    if (!ok) {
        // Runs over the noted ids, not over all messages: if the third of five fails, three get
        // their ids back and the last two were never touched.
        for (int i = 0; i < previous.size(); ++i)
            messages.at(i)->setId(previous.at(i));
        return false;
    }
    QList<quint64> ids;
    ids.reserve(messages.size());
    for (QMailMessage *message : messages) {
        ids.append(message->id().toULongLong());
        // The whole batch shares one stamp. With it the caller can pass these same objects to a
        // conditional write without reading them again.
        message->setVersion(d->lastStamp());
    }
    d->announce(QMailStorePrivate::MessagesAdded, ids);
    return true;
}

bool QMailStore::updateMessage(QMailMessage *message)
{
    return updateMessages(QList<QMailMessage *>{message});
}

bool QMailStore::updateMessages(const QList<QMailMessage *> &messages)
{
    // d->updateMessages() handles the batch and calls the lambda to write a single message,
    // metadata first and then content. The overloads for metadata pass a lambda that leaves out
    // the content.
    return d->updateMessages(messages, [this](QMailMessage *message) {
        return d->writeMetaData(message, false) && d->writeContent(*message, true);
    });
}

bool QMailStore::updateMessage(QMailMessageMetaData *metaData)
{
    return updateMessages(QList<QMailMessageMetaData *>{metaData});
}

bool QMailStore::updateMessages(const QList<QMailMessageMetaData *> &metaData)
{
    return d->updateMessages(metaData, [this](QMailMessageMetaData *message) { return d->writeMetaData(message, false); });
}

bool QMailStore::updateMessagesIfUnchanged(const QList<QMailMessage *> &messages,
                                           QMailMessageIdList *changedElsewhere)
{
    conditionalWriteStarts();
    QList<quint64> changed;
    // Passing &changed is what makes this write conditional; updateMessages() calls the same
    // function without it. A true result can still come with ids in changedElsewhere, so callers
    // need to look at both.
    const bool ok = d->updateMessages(messages, [this](QMailMessage *message) {
        return d->writeMetaData(message, false) && d->writeContent(*message, true);
    }, &changed);
    *changedElsewhere = typed<QMailMessageId>(changed);
    return ok;
}

bool QMailStore::updateMessagesIfUnchanged(const QList<QMailMessageMetaData *> &metaData,
                                           QMailMessageIdList *changedElsewhere)
{
    conditionalWriteStarts();
    QList<quint64> changed;
    const bool ok = d->updateMessages(metaData, [this](QMailMessageMetaData *message) {
        return d->writeMetaData(message, false);
    }, &changed);
    *changedElsewhere = typed<QMailMessageId>(changed);
    return ok;
}

bool QMailStore::removeMessagesIfUnchanged(const QList<QMailMessageMetaData> &messages, MessageRemovalOption option,
                                           QMailMessageIdList *changedElsewhere)
{
    conditionalWriteStarts();
    QList<QPair<quint64, quint64>> read;
    for (const QMailMessageMetaData &message : messages)
        read.append(qMakePair(message.id().toULongLong(), message.version()));
    QList<quint64> ids, changed, recordAccounts;
    const bool ok = d->transaction([&] {
        // The versions are compared inside the transaction that deletes, so no other writer can
        // slip in between the check and the removal.
        changed = d->changedSince(read);
        // Starts with the changed ids and then also takes each id already accepted, so a message
        // listed twice is removed and announced once. With 5, 7, 5, 9 read and 7 changed, ids
        // becomes 5, 9.
        QSet<quint64> left(changed.cbegin(), changed.cend());
        ids.clear();
        for (const auto &message : qAsConst(read)) {
            if (!left.contains(message.first)) {
                left.insert(message.first);
                ids.append(message.first);
            }
        }
        return d->removeMessages(ids, option, &recordAccounts);
    });
    // On failure the caller gets an empty list, not the ids of an earlier call.
    changedElsewhere->clear();
    if (!ok)
        return false;
    *changedElsewhere = typed<QMailMessageId>(changed);
    d->announce(QMailStorePrivate::MessagesRemoved, ids);
    d->announce(QMailStorePrivate::RecordsAdded, recordAccounts);
    return true;
}

void QMailStore::setConditionalWriteHook(const std::function<void()> &hook)
{
    conditionalWriteHook = hook;
}

void QMailStore::setQueryHook(const std::function<void()> &hook)
{
    QMailStorePrivate::queryHook = hook;
}

bool QMailStore::updateMessagesMetaData(const QMailMessageKey &key, quint64 mask, bool set)
{
    const QMailKeySql sql = QMailKeySql::of(key);
    QList<quint64> ids;
    const bool ok = d->transaction([&] {
        // The ids are fixed before the update, since changing status bits can change which
        // messages match the key. The same list serves the announcement.
        ids = d->ids(QLatin1String("SELECT id FROM messages WHERE ") + sql.condition, sql.values);
        quint64 stamp = 0;
        // With status 5, setting mask 2 gives 5 | 2 = 7, and clearing mask 4 gives 5 & ~4 = 1. The
        // other bits stay as they are.
        const QString update = set ? QStringLiteral("UPDATE messages SET status = status | ?, version = ? WHERE id IN (%1)")
                                   : QStringLiteral("UPDATE messages SET status = status & ~?, version = ? WHERE id IN (%1)");
        // writeStamp() must come first: && makes sure that stamp is filled before the value list
        // reads it. Every matched row gets the new version, even if its bits were already right,
        // so a conditional write based on an earlier read finds it changed.
        return d->writeStamp(&stamp) && d->exec(update.arg(QMailStorePrivate::idText(ids)), {qint64(mask), qint64(stamp)});
    });
    if (ok)
        d->announce(QMailStorePrivate::MessagesUpdated, ids);
    return ok;
}

bool QMailStore::removeMessages(const QMailMessageKey &key, MessageRemovalOption option)
{
    const QMailKeySql sql = QMailKeySql::of(key);
    QList<quint64> ids, recordAccounts;
    const bool ok = d->transaction([&] {
        // Matching and removing share a transaction, so the announced ids are the ones that
        // matched at the time of removal.
        ids = d->ids(QLatin1String("SELECT id FROM messages WHERE ") + sql.condition, sql.values);
        return d->removeMessages(ids, option, &recordAccounts);
    });
    if (!ok)
        return false;
    d->announce(QMailStorePrivate::MessagesRemoved, ids);
    d->announce(QMailStorePrivate::RecordsAdded, recordAccounts);
    return true;
}

bool QMailStore::removeMessage(const QMailMessageId &id, MessageRemovalOption option)
{
    return removeMessages(QMailMessageKey::id(id), option);
}

QMailMessage QMailStore::message(const QMailMessageId &id) const
{
    // The metadata is looked up first and readMessage() builds the full message from it. For an
    // invalid id it receives empty metadata.
    return d->readMessage(messageMetaData(id));
}

QMailMessage QMailStore::message(const QString &serverUid, const QMailAccountId &accountId) const
{
    return d->readMessage(messageMetaData(serverUid, accountId));
}

QMailMessageMetaData QMailStore::messageMetaData(const QMailMessageId &id) const
{
    if (!id.isValid())
        return QMailMessageMetaData();
    return d->readMetaData(QStringLiteral("id = ?"), {id.toULongLong()});
}

QMailMessageMetaData QMailStore::messageMetaData(const QString &serverUid, const QMailAccountId &accountId) const
{
    // An empty uid identifies no message, so the database is not asked.
    if (serverUid.isEmpty())
        return QMailMessageMetaData();
    return d->readMetaData(QStringLiteral("account = ? AND serverUid = ?"), {accountId.toULongLong(), serverUid});
}

QMailMessageIdList QMailStore::queryMessages(const QMailMessageKey &key, const QMailMessageSortKey &sortKey,
                                             uint limit, uint offset) const
{
    const QMailKeySql sql = QMailKeySql::of(key);
    return typed<QMailMessageId>(d->ids(QLatin1String("SELECT id FROM messages WHERE ") + sql.condition
                                            + QLatin1String(" ORDER BY ") + QMailKeySql::order(sortKey)
                                            + limitText(limit, offset),
                                        sql.values));
}

int QMailStore::countMessages(const QMailMessageKey &key) const
{
    const QMailKeySql sql = QMailKeySql::of(key);
    return int(d->ids(QLatin1String("SELECT COUNT(*) FROM messages WHERE ") + sql.condition, sql.values).value(0));
}

QMailMessageRemovalRecordList QMailStore::messageRemovalRecords(const QMailAccountId &accountId,
                                                                const QMailFolderId &folderId) const
{
    QMailMessageRemovalRecordList records;
    QString statement = QStringLiteral("SELECT account, serverUid, folder FROM removalRecords WHERE account = ?");
    QVariantList values{accountId.toULongLong()};
    if (folderId.isValid()) {
        // Text and value are added together to keep placeholders and values in step. The ORDER BY
        // has to wait until the condition is complete.
        statement += QLatin1String(" AND folder = ?");
        values.append(folderId.toULongLong());
    }
    d->records(statement + QLatin1String(" ORDER BY id"), values, &records);
    return records;
}

bool QMailStore::addMessageRemovalRecord(const QMailMessageRemovalRecord &record)
{
    const bool ok = d->transaction([&] {
        return d->exec(QStringLiteral("INSERT INTO removalRecords (account, serverUid, folder) VALUES (?, ?, ?)"),
                       {record.parentAccountId().toULongLong(), record.serverUid(),
                        record.parentFolderId().toULongLong()});
    });
    // Listeners are told the account, not the record, and have to read the records again to see
    // what changed.
    if (ok)
        d->announce(QMailStorePrivate::RecordsAdded, {record.parentAccountId().toULongLong()});
    return ok;
}

bool QMailStore::purgeMessageRemovalRecords(const QMailAccountId &accountId, const QStringList &serverUids)
{
    const bool ok = d->transaction([&] {
        // A caller that filters its list of uids must check it before the call: a list that ends
        // up empty deletes all records of the account.
        if (serverUids.isEmpty())
            return d->exec(QStringLiteral("DELETE FROM removalRecords WHERE account = ?"), {accountId.toULongLong()});
        // A uid without a record deletes nothing and is no error, so the account is announced even
        // if no row went. A statement that fails ends the loop and fails the whole call.
        for (const QString &uid : serverUids) {
            if (!d->exec(QStringLiteral("DELETE FROM removalRecords WHERE account = ? AND serverUid = ?"),
                         {accountId.toULongLong(), uid}))
                return false;
        }
        return true;
    });
    if (ok)
        d->announce(QMailStorePrivate::RecordsRemoved, {accountId.toULongLong()});
    return ok;
}

bool QMailStore::purgeMessageRemovalRecords(const QMailMessageRemovalRecordList &records)
{
    QList<quint64> accounts;
    const bool ok = d->transaction([&] {
        for (const QMailMessageRemovalRecord &record : records) {
            if (!d->exec(QStringLiteral("DELETE FROM removalRecords WHERE account = ? AND serverUid = ? AND folder = ?"),
                         {record.parentAccountId().toULongLong(), record.serverUid(),
                          record.parentFolderId().toULongLong()}))
                return false;
            // Each account is kept once: records of accounts 3, 3 and 8 lead to one announcement
            // with 3 and 8.
            if (!accounts.contains(record.parentAccountId().toULongLong()))
                accounts.append(record.parentAccountId().toULongLong());
        }
        return true;
    });
    // An empty list of records succeeds without a signal, as there is no account to name.
    if (ok && !accounts.isEmpty())
        d->announce(QMailStorePrivate::RecordsRemoved, accounts);
    return ok;
}
