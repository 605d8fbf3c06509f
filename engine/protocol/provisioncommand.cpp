/*
 * Sends one Provision request and keeps what the reply says. start() picks the policy key header
 * by kind and posts the body from buildBody(); handleFinished() parses the answer into the members
 * behind the accessors and then ends the command. The kind is fixed at construction, while the
 * policy key and the result status have to be set before start() for the kinds that send them.
 */
#include "provisioncommand.h"

#include "debugtools.h"
#include "deviceinformationcontainer.h"
#include "eastags.h"
#include "protocolutils.h"
#include "provisionresponseparser.h"
#include "requestwriter.h"
#include "wbxmlencoder.h"

#include <QNetworkRequest>

ProvisionCommand::ProvisionCommand(quint64 accountId, QObject *parent, ProvisionCommandType type)
    : BaseProtocolCommand(accountId, parent)
    , mCommandType(type)
{
}

ProvisionCommand::~ProvisionCommand() = default;

void ProvisionCommand::setPolicyKey(const QString &policyKey)
{
    mPolicyKey = policyKey;
}

void ProvisionCommand::setResultStatus(const QString &resultStatus)
{
    mResultStatus = resultStatus;
}

QList<EasPolicyContainer> ProvisionCommand::policies() const
{
    return mPolicies;
}

bool ProvisionCommand::remoteWipeTagPresence() const
{
    return mRemoteWipePresent;
}

int ProvisionCommand::deviceInformationStatus() const
{
    return mDeviceInformationStatus;
}

bool ProvisionCommand::goesDuringWipe() const
{
    return mCommandType == AcknowledgeRemoteWipeCommand;
}

void ProvisionCommand::start()
{
    QNetworkRequest request;
    // On false nothing is posted and start() ends here; the wipe kinds that go on add no policy
    // key header of their own.
    if (!beginRequest(request, QString::fromLatin1(ProtocolUtils::CommandProvision)))
        return;
    // The first request asks without a key; an acknowledgement names the
    // temporary key it acknowledges.
    if (mCommandType == InitialPolicyKeyCommand)
        request.setRawHeader(ProtocolUtils::HeaderAsPolicyKey, ProtocolUtils::DefaultPolicyKey);
    else if (mCommandType == AcknowledgePolicyKeyCommand)
        request.setRawHeader(ProtocolUtils::HeaderAsPolicyKey, mPolicyKey.toUtf8());

    // The request was composed from this account just now.
    postBody(request, buildBody(account()->protocolVersion()), "Sending provision command via POST:");
}

QByteArray ProvisionCommand::buildBody(EasAccount::ProtocolVersion version) const
{
    const QString policyType = QString::fromLatin1(ProtocolUtils::PolicyType);
    WbxmlEncoder encoder;
    RequestWriter writer(encoder);
    writer.open(EasTag::ProvisionProvision);
    switch (mCommandType) {
    case InitialPolicyKeyCommand:
        // Only 14.1 knows the device information inside Provision.
        if (version == EasAccount::ProtocolVersion14_1) {
            // The encoder is shared: the device information is written before Policies is opened,
            // so it stands beside Policies under Provision, not inside it.
            DeviceInformationContainer deviceInformation;
            deviceInformation.defaultInitialize();
            deviceInformation.encode(encoder, EasAccount::ProtocolVersion14_1);
        }
        writer.open(EasTag::ProvisionPolicies);
        writer.open(EasTag::ProvisionPolicy);
        writer.text(EasTag::ProvisionPolicyType, policyType);
        break;
    case InitialRemoteWipeCommand:
        break;
    // The same mPolicyKey goes into the header and the body. With key 42 and result 1 the Policy
    // holds the type, then PolicyKey 42, then Status 1.
    case AcknowledgePolicyKeyCommand:
        writer.open(EasTag::ProvisionPolicies);
        writer.open(EasTag::ProvisionPolicy);
        writer.text(EasTag::ProvisionPolicyType, policyType);
        writer.text(EasTag::ProvisionPolicyKey, mPolicyKey);
        writer.text(EasTag::ProvisionStatus, mResultStatus);
        break;
    case AcknowledgeRemoteWipeCommand:
        writer.open(EasTag::ProvisionRemoteWipe);
        writer.text(EasTag::ProvisionStatus, mResultStatus);
        break;
    }
    return encoder.encoded();
}

void ProvisionCommand::handleFinished(QNetworkReply *reply)
{
    ProvisionResponseParser parser;
    // An empty reply is no answer at all.
    if (!parseReply(reply, "Received provision command reply:", parser, EmptyReply::Unreadable))
        return;

    mStatus = parser.status();
    // The server may order a wipe in the answer to any of the four.
    mRemoteWipePresent = parser.remoteWipeRecieved();
    // The wipe kinds keep no policies, so policies() stays empty for them, and
    // deviceInformationStatus() stays 0 for all but the first kind.
    switch (mCommandType) {
    case InitialPolicyKeyCommand:
        mPolicies = parser.policyList();
        mDeviceInformationStatus = parser.deviceInformatonStatus();
        break;
    case AcknowledgePolicyKeyCommand:
        mPolicies = parser.policyList();
        break;
    case InitialRemoteWipeCommand:
    case AcknowledgeRemoteWipeCommand:
        break;
    }
    qCInfo(eas) << "Provision status:" << mStatus;
    // Comes last, so the results are stored before the command is reported as done. It passes true
    // whatever Provision status arrived; a refusal by the server shows in mStatus, not here.
    end(true);
}
