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

// Nothing is stored yet: no message is known.
EasEmailItem MailStorageImpl::queryMessage(const QString &)
{
    return EasEmailItem();
}

QString MailStorageImpl::serverUidFromMessageId(unsigned long long)
{
    return QString();
}
