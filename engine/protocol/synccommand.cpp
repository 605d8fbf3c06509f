#include "synccommand.h"

#include "debugtools.h"
#include "eas.h"
#include "eastags.h"
#include "protocolutils.h"
#include "syncresponseparser.h"
#include "wbxmlencoder.h"

#include <QNetworkRequest>

SyncCommand::SyncCommand(quint64 accountId, QObject *parent)
    : BaseProtocolCommand(accountId, parent)
{
}

SyncCommand::~SyncCommand() = default;

unsigned int SyncCommand::wait() const
{
    return mWait;
}

void SyncCommand::setWait(unsigned int wait)
{
    mWait = wait;
}

bool SyncCommand::partial() const
{
    return mPartial;
}

void SyncCommand::setPartial(bool partial)
{
    mPartial = partial;
}

unsigned int SyncCommand::windowSize() const
{
    return mWindowSize;
}

void SyncCommand::setWindowSize(unsigned int windowSize)
{
    mWindowSize = windowSize;
}

unsigned int SyncCommand::heartbeatInterval() const
{
    return mHeartbeatInterval;
}

void SyncCommand::setHeartbeatInterval(unsigned int heartbeatInterval)
{
    mHeartbeatInterval = heartbeatInterval;
}

void SyncCommand::addCollection(const SyncCollection &collection)
{
    mCollections.append(collection);
}

void SyncCommand::addCollections(const QList<SyncCollection> &collections)
{
    mCollections.append(collections);
}

void SyncCommand::clearCollections()
{
    mCollections.clear();
}

QList<SyncCollection> SyncCommand::collections() const
{
    return mCollections;
}

QList<SyncCollection> SyncCommand::responseCollections() const
{
    return mResponseCollections;
}

void SyncCommand::start()
{
    using namespace EasTag;

    QNetworkRequest request;
    if (!beginRequest(request, QLatin1String(ProtocolUtils::CommandSync)))
        return;
    // The request was composed from this account just now.
    const EasAccount::ProtocolVersion version = account()->protocolVersion();
    mStatus = 0;

    WbxmlEncoder encoder;
    WBXMLTreeNode *sync = encoder.appendElement(AirSyncPage, token(AirSyncSync), true);
    if (!mCollections.isEmpty()) {
        encoder.appendElement(AirSyncPage, token(AirSyncCollections), true);
        for (const SyncCollection &collection : qAsConst(mCollections))
            collection.encode(encoder, version);
    }
    if (mWait || mHeartbeatInterval || mWindowSize || mPartial) {
        encoder.setCurrentNode(sync);
        if (mWait)
            encoder.appendIntElement(AirSyncPage, token(AirSyncWait), mWait);
        if (mHeartbeatInterval)
            encoder.appendIntElement(AirSyncPage, token(AirSyncHeartbeatInterval), mHeartbeatInterval);
        if (mWindowSize)
            encoder.appendIntElement(AirSyncPage, token(AirSyncWindowSize), mWindowSize);
        if (mPartial)
            encoder.appendElement(AirSyncPage, token(AirSyncPartial), false);
    }
    const QByteArray body = encoder.encoded();
    if (body.isEmpty()) {
        // The encoder could not build the document; an empty Sync would mean something else.
        qCCritical(eas) << "No sync request body";
        endUnsent();
        return;
    }
    traceRequest(30, "Sending sync command via POST:", body);

    if (!post(request, body))
        endUnsent();
}

void SyncCommand::handleFinished(QNetworkReply *reply)
{
    const QNetworkReply::NetworkError error = reply->error();
    const QByteArray body = reply->readAll();
    traceReply("Received sync command reply:", reply, &body);
    if (error != QNetworkReply::NoError) {
        qCInfo(eas) << "Sync command response is error!" << networkErrorName(error);
        end(false);
        return;
    }

    SyncResponseParser parser;
    parser.parse(body);
    if (!parser.ready()) {
        qCWarning(eas) << "Failed to parse sync command response!";
        // Not 0, which callers would take for a reply without a Status.
        endUnsent();
        return;
    }

    qCInfo(eas) << "Successfully parsed sync command response!";
    mStatus = int(parser.status());
    qCInfo(eas) << "status:" << Eas::SyncStatus(mStatus) << "limit:" << parser.limit();
    mResponseCollections = parser.collections();
    pairResponseCollections();
    end(true);
}

void SyncCommand::pairResponseCollections()
{
    for (SyncCollection &response : mResponseCollections) {
        for (const SyncCollection &request : qAsConst(mCollections)) {
            if (!(request == response))
                continue;
            response.appendCommands(request.commands());
            response.setQueryTime(request.queryTime());
            QStringList present;
            for (const auto &command : response.commands())
                present.append(command ? QStringLiteral("true") : QStringLiteral("false"));
            qCInfo(eas).noquote() << "Got response collection:" << response.id() << "-> with commands:"
                                  << present.join(QLatin1Char(' '));
            break;
        }
    }
}
