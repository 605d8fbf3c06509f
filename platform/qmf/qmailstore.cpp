#include "qmailstore.h"

#include <QStandardPaths>

class QMailStorePrivate
{
};

QMailStore *QMailStore::instance()
{
    static QMailStore *store = new QMailStore;
    return store;
}

QString QMailStore::databasePath()
{
    const QString path = qEnvironmentVariable("TESSARIL_QMF_DB");
    if (!path.isEmpty())
        return path;
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QLatin1String("/qmf/database/qmailstore.db");
}

QMailStore::QMailStore(QObject *parent) : QObject(parent), d(new QMailStorePrivate) {}
QMailStore::~QMailStore() { delete d; }
QMailStore::InitializationState QMailStore::initializationState() const { return InitializationFailed; }
QMailStore::ErrorCode QMailStore::lastError() const { return NotYetImplemented; }
bool QMailStore::addAccount(QMailAccount *, QMailAccountConfiguration *) { return false; }
bool QMailStore::updateAccount(QMailAccount *, QMailAccountConfiguration *) { return false; }
bool QMailStore::updateAccountConfiguration(QMailAccountConfiguration *) { return false; }
bool QMailStore::removeAccounts(const QMailAccountKey &) { return false; }
bool QMailStore::removeAccount(const QMailAccountId &) { return false; }
QMailAccount QMailStore::account(const QMailAccountId &) const { return QMailAccount(); }
QMailAccountConfiguration QMailStore::accountConfiguration(const QMailAccountId &) const { return QMailAccountConfiguration(); }
QMailAccountIdList QMailStore::queryAccounts(const QMailAccountKey &, const QMailAccountSortKey &, uint, uint) const { return {}; }
int QMailStore::countAccounts(const QMailAccountKey &) const { return 0; }
bool QMailStore::addFolder(QMailFolder *) { return false; }
bool QMailStore::updateFolder(QMailFolder *) { return false; }
bool QMailStore::removeFolders(const QMailFolderKey &, MessageRemovalOption) { return false; }
bool QMailStore::removeFolder(const QMailFolderId &, MessageRemovalOption) { return false; }
QMailFolder QMailStore::folder(const QMailFolderId &) const { return QMailFolder(); }
QMailFolderIdList QMailStore::queryFolders(const QMailFolderKey &, const QMailFolderSortKey &, uint, uint) const { return {}; }
int QMailStore::countFolders(const QMailFolderKey &) const { return 0; }
bool QMailStore::addMessage(QMailMessage *) { return false; }
bool QMailStore::addMessages(const QList<QMailMessage *> &) { return false; }
bool QMailStore::updateMessage(QMailMessage *) { return false; }
bool QMailStore::updateMessages(const QList<QMailMessage *> &) { return false; }
bool QMailStore::updateMessage(QMailMessageMetaData *) { return false; }
bool QMailStore::updateMessages(const QList<QMailMessageMetaData *> &) { return false; }
bool QMailStore::updateMessagesMetaData(const QMailMessageKey &, quint64, bool) { return false; }
bool QMailStore::removeMessages(const QMailMessageKey &, MessageRemovalOption) { return false; }
bool QMailStore::removeMessage(const QMailMessageId &, MessageRemovalOption) { return false; }
QMailMessage QMailStore::message(const QMailMessageId &) const { return QMailMessage(); }
QMailMessage QMailStore::message(const QString &, const QMailAccountId &) const { return QMailMessage(); }
QMailMessageMetaData QMailStore::messageMetaData(const QMailMessageId &) const { return QMailMessageMetaData(); }
QMailMessageMetaData QMailStore::messageMetaData(const QString &, const QMailAccountId &) const { return QMailMessageMetaData(); }
QMailMessageIdList QMailStore::queryMessages(const QMailMessageKey &, const QMailMessageSortKey &, uint, uint) const { return {}; }
int QMailStore::countMessages(const QMailMessageKey &) const { return 0; }
QMailMessageRemovalRecordList QMailStore::messageRemovalRecords(const QMailAccountId &, const QMailFolderId &) const { return {}; }
bool QMailStore::addMessageRemovalRecord(const QMailMessageRemovalRecord &) { return false; }
bool QMailStore::purgeMessageRemovalRecords(const QMailAccountId &, const QStringList &) { return false; }
