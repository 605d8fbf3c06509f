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

// Folders are accepted, but none is offered for synchronisation, so no mail
// reaches a store that would drop it.
bool MailStorageImpl::updateFolders(QList<EasFolderItem> &, QList<EasFolderItem> &, const QStringList &)
{
    return true;
}

QList<EasFolderItem> MailStorageImpl::foldersToSynchronize()
{
    return QList<EasFolderItem>();
}

// Server mail is refused rather than lost: the collection keeps its key.
bool MailStorageImpl::updateEmails(QList<EasEmailItem> &, QList<EasEmailItem> &, const QStringList &)
{
    return false;
}

bool MailStorageImpl::successfullyUpdatedEmails(QList<EasEmailItem> &)
{
    return true;
}

QList<EasEmailItem> MailStorageImpl::updatedEmails(const QString &)
{
    return QList<EasEmailItem>();
}

QList<EasEmailItem> MailStorageImpl::movedEmails()
{
    return QList<EasEmailItem>();
}

QStringList MailStorageImpl::deletedEmails(const QString &)
{
    return QStringList();
}

bool MailStorageImpl::purgeDeletedEmails(const QStringList &)
{
    return true;
}

bool MailStorageImpl::updateMovedEmails(const QList<EasEmailItem> &)
{
    return false;
}

void MailStorageImpl::cleanUpFolder(const EasFolderItem &)
{
}
