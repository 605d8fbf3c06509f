/*
 * Runs one Sync exchange. start() encodes the collections and the envelope values into one WBXML
 * document and posts it; handleFinished() parses the reply and pairs each answer with the
 * collection it was sent for. The pairing reads mCollections again, so that list has to stay as it
 * was sent until the reply is in: if it is cleared earlier, the answers lack their commands and
 * query time.
 */
#include "synccommand.h"

#include "debugtools.h"
#include "eas.h"
#include "eastags.h"
#include "protocolutils.h"
#include "requestwriter.h"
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

int SyncCommand::exchangeTimeout() const
{
    // The wait counts in minutes, the heartbeat in seconds, and the wait wins when both are set. A
    // wait of 5 gives 300 seconds held, so the timeout is (300 + HeldReplyMargin) * 1000
    // milliseconds; with both at 0 the base's timeout applies.
    const int held = mWait ? int(mWait) * 60 : int(mHeartbeatInterval);
    return held ? (held + ProtocolUtils::HeldReplyMargin) * 1000 : BaseProtocolCommand::exchangeTimeout();
}

bool SyncCommand::sendsOnce() const
{
    // One collection with commands is enough, since all collections share one document: posting it
    // again would carry the same changes again.
    for (const SyncCollection &collection : mCollections) {
        if (!collection.commands().isEmpty())
            return true;
    }
    return false;
}

void SyncCommand::start()
{
    using namespace EasTag;

    QNetworkRequest request;
    if (!beginRequest(request, QLatin1String(ProtocolUtils::CommandSync)))
        return;
    // The request was composed from this account just now.
    const EasAccount::ProtocolVersion version = account()->protocolVersion();
    // Drops the status of an earlier run, so it cannot be taken for the result of this one.
    mStatus = 0;

    WbxmlEncoder encoder;
    RequestWriter writer(encoder, version);
    writer.open(AirSyncSync);
    // The collections write straight into the encoder that the writer also uses, so they land
    // inside the element opened here; it may be closed only after the loop.
    if (!mCollections.isEmpty()) {
        writer.open(AirSyncCollections);
        for (const SyncCollection &collection : qAsConst(mCollections))
            collection.encode(encoder, version);
        writer.close();
    }
    if (mWait)
        writer.number(AirSyncWait, mWait);
    if (mHeartbeatInterval)
        writer.number(AirSyncHeartbeatInterval, mHeartbeatInterval);
    if (mWindowSize)
        writer.number(AirSyncWindowSize, mWindowSize);
    if (mPartial)
        writer.empty(AirSyncPartial);
    postBody(request, encoder.encoded(), "Sending sync command via POST:");
}

void SyncCommand::setQueryTime(const QString &collectionId, qint64 queryTime)
{
    // The call may come before or after the reply. Before it, the new time reaches the answer
    // through the pairing; after it, the answer already holds its own copy, which must change too.
    // An id found in neither list changes nothing.
    for (QList<SyncCollection> *list : {&mCollections, &mResponseCollections}) {
        for (SyncCollection &collection : *list) {
            if (collection.id() == collectionId)
                collection.setQueryTime(queryTime);
        }
    }
}

void SyncCommand::handleFinished(QNetworkReply *reply)
{
    SyncResponseParser parser;
    // When this fails, the collections of an earlier reply stay in place.
    if (!parseReply(reply, "Received sync command reply:", parser))
        return;

    mStatus = int(parser.status());
    qCInfo(eas) << "status:" << Eas::SyncStatus(mStatus) << "limit:" << parser.limit();
    mResponseCollections = parser.collections();
    // Runs once on freshly parsed answers, as a second run would append the commands again, and
    // before end(), so that whoever acts on the end finds the answers complete.
    pairResponseCollections();
    // True whatever status the server gave: it says that the reply was parsed, and mStatus holds
    // the outcome.
    end(true);
}

void SyncCommand::pairResponseCollections()
{
    // The first equal request collection wins, and the break keeps a duplicate from adding its
    // commands as well. An answer without a match stays as parsed.
    for (SyncCollection &response : mResponseCollections) {
        for (const SyncCollection &request : qAsConst(mCollections)) {
            if (!(request == response))
                continue;
            response.appendCommands(request.commands());
            response.setQueryTime(request.queryTime());
            // The counts sum mails, calendar items and contacts: 2 new mails and 1 new contact
            // read "3 added".
            qCInfo(eas).noquote().nospace()
                    << "Collection " << response.id() << ": status " << response.status() << ", the server's "
                    << response.addedEmails().size() + response.addedCalendarItems().size()
                               + response.addedContacts().size() << " added, "
                    << response.changedEmails().size() + response.changedCalendarItems().size()
                               + response.changedContacts().size() << " changed, "
                    << response.deletedIds().size() << " deleted, "
                    << response.fetchedEmails().size() + response.fetchedCalendars().size()
                               + response.fetchedContacts().size() << " fetched; the device's "
                    << response.commands().size() << " changes sent"
                    << (response.moreAvailable() ? "; more available" : "");
            break;
        }
    }
}
