/*
 * Runs the Provision exchange step by step, either to fetch and acknowledge a policy or to ask
 * about a remote wipe. Each step is a new ProvisionCommand made by startCommand, and
 * onCommandFinished uses mStep to pass the reply to that step's handler, which starts the next
 * step, waits for a resend or ends the request. A policy run goes from the first reply through
 * verifyPolicy to an acknowledgement, whose reply brings the key stored in the account. A wipe
 * order in either policy reply turns the run into a wipe acknowledgement.
 */
#include "provisionrequest.h"

#include "debugtools.h"
#include "protocolutils.h"
#include "provisionmanager.h"

namespace {
// The Provision statuses the steps look at.
enum ProvisionStatus {
    StatusUndefined = 0,
    StatusSuccess = 1,
    StatusProtocolError = 2,
    StatusServerError = 3,
    StatusInvalidContent = 106,
    StatusInvalidDeviceId = 108,
    StatusInvalidDeviceType = 109,
    StatusServerErrorNoRetry = 110,
    StatusServerErrorRetryLater = 111,
    StatusNotFullyProvisionable = 139,
    StatusLegacyDeviceOnStrictPolicy = 141,
    StatusExternallyManaged = 145,
};
} // namespace

ProvisionRequest::ProvisionRequest(unsigned long long accountId, unsigned long long requestId,
                                   ProvisionRequestType type, QObject *parent)
    : Request(accountId, requestId, parent)
    , mType(type)
{
}

// Holds the Provision status of the latest policy step, which some outcomes replace with a
// PolicyStatus value such as PolicyStatusAcknowledged. It tells apart ends that share one request
// status.
int ProvisionRequest::policyStatus() const
{
    return mPolicyStatus;
}

FailedPolicyMap ProvisionRequest::provisionPolicies() const
{
    return mFailedPolicies;
}

// False means the request has already ended, so the caller must not go on with it: as failed
// without an account, as successful when the account does not support the command.
bool ProvisionRequest::isCommandSupported()
{
    EasAccount *easAccount = account();
    if (!easAccount) {
        qCCritical(eas) << "No account";
        end(RequestStatusFailed);
        return false;
    }
    if (easAccount->commandIsSupported(QString::fromLatin1(ProtocolUtils::CommandProvision)))
        return true;
    // The server asks nothing of the device.
    mPolicyStatus = PolicyStatusNotRequired;
    end(RequestStatusSuccess);
    return false;
}

void ProvisionRequest::startRequest()
{
    switch (mType) {
    case PolicyProvisioning:
        startCommand(ProvisionCommand::InitialPolicyKeyCommand);
        return;
    case RemoteWipeProvisioning:
        startCommand(ProvisionCommand::InitialRemoteWipeCommand);
        return;
    }
    qCWarning(eas) << "Invalid Provision RequestType";
    end(RequestStatusFailed);
}

void ProvisionRequest::cancelRequest()
{
    qCInfo(eas) << "cancel provision request";
    if (mCommand)
        mCommand->stop();
}

void ProvisionRequest::retrySend()
{
    resendCommand(mCommand);
}

void ProvisionRequest::startCommand(ProvisionCommand::ProvisionCommandType step, const QString &resultStatus,
                                    const QString &policyKey)
{
    dropCommand(mCommand);
    // Has to match the command, because onCommandFinished picks the handler by mStep; a stale
    // value would have this reply read as that of another step.
    mStep = step;
    mCommand = new ProvisionCommand(accountId(), this, step);
    if (!resultStatus.isEmpty())
        mCommand->setResultStatus(resultStatus);
    if (!policyKey.isEmpty())
        mCommand->setPolicyKey(policyKey);
    connect(mCommand.data(), &ProvisionCommand::finished, this, &ProvisionRequest::onCommandFinished);
    mCommand->start();
}

void ProvisionRequest::end(int status)
{
    setStatus(status);
    reportRequestCompleted();
}

void ProvisionRequest::onCommandFinished(bool success)
{
    qCInfo(eas) << "Provision command finished: " << success;
    if (isCompleted())
        return;
    // The step handlers see only replies of commands that succeeded. Otherwise the command's own
    // status becomes the request's, with no mapping and no resend from here.
    if (!success) {
        setStatus(mCommand ? mCommand->status() : int(RequestStatusFailed));
        qCWarning(eas) << "Provision command failed with status" << status();
        reportRequestCompleted();
        return;
    }
    if (!mCommand) {
        qCCritical(eas) << "current command is null";
        end(RequestStatusFailed);
        return;
    }
    switch (mStep) {
    case ProvisionCommand::InitialPolicyKeyCommand:
        onPolicyResponse();
        return;
    case ProvisionCommand::AcknowledgePolicyKeyCommand:
        onAcknowledgeResponse();
        return;
    case ProvisionCommand::InitialRemoteWipeCommand:
        onRemoteWipeResponse(false);
        return;
    case ProvisionCommand::AcknowledgeRemoteWipeCommand:
        onRemoteWipeResponse(true);
        return;
    }
}

// True means the status is dealt with, by ending the request or by starting the resend timer, and
// the caller must not end it again. False leaves the ending to the caller; those cases differ just
// in what they log.
bool ProvisionRequest::handleCommonStatus(int provisionStatus)
{
    switch (provisionStatus) {
    case StatusUndefined:
        // A reply without a Status is no answer to go on with.
        qCInfo(eas) << "Provision status undefined.";
        end(RequestStatusFailed);
        return true;
    case StatusInvalidDeviceId:
    case StatusInvalidDeviceType:
        qCCritical(eas) << "invalid Device ID or Type. Trying to update Device information";
        // Ends with it when the resends run out.
        setStatus(provisionStatus);
        startResendTimer();
        return true;
    case StatusServerErrorRetryLater:
        qCWarning(eas) << "we should try to send command again later. Timeout (in mseconds):"
                       << ProtocolUtils::CommandsRetryTimeout;
        setStatus(provisionStatus);
        startResendTimer();
        return true;
    case StatusProtocolError:
        qCWarning(eas) << "Syntax error in the Provision command request";
        return false;
    case StatusServerError:
        qCWarning(eas) << "An error occurred on the server.";
        return false;
    case StatusInvalidContent:
    case StatusServerErrorNoRetry:
        qCCritical(eas) << "server error. We shouldn't retry later. Completing request";
        return false;
    case StatusLegacyDeviceOnStrictPolicy:
        qCInfo(eas) << "The device is not provisionable. Include Policy key field";
        return false;
    default:
        return false;
    }
}

// No final key comes of these: the device is not provisioned, and the
// Provision status is reported as it is.
void ProvisionRequest::endPolicyStep(int provisionStatus, bool acknowledgement)
{
    // Statuses 0, 108, 109 and 111 stop here. Of the rest, 2 ends as an invalid request, 3, 106
    // and 110 as failed, 141 as itself, and an unlisted one as RequestStatusProvisionFailed.
    if (handleCommonStatus(provisionStatus))
        return;
    switch (provisionStatus) {
    case StatusProtocolError:
        end(RequestStatusInvalidRequest);
        return;
    case StatusServerError:
    case StatusInvalidContent:
    case StatusServerErrorNoRetry:
        end(RequestStatusFailed);
        return;
    case StatusLegacyDeviceOnStrictPolicy:
        end(provisionStatus);
        return;
    case StatusNotFullyProvisionable:
    case StatusExternallyManaged:
        // A 139 on the first reply leaves the switch and ends as RequestStatusProvisionFailed,
        // while mPolicyStatus still holds 139. On the acknowledgement the request ends with 139
        // itself.
        if (!acknowledgement)
            break;
        qCInfo(eas) << (provisionStatus == StatusExternallyManaged
                                ? "The client is externally managed"
                                : "The client cannot fully comply with all requirements of the policy");
        end(provisionStatus);
        return;
    }
    end(RequestStatusProvisionFailed);
}

// Gives the account only when the step went through with status 1. Null means that the request has
// ended or a resend is pending, so callers return at once.
EasAccount *ProvisionRequest::succeededPolicyStep(bool acknowledgement)
{
    const int provisionStatus = mCommand->status();
    // Recorded before the check, so that policyStatus() also tells the server's reason for a
    // failed step.
    mPolicyStatus = provisionStatus;
    if (provisionStatus != StatusSuccess) {
        endPolicyStep(provisionStatus, acknowledgement);
        return nullptr;
    }
    resetResends();
    // onAcknowledgeResponse relies on this: it reports completion without setting a status of its
    // own.
    setStatus(RequestStatusSuccess);
    EasAccount *easAccount = account();
    if (!easAccount) {
        qCCritical(eas) << "No account";
        end(RequestStatusFailed);
    }
    return easAccount;
}

void ProvisionRequest::onPolicyResponse()
{
    EasAccount *easAccount = succeededPolicyStep(false);
    // A wipe order goes before the policies of the same reply. When wipeIfOrdered returns true it
    // has replaced mCommand, so the reply can no longer be read from it.
    if (!easAccount || wipeIfOrdered(easAccount))
        return;
    // A list of its own, which outlives the command: startCommand drops mCommand while a policy
    // from this list is still in use.
    const QList<EasPolicyContainer> policies = mCommand->policies();
    if (policies.isEmpty()) {
        qCInfo(eas) << "No Policies to apply";
        mPolicyStatus = PolicyStatusNotRequired;
        end(RequestStatusSuccess);
        return;
    }
    // The first entry that is not skipped decides. Only a successful policy of another type is
    // passed over, so the loop runs out, into the failure below, when the list held nothing else.
    for (const EasPolicyContainer &policy : policies) {
        switch (policy.status()) {
        case EasPolicyContainer::StatusSuccess: {
            if (policy.policyType() != QLatin1String(ProtocolUtils::PolicyType)) {
                qCInfo(eas) << "Not supported" << policy.policyType() << "policy type";
                continue;
            }
            qCInfo(eas) << "Try to apply policy settings";
            ProvisionManager *checker = easAccount->provisionManager();
            if (!checker) {
                qCCritical(eas) << "No provision manager for account" << accountId();
                end(RequestStatusFailed);
                return;
            }
            // The result goes to the server whatever it is, together with the key from this reply.
            // The account's own key stays unchanged until the acknowledgement is answered.
            const int result = checker->verifyPolicy(policy.data(), mFailedPolicies);
            startCommand(ProvisionCommand::AcknowledgePolicyKeyCommand, QString::number(result), policy.policyKey());
            return;
        }
        case EasPolicyContainer::StatusNoPolicyForClient:
            endWithoutPolicy(easAccount);
            return;
        default:
            endWithPolicyStatus(policy.status());
            return;
        }
    }
    end(RequestStatusProvisionFailed);
}

void ProvisionRequest::onAcknowledgeResponse()
{
    EasAccount *easAccount = succeededPolicyStep(true);
    if (!easAccount || wipeIfOrdered(easAccount))
        return;
    const QList<EasPolicyContainer> policies = mCommand->policies();
    // In the first step an empty list means that no policy is required; here it is a failure,
    // because the acknowledgement has gone unanswered.
    if (policies.isEmpty()) {
        qCCritical(eas) << "No Policy container in response";
        end(RequestStatusFailed);
        return;
    }
    qCInfo(eas) << "We received" << policies.size() << "policies";
    const EasPolicyContainer &policy = policies.first();
    switch (policy.status()) {
    case EasPolicyContainer::StatusSuccess:
        if (policy.policyType() != QLatin1String(ProtocolUtils::PolicyType)) {
            qCCritical(eas) << "Not supported" << policy.policyType() << "policy type";
            end(RequestStatusFailed);
            return;
        }
        // Without a key the account keeps the one it had and the request still ends as successful;
        // only mPolicyStatus marks the difference.
        if (policy.policyKey().isEmpty()) {
            mPolicyStatus = PolicyStatusAcknowledgedWithoutKey;
        } else {
            // Stored before completion is reported, so that whoever reacts to it finds the new
            // key.
            easAccount->setPolicyKey(policy.policyKey());
            mPolicyStatus = PolicyStatusAcknowledged;
        }
        reportRequestCompleted();
        return;
    case EasPolicyContainer::StatusNoPolicyForClient:
        endWithoutPolicy(easAccount);
        return;
    default:
        endWithPolicyStatus(policy.status());
        return;
    }
}

// Either policy step can end here. The empty string clears the key the account held.
void ProvisionRequest::endWithoutPolicy(EasAccount *account)
{
    account->setPolicyKey(QString());
    mPolicyStatus = PolicyStatusNotRequired;
    qCInfo(eas) << "No policy";
    end(RequestStatusSuccess);
}

// Whatever the policy status, the request ends the same way; the cases choose only the log text.
void ProvisionRequest::endWithPolicyStatus(int policyStatus)
{
    switch (policyStatus) {
    case EasPolicyContainer::StatusUnknownPolicyType:
        qCInfo(eas) << "The policy type is unknown";
        break;
    case EasPolicyContainer::StatusPolicyDataCorrupt:
        qCInfo(eas) << "The policy data on the server is corrupt";
        break;
    case EasPolicyContainer::StatusPolicyKeyInvalid:
        qCInfo(eas) << "The client is trying to acknowledge an out-of-date or invalid policy";
        break;
    default:
        qCInfo(eas) << "Invalid policyStatus" << policyStatus;
        break;
    }
    end(RequestStatusProvisionFailed);
}

void ProvisionRequest::onRemoteWipeResponse(bool acknowledgement)
{
    const int provisionStatus = mCommand->status();
    // Unlike in the policy steps, the Provision status becomes the request's unmapped: a 3 is
    // reported as 3. Nothing is reported from here when handleCommonStatus has ended the request
    // or started a resend.
    setStatus(provisionStatus);
    if (provisionStatus != StatusSuccess) {
        if (!handleCommonStatus(provisionStatus))
            reportRequestCompleted();
        return;
    }

    resetResends();
    const bool wipeOrdered = mCommand->remoteWipeTagPresence();
    // An acknowledgement answered with status 1 ends as RequestStatusRemoteWipe whether or not the
    // reply still carries the order. Acknowledgements started from the policy steps arrive here
    // too.
    if (acknowledgement) {
        if (!wipeOrdered)
            qCInfo(eas) << "Remote Wipe succesfull finished";
        end(RequestStatusRemoteWipe);
        return;
    }
    if (!wipeOrdered) {
        qCInfo(eas) << "Don't need Remote Wipe";
        reportRequestCompleted();
        return;
    }
    EasAccount *easAccount = account();
    if (!easAccount) {
        qCCritical(eas) << "account object is null";
        end(RequestStatusFailed);
        return;
    }
    wipeIfOrdered(easAccount);
}

bool ProvisionRequest::wipeIfOrdered(EasAccount *account)
{
    // False leaves the run as it was. True means the acknowledgement is under way in a new
    // command, so the caller must return without touching the request further.
    if (!mCommand->remoteWipeTagPresence())
        return false;
    qCInfo(eas) << "The server orders a remote wipe of account" << accountId();
    // Recorded before it is acknowledged: a wipe cut short runs again at the next start.
    const bool recorded = account->remoteWipeRequested();
    // The acknowledgement goes out in both cases, with "1" when remoteWipeRequested returned true
    // and "2" when it did not.
    startCommand(ProvisionCommand::AcknowledgeRemoteWipeCommand, recorded ? QStringLiteral("1") : QStringLiteral("2"));
    return true;
}
