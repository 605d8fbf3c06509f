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

    EasEmailItem queryMessage(const QString &localMessageId) override;
    QString serverUidFromMessageId(unsigned long long localMessageId) override;

private:
    [[maybe_unused]] EasAccount *mAccount;
};

#endif // MAILSTORAGEIMPL_H
