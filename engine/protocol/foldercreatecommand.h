#ifndef FOLDERCREATECOMMAND_H
#define FOLDERCREATECOMMAND_H

#include "folderchangecommand.h"

// Creates a user folder (mail, calendar or contacts) below a parent, or at
// the top of the hierarchy with the parent id "0". After a parsed reply,
// serverId() is the new folder's.
class FolderCreateCommand : public FolderChangeCommand
{
    Q_OBJECT
public:
    FolderCreateCommand(quint64 accountId, const QString &parentId, const QString &displayName,
                        unsigned int folderType, QObject *parent);
    ~FolderCreateCommand() override;

    QString serverId() const;

    static QByteArray encodeBody(const QString &syncKey, const QString &parentId, const QString &displayName,
                                 unsigned int folderType);

public slots:
    void start() override;

protected:
    void handleFinished(QNetworkReply *reply) override;

private:
    unsigned int mFolderType;
    QString mParentId;
    QString mDisplayName;
    QString mServerId;
};

#endif // FOLDERCREATECOMMAND_H
