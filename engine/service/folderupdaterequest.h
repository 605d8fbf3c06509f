#ifndef FOLDERUPDATEREQUEST_H
#define FOLDERUPDATEREQUEST_H

#include "folderchangerequest.h"

// Renames a folder and puts it below a parent, both given by local ids ("0"
// for the top): a rename passes the current parent, a move the current name.
class FolderUpdateRequest : public FolderChangeRequest
{
    Q_OBJECT
public:
    FolderUpdateRequest(quint64 accountId, const QString &folderId, const QString &parentFolderId,
                        const QString &name, quint64 requestId, QObject *parent = nullptr);

protected:
    QString commandName() const override;
    FolderChangeCommand *makeCommand() override;
    const QVector<StatusOutcome> &statusOutcomes() const override;
    QString describe() const override;
    EasFolderItem::FolderType folderType() const override;
    bool localChanges(const FolderChangeCommand &command, QList<EasFolderItem> &added,
                      QList<EasFolderItem> &updated, QStringList &deleted) override;

private:
    QString mLocalId;
    QString mParentLocalId;
    QString mDisplayName;
    QString mParentServerId;
    EasFolderItem mFolder;
};

#endif // FOLDERUPDATEREQUEST_H
