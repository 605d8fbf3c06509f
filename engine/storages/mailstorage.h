#ifndef MAILSTORAGE_H
#define MAILSTORAGE_H

#include "easemailitem.h"
#include "easfolderitem.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

// The account's mail in the platform's messaging store. Lists passed by
// non-const reference are in-out: the store writes back the local ids it
// assigned.
class MailStorage : public QObject
{
    Q_OBJECT
public:
    explicit MailStorage(QObject *parent = nullptr) : QObject(parent) {}

    // Adds, updates and removes the folders of mail folders; folders of other
    // kinds are passed over.
    virtual bool updateFolders(QList<EasFolderItem> &added, QList<EasFolderItem> &changed,
                               const QStringList &deleted) = 0;
    // Stores the server's added, changed and deleted mails.
    virtual bool updateEmails(QList<EasEmailItem> &added, QList<EasEmailItem> &changed,
                              const QStringList &deleted) = 0;
    // These uploaded read-state changes reached the server.
    virtual bool successfullyUpdatedEmails(QList<EasEmailItem> &emails) = 0;
    // Mails of the folder (local id) whose read state changed locally.
    virtual QList<EasEmailItem> updatedEmails(const QString &localFolderId) = 0;
    // Mails of the account moved locally between folders.
    virtual QList<EasEmailItem> movedEmails() = 0;
    // Server ids of the folder's mails deleted locally.
    virtual QStringList deletedEmails(const QString &localFolderId) = 0;
    // Forgets these local deletions: the server has them.
    virtual bool purgeDeletedEmails(const QStringList &serverIds) = 0;
    // The message of this local id (decimal text) as an item whose body Data
    // holds its whole MIME text; an empty item for an id that names none.
    virtual EasEmailItem queryMessage(const QString &localMessageId) = 0;
    // Moves messages after a move on the server, with their new server ids.
    virtual bool updateMovedEmails(const QList<EasEmailItem> &emails) = 0;
    // The server's id of the message; empty for an unknown message.
    virtual QString serverUidFromMessageId(unsigned long long localMessageId) = 0;
    // Removes every message of a mail folder.
    virtual void cleanUpFolder(const EasFolderItem &folder) = 0;
    // The account's mail folders chosen for synchronisation.
    virtual QList<EasFolderItem> foldersToSynchronize() = 0;
};

#endif // MAILSTORAGE_H
