#ifndef MAILSTORAGEIMPL_H
#define MAILSTORAGEIMPL_H

#include "mailstorage.h"

class EasAccount;

// Not yet bound to the messaging store: holds the account and keeps nothing.
class MailStorageImpl : public MailStorage
{
    Q_OBJECT
public:
    MailStorageImpl(EasAccount *account, QObject *parent = nullptr);

    static bool cleanUpDeletedAccounts(const QList<quint64> &accountIds);
    static bool cleanUpAccounts(const QList<quint64> &accountIds);

    bool updateFolders(QList<EasFolderItem> &added, QList<EasFolderItem> &changed,
                       const QStringList &deleted) override;
    bool updateEmails(QList<EasEmailItem> &added, QList<EasEmailItem> &changed, const QStringList &deleted) override;
    bool successfullyUpdatedEmails(QList<EasEmailItem> &emails) override;
    QList<EasEmailItem> updatedEmails(const QString &localFolderId) override;
    QList<EasEmailItem> movedEmails() override;
    QStringList deletedEmails(const QString &localFolderId) override;
    bool purgeDeletedEmails(const QStringList &serverIds) override;
    EasEmailItem queryMessage(const QString &localMessageId) override;
    bool updateMovedEmails(const QList<EasEmailItem> &emails) override;
    QString serverUidFromMessageId(unsigned long long localMessageId) override;
    void cleanUpFolder(const EasFolderItem &folder) override;
    QList<EasFolderItem> foldersToSynchronize() override;

private:
    [[maybe_unused]] EasAccount *mAccount;
};

#endif // MAILSTORAGEIMPL_H
