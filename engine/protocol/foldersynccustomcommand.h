#ifndef FOLDERSYNCCUSTOMCOMMAND_H
#define FOLDERSYNCCUSTOMCOMMAND_H

#include "baseprotocolcommand.h"
#include "easaccount.h"

#include <QStringList>

// The fallback probe of the supported versions and commands: a FolderSync
// from sync key "0" under a chosen protocol version, whose reply headers
// list them. The reply's body is not read.
class FolderSyncCustomCommand : public BaseProtocolCommand
{
    Q_OBJECT
public:
    FolderSyncCustomCommand(quint64 accountId, EasAccount::ProtocolVersion version, QObject *parent);

    QString versions() const;
    QStringList supportedCommands() const;

public slots:
    void start() override;

protected:
    void handleFinished(QNetworkReply *reply) override;

private:
    EasAccount::ProtocolVersion mProtocolVersion;
    QString mVersions;
    QStringList mSupportedCommands;
};

#endif // FOLDERSYNCCUSTOMCOMMAND_H
