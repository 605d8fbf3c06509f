#ifndef PROVISIONCOMMAND_H
#define PROVISIONCOMMAND_H

#include "baseprotocolcommand.h"
#include "easaccount.h"
#include "easpolicycontainer.h"

#include <QList>
#include <QString>

// One Provision exchange of one of four kinds. The command sends what it is
// given and hands back what the server said; the provisioning request drives
// the kinds in their order and decides.
class ProvisionCommand : public BaseProtocolCommand
{
    Q_OBJECT
public:
    enum ProvisionCommandType {
        InitialPolicyKeyCommand = 0,      // asks for the policy, with policy key "0"
        InitialRemoteWipeCommand = 1,     // an empty Provision, after a remote-wipe order
        AcknowledgePolicyKeyCommand = 2,  // acknowledges the temporary key with the check result
        AcknowledgeRemoteWipeCommand = 3, // acknowledges the remote wipe with "1" or "2"
    };
    Q_ENUM(ProvisionCommandType)

    ProvisionCommand(quint64 accountId, QObject *parent, ProvisionCommandType type);
    ~ProvisionCommand() override;

    // The temporary policy key to acknowledge.
    void setPolicyKey(const QString &policyKey);
    // The Status text of an acknowledgement.
    void setResultStatus(const QString &resultStatus);

    // Results of the last parsed reply, read after finished().
    QList<EasPolicyContainer> policies() const;
    // The reply held a RemoteWipe element, whatever the kind.
    bool remoteWipeTagPresence() const;
    int deviceInformationStatus() const;

public slots:
    void start() override;

protected:
    void handleFinished(QNetworkReply *reply) override;
    // The acknowledgement of a wipe order.
    bool goesDuringWipe() const override;

private:
    QByteArray buildBody(EasAccount::ProtocolVersion version) const;

    QList<EasPolicyContainer> mPolicies;
    ProvisionCommandType mCommandType;
    bool mRemoteWipePresent = false;
    int mDeviceInformationStatus = 0;
    QString mPolicyKey;
    QString mResultStatus;
};

#endif // PROVISIONCOMMAND_H
