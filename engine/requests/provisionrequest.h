#ifndef PROVISIONREQUEST_H
#define PROVISIONREQUEST_H

#include "provisioncommand.h"
#include "request.h"

#include <QMap>
#include <QPointer>
#include <QVariant>

// The policies the device does not meet, by failed-policy number.
typedef QMap<int, QVariant> FailedPolicyMap;

// Brings the device under the server's policy (initial request, then the
// acknowledgement of the temporary key, whose reply holds the final key), or
// answers a remote-wipe order (initial request, then its acknowledgement,
// sent once the order is recorded in the account). A wipe ordered in the
// answer to a policy request or acknowledgement is carried out the same way. Queued for the
// provisionPolicy operation, or made by Request as the child a request pauses
// under.
//
// Success is the status 0 or 1; a Provision status that leaves the device
// without a usable policy is reported as itself, never as success.
class ProvisionRequest : public Request
{
    Q_OBJECT
public:
    enum ProvisionRequestType {
        PolicyProvisioning = 0,
        RemoteWipeProvisioning = 1,
    };
    Q_ENUM(ProvisionRequestType)

    // What policyStatus() reports besides a Provision status.
    enum PolicyStatus {
        PolicyStatusUndefined = 0,
        PolicyStatusNotRequired = 1,
        PolicyStatusAcknowledged = 3,
        PolicyStatusAcknowledgedWithoutKey = 4,
    };

    ProvisionRequest(unsigned long long accountId, unsigned long long requestId, ProvisionRequestType type,
                     QObject *parent = nullptr);

    int policyStatus() const;
    FailedPolicyMap provisionPolicies() const;

protected slots:
    void retrySend() override;
    virtual void onCommandFinished(bool success);

protected:
    void startRequest() override;
    void cancelRequest() override;
    bool isCommandSupported() override;

private:
    void startCommand(ProvisionCommand::ProvisionCommandType step, const QString &resultStatus = QString(),
                      const QString &policyKey = QString());
    void end(int status);
    // Logs a Provision status every step knows. A reply without a status ends
    // the request, a busy server gets the command again later: true then.
    bool handleCommonStatus(int provisionStatus);
    // A policy request or acknowledgement answered with another status than success.
    void endPolicyStep(int provisionStatus, bool acknowledgement);
    // The account, after a policy request or acknowledgement answered with
    // success; null when the step ended the request.
    EasAccount *succeededPolicyStep(bool acknowledgement);
    void onPolicyResponse();
    void onAcknowledgeResponse();
    void onRemoteWipeResponse(bool acknowledgement);
    // A successful reply that holds a RemoteWipe element, to any step but
    // the wipe's acknowledgement: the wipe is recorded and acknowledged,
    // true then.
    bool wipeIfOrdered(EasAccount *account);
    // The server has no policy for the device: no key, nothing to do.
    void endWithoutPolicy(EasAccount *account);
    // The end of a policy whose Policy status is not success.
    void endWithPolicyStatus(int policyStatus);

    int mPolicyStatus = PolicyStatusUndefined;
    ProvisionRequestType mType;
    ProvisionCommand::ProvisionCommandType mStep = ProvisionCommand::InitialPolicyKeyCommand;
    QPointer<ProvisionCommand> mCommand;
    FailedPolicyMap mFailedPolicies;
};

#endif // PROVISIONREQUEST_H
