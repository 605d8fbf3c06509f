/*
 * Runs one long-held Ping and keeps the limits that come back for the next run. start() posts the
 * heartbeat and the folders; handleFinished() stores the status first, because it decides how the
 * two limits are corrected, and then the changed folders. The heartbeat is shared state: it goes
 * into the request body, sets how long the reply may take, and can be replaced by the reply.
 */
#include "pingcommand.h"

#include "debugtools.h"
#include "eas.h"
#include "eastags.h"
#include "pingresponseparser.h"
#include "protocolutils.h"
#include "requestwriter.h"
#include "wbxmlencoder.h"

#include <QNetworkRequest>

namespace {
// A limit the server names, kept in range. A reply that names none leaves
// the one in force, unless that one is what the server refused: then it
// cannot stay, and the nearest valid value is the best guess.
int limitFromReply(int value, int inForce, bool refused, int minimum, int maximum)
{
    // For a range of 60 to 3540, a value of 30 becomes 60 and 5000 becomes 3540. A value of 0
    // keeps the limit in force, or becomes 60 if that limit was refused.
    if (value <= 0 && !refused)
        return inForce;
    return qBound(minimum, value, maximum);
}
} // namespace

PingCommand::PingCommand(quint64 accountId, QObject *parent)
    : BaseProtocolCommand(accountId, parent)
{
}

int PingCommand::exchangeTimeout() const
{
    // Without a heartbeat of its own the request names none, so the longest one is assumed; a
    // shorter wait could cut off a reply the server is still holding. The sum is in seconds, the
    // result in milliseconds.
    const int heartbeat = mHeartbeatInterval > 0 ? mHeartbeatInterval : MaxHeartbeatInterval;
    return (heartbeat + ProtocolUtils::HeldReplyMargin) * 1000;
}

int PingCommand::heartbeatInterval() const
{
    return mHeartbeatInterval;
}

void PingCommand::setHeartbeatInterval(int seconds)
{
    mHeartbeatInterval = seconds;
}

int PingCommand::maxFolders() const
{
    return mMaxFolders;
}

void PingCommand::setMaxFolders(int maxFolders)
{
    mMaxFolders = maxFolders;
}

QList<PingFolderItem> PingCommand::folders() const
{
    return mFolders;
}

void PingCommand::setFolders(const QList<PingFolderItem> &folders)
{
    mFolders = folders;
}

QStringList PingCommand::responseFolders()
{
    return mResponseFolders;
}

void PingCommand::setResponseFolders(const QStringList &folders)
{
    mResponseFolders = folders;
}

void PingCommand::start()
{
    QNetworkRequest request;
    if (!beginRequest(request, QLatin1String(ProtocolUtils::CommandPing)))
        return;
    // An empty list does not stop the run: encodeBody() then leaves out Folders, and the protocol
    // lets the server use those of an earlier Ping.
    if (mFolders.isEmpty())
        qCWarning(eas) << "mFolders is empty !";
    postBody(request, encodeBody(mHeartbeatInterval, mFolders), "Sending ping command via POST:");
}

QByteArray PingCommand::encodeBody(int heartbeatInterval, const QList<PingFolderItem> &folders)
{
    WbxmlEncoder encoder;
    RequestWriter writer(encoder);
    writer.open(EasTag::PingPing);
    if (heartbeatInterval > 0)
        writer.number(EasTag::PingHeartbeatInterval, heartbeatInterval);
    if (!folders.isEmpty()) {
        writer.open(EasTag::PingFolders);
        for (const PingFolderItem &folder : folders) {
            writer.open(EasTag::PingFolder);
            writer.text(EasTag::PingId, folder.id());
            writer.text(EasTag::PingClass, folder.getClass());
            writer.close();
        }
        writer.close();
    }
    return encoder.encoded();
}

void PingCommand::handleFinished(QNetworkReply *reply)
{
    PingResponseParser parser;
    if (!parseReply(reply, "Received ping command reply:", parser))
        return;

    mStatus = parser.status();
    // Each limit looks at its own refusal status, so a refused heartbeat does not disturb a folder
    // limit the reply leaves out. With 600 in force, a reply naming 900 makes 900 the interval of
    // the next request.
    mHeartbeatInterval = limitFromReply(parser.heartbeatInterval(), mHeartbeatInterval,
                                        mStatus == Eas::HeartbeatIntervalIsOutsideOfRange, MinHeartbeatInterval,
                                        MaxHeartbeatInterval);
    mMaxFolders = limitFromReply(parser.maxFolders(), mMaxFolders, mStatus == Eas::TooManyNumberOfFoldersToMonitor,
                                 MinMaxFolders, MaxMaxFolders);
    // An unreadable reply has returned above, so the folders and limits of the run before are
    // still there after it.
    mResponseFolders = parser.folders();
    qCInfo(eas) << "Successfully parsed ping command response! status =" << mStatus
                << "maxFolders =" << mMaxFolders << "folders().size() =" << mResponseFolders.size()
                << "mHeartbeatInterval =" << mHeartbeatInterval;
    end(true);
}
