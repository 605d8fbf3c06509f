/*
 * Sends a batch of message moves in one MoveItems request and keeps the server's answers. start()
 * cuts the stored list down to the moves that can be sent and posts them; handleFinished() parses
 * the reply, fills the response list and settles the status before it ends the run. The move list
 * is shared by the setters, start() and the getter, so a run changes what the caller put in.
 */
#include "moveitemscommand.h"

#include "debugtools.h"
#include "eastags.h"
#include "moveitemsresponseparser.h"
#include "protocolutils.h"
#include "requestwriter.h"
#include "wbxmlencoder.h"

#include <QNetworkRequest>

MoveItemsCommand::MoveItemsCommand(quint64 accountId, QObject *parent)
    : BaseProtocolCommand(accountId, parent)
{
}

void MoveItemsCommand::appendMoveItem(const MoveContainer &move)
{
    mMoveItems.append(move);
}

void MoveItemsCommand::setMoveItems(const QList<MoveContainer> &moves)
{
    mMoveItems = moves;
}

void MoveItemsCommand::clearMoveItems()
{
    mMoveItems.clear();
}

QList<MoveContainer> MoveItemsCommand::moveItems() const
{
    return mMoveItems;
}

QList<MoveItemsResponse> MoveItemsCommand::moveItemsResponses() const
{
    return mMoveItemResponses;
}

void MoveItemsCommand::start()
{
    QNetworkRequest request;
    if (!beginRequest(request, QLatin1String(ProtocolUtils::CommandMoveItems)))
        return;
    // A retried run must not show the answers of the one before.
    mMoveItemResponses.clear();
    mStatus = 0;
    // Only the moves that went are answered.
    QList<MoveContainer> going;
    for (const MoveContainer &move : qAsConst(mMoveItems)) {
        if (move.goesExactly())
            going.append(move);
    }
    // The filtered list replaces the stored one, so a move left out here is not tried by a later
    // start() unless the caller adds it again.
    mMoveItems = going;
    if (mMoveItems.isEmpty()) {
        qCCritical(eas) << "MoveItems is empty, cannot begin";
        endUnsent();
        return;
    }
    postBody(request, encodeBody(mMoveItems), "Sending move items command via POST:");
}

QByteArray MoveItemsCommand::encodeBody(const QList<MoveContainer> &moves)
{
    WbxmlEncoder encoder;
    RequestWriter writer(encoder);
    writer.open(EasTag::MoveMoveItems);
    for (const MoveContainer &move : moves)
        move.encode(encoder);
    return encoder.encoded();
}

void MoveItemsCommand::handleFinished(QNetworkReply *reply)
{
    MoveItemsResponseParser parser;
    if (!parseReply(reply, "Received move items command reply:", parser))
        return;

    mMoveItemResponses = parser.responses();
    mStatus = parser.status();
    // With no Status for the whole reply and Responses of 3 and then 5, mStatus becomes 5.
    if (mStatus == 0 && !mMoveItemResponses.isEmpty())
        mStatus = mMoveItemResponses.last().status();
    qCInfo(eas) << "Successfully parsed move items command response, status:" << mStatus
                << "results:" << mMoveItemResponses.size();
    end(true);
}

// A move cannot simply be repeated: once it is carried out, a second copy of the request names
// messages that have left their source folder.
bool MoveItemsCommand::sendsOnce() const
{
    return true;
}
