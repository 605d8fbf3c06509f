#ifndef SYNCCOMMANDBASIC_H
#define SYNCCOMMANDBASIC_H

#include "synccommandbase.h"

#include <QStringList>

// A command that names items by their server ids only: one element with a
// ServerId per id.
class SyncCommandBasic : public SyncCommandBase
{
    Q_OBJECT

public:
    explicit SyncCommandBasic(QObject *parent = nullptr);
    ~SyncCommandBasic() override;

    QStringList serverIds() const { return mServerIds; }
    void setServerIds(const QStringList &serverIds) { mServerIds = serverIds; }
    void addServerId(const QString &serverId) { mServerIds.append(serverId); }

    void encode(WbxmlEncoder &encoder) const override;
    // The version changes nothing here.
    void encode(WbxmlEncoder &encoder, EasAccount::ProtocolVersion version) const override;

private:
    QStringList mServerIds;
};

#endif // SYNCCOMMANDBASIC_H
