#ifndef FOLDERDELETECOMMAND_H
#define FOLDERDELETECOMMAND_H

#include "folderchangecommand.h"

// Deletes a folder of the server's hierarchy, with what it holds.
class FolderDeleteCommand : public FolderChangeCommand
{
    Q_OBJECT
public:
    FolderDeleteCommand(quint64 accountId, const QString &serverId, QObject *parent);
    ~FolderDeleteCommand() override;

    // The folder to delete.
    QString serverId() const;

    static QByteArray encodeBody(const QString &syncKey, const QString &serverId);

public slots:
    void start() override;

private:
    QString mServerId;
};

#endif // FOLDERDELETECOMMAND_H
