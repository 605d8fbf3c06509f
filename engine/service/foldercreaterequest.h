#ifndef FOLDERCREATEREQUEST_H
#define FOLDERCREATEREQUEST_H

#include "folderchangerequest.h"

// Creates a user folder below a parent given by its local id ("0" for the
// top). Folder types: 0 mail, 1 calendar, 2 contacts; any other ends the
// request with -3.
class FolderCreateRequest : public FolderChangeRequest
{
    Q_OBJECT
public:
    FolderCreateRequest(quint64 accountId, const QString &parentFolderId, const QString &name,
                        unsigned int folderType, quint64 requestId, QObject *parent = nullptr);

protected:
    FolderChangeCommand *makeCommand() override;
    bool localChanges(const FolderChangeCommand &command, QList<EasFolderItem> &added,
                      QList<EasFolderItem> &updated, QStringList &deleted) override;
};

#endif // FOLDERCREATEREQUEST_H
