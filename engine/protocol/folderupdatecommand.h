#ifndef FOLDERUPDATECOMMAND_H
#define FOLDERUPDATECOMMAND_H

#include "folderchangecommand.h"

// Renames a folder of the server's hierarchy and puts it below a parent, or
// at the top with the parent id "0".
class FolderUpdateCommand : public FolderChangeCommand
{
    Q_OBJECT
public:
    FolderUpdateCommand(quint64 accountId, const QString &serverId, const QString &parentId,
                        const QString &displayName, QObject *parent);
    ~FolderUpdateCommand() override;

    static QByteArray encodeBody(const QString &syncKey, const QString &serverId, const QString &parentId,
                                 const QString &displayName);

public slots:
    void start() override;

private:
    QString mServerId;
    QString mParentId;
    QString mDisplayName;
};

#endif // FOLDERUPDATECOMMAND_H
