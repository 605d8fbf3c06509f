/*
 * Downloads one attachment by name for accounts on protocol 12.1 or lower. The name travels in the
 * URL query and the POST has no body; the reply's body is the attachment itself, not WBXML, so it
 * is stored without parsing. Progress is passed on as a signal while the bytes arrive.
 */
#include "getattachmentcommand.h"

#include "debugtools.h"
#include "easaccount.h"
#include "protocolutils.h"

#include <QNetworkRequest>
#include <QUrlQuery>

GetAttachmentCommand::GetAttachmentCommand(quint64 accountId, const QString &attachmentName, QObject *parent)
    : BaseProtocolCommand(accountId, parent)
    , mAttachmentName(attachmentName)
{
}

GetAttachmentCommand::~GetAttachmentCommand() = default;

const QByteArray &GetAttachmentCommand::attachmentData() const
{
    return mAttachmentData;
}

void GetAttachmentCommand::start()
{
    QNetworkRequest request;
    if (!beginRequest(request, QLatin1String(ProtocolUtils::CommandGetAttachment)))
        return;
    const EasAccount *easAccount = account();
    // Version 12.1 itself still passes, while 14.0 is refused. An account that cannot be found
    // ends the run the same way, under the same log message.
    if (!easAccount || easAccount->protocolVersion() > EasAccount::ProtocolVersion12_1) {
        qCCritical(eas) << "This command is not supported on > 12.1 protocols";
        endUnsent();
        return;
    }
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray(ProtocolUtils::ContentTypeMessage));
    postWithoutBody(request, "Sending get attachment command via POST");
}

void GetAttachmentCommand::configureCommandSpecificQueryValues(QUrlQuery &query)
{
    queryAddItem(query, QLatin1String(ProtocolUtils::QueryAttachmentName), mAttachmentName);
}

void GetAttachmentCommand::handleDownloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    qCDebug(easNetwork) << "Download attachment:" << bytesReceived << "/" << bytesTotal;
    // Qt reports a total of -1 when the size of the download is not known, and it is passed on
    // unchanged.
    emit downloadProgress(bytesReceived, bytesTotal);
}

void GetAttachmentCommand::handleFinished(QNetworkReply *reply)
{
    // On false there is nothing to end here, and the data of an earlier run stays in place.
    if (!replyArrived(reply, "Received get attachment command reply:")) {
        qCInfo(eas) << "Get Attachment command failed!";
        return;
    }
    // Holds the whole attachment in memory, which replySizeLimit() bounds.
    mAttachmentData = reply->readAll();
    qCInfo(eas) << "Attachment data size: " << mAttachmentData.size();
    end(true);
}

// An attachment can take far longer than a short command reply, hence the download timeout.
int GetAttachmentCommand::exchangeTimeout() const
{
    return ProtocolUtils::DownloadTimeout;
}

qint64 GetAttachmentCommand::replySizeLimit() const
{
    return ProtocolUtils::DownloadSizeLimit;
}
