#include "provisioncommand.h"

#include "debugtools.h"
#include "deviceinformationcontainer.h"
#include "easaccount.h"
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

void ProvisionCommand::start()
{
    if (!begin()) {
        qCCritical(eas) << "Cannot begin, probably already in progress";
        return;
    }

    EasAccount *easAccount = account();
    if (mCommandType == InitialPolicyKeyCommand && !easAccount) {
        qCCritical(eas) << "No account";
        endUnsent();
        return;
    }

    QNetworkRequest request;
    if (!configureNetworkRequest(request, QString::fromLatin1(ProtocolUtils::CommandProvision))) {
        qCCritical(eas) << "failed to setup network request";
        endUnsent();
        return;
    }
    // The first request asks without a key; an acknowledgement names the
    // temporary key it acknowledges.
    if (mCommandType == InitialPolicyKeyCommand)
        request.setRawHeader(ProtocolUtils::HeaderAsPolicyKey, ProtocolUtils::DefaultPolicyKey);
    else if (mCommandType == AcknowledgePolicyKeyCommand)
        request.setRawHeader(ProtocolUtils::HeaderAsPolicyKey, mPolicyKey.toUtf8());

    const QByteArray body = buildBody(easAccount);
    if (body.isEmpty()) {
        qCCritical(eas) << "No provision request body";
        endUnsent();
        return;
    }
    if (easWbxml().isDebugEnabled())
        DebugTools::dumpWbxmlData(qDebug(easWbxml), body);

    if (!post(request, body))
        endUnsent();
}

QByteArray ProvisionCommand::buildBody(EasAccount *account) const
{
    const QString policyType = QString::fromLatin1(ProtocolUtils::PolicyType);
    WbxmlEncoder encoder;
    RequestWriter writer(encoder);
    writer.open(EasTag::ProvisionProvision);
    switch (mCommandType) {
    case InitialPolicyKeyCommand:
        // Only 14.1 knows the device information inside Provision.
        if (account && account->protocolVersion() == EasAccount::ProtocolVersion14_1) {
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
    const QNetworkReply::NetworkError error = reply->error();
    bool result = false;
    if (error == QNetworkReply::NoError) {
        const QByteArray body = reply->readAll();
        if (easNetwork().isDebugEnabled()) {
            qCDebug(easNetwork) << "Headers: " << reply->rawHeaderPairs();
            qCDebug(easNetwork) << "Length: " << body.size();
        }
        if (easWbxml().isDebugEnabled())
            DebugTools::dumpWbxmlData(qDebug(easWbxml), body);

        ProvisionResponseParser parser;
        parser.parse(body);
        if (parser.ready()) {
            mStatus = parser.status();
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
                mRemoteWipePresent = parser.remoteWipeRecieved();
                break;
            }
            result = true;
        } else {
            // An empty or unreadable reply is no answer at all.
            mStatus = NotSentStatus;
        }
    }

    qCInfo(eas) << "Network error: " << networkErrorName(error);
    end(result);
}
