#ifndef QMAILSTORAGEACTION_H
#define QMAILSTORAGEACTION_H

#include "qmailserviceaction.h"

#include <QString>

// Changes folders and messages on the account's server as well as in the
// store.
class QMailStorageAction : public QMailServiceAction
{
    Q_OBJECT
public:
    explicit QMailStorageAction(QObject *parent = nullptr);

public slots:
    void onlineCreateFolder(const QString &name, const QMailAccountId &accountId, const QMailFolderId &parentId);
    void onlineRenameFolder(const QMailFolderId &folderId, const QString &name);
    void onlineDeleteFolder(const QMailFolderId &folderId);
    void onlineMoveFolder(const QMailFolderId &folderId, const QMailFolderId &newParentId);
    // The server removes the messages from the store first, as the
    // account's service asks (keeping removal records or not).
    void onlineDeleteMessages(const QMailMessageIdList &ids);
};

#endif // QMAILSTORAGEACTION_H
