#ifndef FOLDERUPDATEREQUEST_H
#define FOLDERUPDATEREQUEST_H

#include "folderchangerequest.h"

// Renames a folder and puts it below a parent, both given by local ids ("0"
// for the top): a rename passes the current parent, a move the current name.
// A move under the folder itself or one below it ends with
// RequestStatusInvalidRequest before anything is sent.
class FolderUpdateRequest : public FolderChangeRequest
{
    Q_OBJECT
public:
    FolderUpdateRequest(quint64 accountId, const QString &folderId, const QString &parentFolderId,
                        const QString &name, quint64 requestId, QObject *parent = nullptr);

protected:
    FolderChangeCommand *makeCommand() override;
    bool localChanges(const FolderChangeCommand &command, QList<EasFolderItem> &added,
                      QList<EasFolderItem> &updated, QStringList &deleted) override;
};

#endif // FOLDERUPDATEREQUEST_H
