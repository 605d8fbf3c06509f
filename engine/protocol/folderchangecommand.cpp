/*
 * Runs the steps that folder create, delete and update have in common. A subclass's start() goes
 * through beginChange(), then checkInput() for its ids, then postChange(); once a step returns
 * false the caller just returns, with nothing left to end. The reply comes back through
 * handleFinished(), where readReply() replaces the key the request was sent under with the one the
 * reply carries.
 */
#include "folderchangecommand.h"

#include "debugtools.h"
#include "folderchangeresponseparser.h"

// The action "create" gives "Sending folder create command via POST:". The titles are kept as
// members, so the constData() pointers passed on later stay valid as long as the command lives.
FolderChangeCommand::FolderChangeCommand(quint64 accountId, const char *action, QObject *parent)
    : BaseProtocolCommand(accountId, parent)
    , mSendingTitle(QByteArray("Sending folder ") + action + " command via POST:")
    , mReplyTitle(QByteArray("Received folder ") + action + " command reply:")
    , mParsedMessage(QByteArray("Successfully parsed folder ") + action + " command response!")
{
}

FolderChangeCommand::~FolderChangeCommand() = default;

void FolderChangeCommand::setSyncKey(const QString &syncKey)
{
    mSyncKey = syncKey;
}

QString FolderChangeCommand::syncKey() const
{
    return mSyncKey;
}

void FolderChangeCommand::stop()
{
    if (isActive())
        BaseProtocolCommand::stop();
}

bool FolderChangeCommand::beginChange(QNetworkRequest &request, const QString &command)
{
    if (!beginRequest(request, command))
        return false;
    // Checked after beginRequest(), since endInvalid() needs a begun run to end.
    if (mSyncKey.isEmpty()) {
        qCCritical(eas) << "No sync key";
        endInvalid();
        return false;
    }
    return true;
}

bool FolderChangeCommand::checkInput(const QString &input, const char *message)
{
    if (!input.isEmpty())
        return true;
    qCCritical(eas) << message << input;
    endInvalid();
    return false;
}

void FolderChangeCommand::endInvalid()
{
    // Set before end(), so that the status already stands when the run ends.
    mStatus = InvalidInputStatus;
    end(false);
}

bool FolderChangeCommand::postChange(const QNetworkRequest &request, const QByteArray &body)
{
    return postBody(request, body, mSendingTitle.constData());
}

void FolderChangeCommand::handleFinished(QNetworkReply *reply)
{
    FolderChangeResponseParser parser;
    if (!readReply(reply, parser))
        return;
    qCInfo(eas) << "Status:" << status() << "SyncKey:" << syncKey();
    end(true);
}

bool FolderChangeCommand::readReply(QNetworkReply *reply, FolderChangeResponseParser &parser)
{
    if (!parseReply(reply, mReplyTitle.constData(), parser))
        return false;
    qCInfo(eas).noquote() << mParsedMessage;
    mStatus = parser.status();
    mSyncKey = parser.syncKey();
    return true;
}
