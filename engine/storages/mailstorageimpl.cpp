#include "mailstorageimpl.h"

MailStorageImpl::MailStorageImpl(EasAccount *account, QObject *parent)
    : MailStorage(parent)
    , mAccount(account)
{
}

// The mail of deleted accounts is left to the messaging framework.
bool MailStorageImpl::cleanUpDeletedAccounts(const QList<quint64> &)
{
    return true;
}

bool MailStorageImpl::cleanUpAccounts(const QList<quint64> &)
{
    return true;
}
