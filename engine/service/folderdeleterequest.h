#ifndef FOLDERDELETEREQUEST_H
#define FOLDERDELETEREQUEST_H

#include "folderchangerequest.h"

// Deletes a folder, given by its local id, with what it holds.
class FolderDeleteRequest : public FolderChangeRequest
{
    Q_OBJECT
public:
    FolderDeleteRequest(quint64 accountId, const QString &folderId, quint64 requestId, QObject *parent = nullptr);

protected:
    FolderChangeCommand *makeCommand() override;
    bool localChanges(const FolderChangeCommand &command, QList<EasFolderItem> &added,
                      QList<EasFolderItem> &updated, QStringList &deleted) override;
};

#endif // FOLDERDELETEREQUEST_H
