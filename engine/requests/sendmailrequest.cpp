#include "sendmailrequest.h"

#include "baseprotocolcommand.h"
#include "debugtools.h"
#include "eas.h"
#include "easdatabase.h"
#include "easdbusinterfaceproxy.h"
#include "emailaccountconfiguration.h"
#include "mailstorage.h"
#include "protocolutils.h"
#include "sendmailcommand.h"
#include "smartforwardcommand.h"
#include "smartreplycommand.h"

#include <QDBusConnection>

namespace {
const int kStoppedStatus = BaseProtocolCommand::NetworkErrorBase + QNetworkReply::OperationCanceledError;
} // namespace

SendMailRequest::SendMailRequest(quint64 accountId, quint64 requestId, quint64 messageId, QObject *parent)
    : Request(accountId, requestId, parent)
    , mMessageId(messageId)
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected())
        mProxy = new EasDBusInterfaceProxy(ExchangeActiveSync::EAS_DBUS_SERVICE_NAME,
                                           ExchangeActiveSync::EAS_DBUS_PATH_NAME, bus, this);
    else
        qCCritical(eas) << "Cannot connect to Dbus";
}

QString SendMailRequest::commandName() const
{
    return QString::fromLatin1(ProtocolUtils::CommandSendMail);
}

void SendMailRequest::startRequest()
{
    EasAccount *easAccount = account();
    if (!easAccount) {
        qCCritical(eas) << "account not found";
        setStatus(RequestStatusFailed);
        reportRequestCompleted();
        return;
    }
    const QSharedPointer<MailStorage> storage = easAccount->mailStorage();
    if (!storage) {
        qCCritical(eas) << "MailStorage is null";
        setStatus(RequestStatusFailed);
        reportRequestCompleted();
        return;
    }
    const QSharedPointer<EmailAccountConfiguration> config = easAccount->emailConfiguration();
    if (!config) {
        qCCritical(eas) << "EmailConfig is null";
        setStatus(RequestStatusFailed);
        reportRequestCompleted();
        return;
    }
    // Its end would be taken for the new command's.
    dropCommand(mCommand);

    const bool saveInSent = config->saveInSentItems();
    const QString messageId = QString::number(mMessageId);
    const bool reply = storage->isReply(messageId);
    if (!reply && !storage->isForward(messageId)) {
        startCommand(new SendMailCommand(accountId(), mMessageId, saveInSent, this));
        return;
    }
    const EasEmailItem item = storage->smartQueryMessage(messageId);
    if (!item.body().smartMimeData()) {
        // A reply that carries the whole answered mail keeps a copy in Sent
        // Items whatever the setting.
        startCommand(new SendMailCommand(accountId(), mMessageId, reply || saveInSent, this));
        return;
    }
    // The source is the folder of the answered mail; the item's own folder is
    // the one the outgoing mail waits in.
    QString sourceFolder = item.replyToCollectionId();
    if (sourceFolder.isEmpty())
        sourceFolder = item.collectionId();
    const QString mime = item.body().data();
    if (reply) {
        auto *command = new SmartReplyCommand(accountId(), mMessageId, mime, this, saveInSent, false);
        command->setReplySource(sourceFolder, item.replyToId(), QDateTime());
        startCommand(command);
    } else {
        auto *command = new SmartForwardCommand(accountId(), mMessageId, mime, this, saveInSent, false);
        command->setForwardSource(sourceFolder, item.replyToId(), QDateTime());
        startCommand(command);
    }
}

void SendMailRequest::startCommand(BaseProtocolCommand *command)
{
    mCommand = command;
    connect(command, &BaseProtocolCommand::finished, this, &SendMailRequest::onCommandFinished);
    command->start();
}

void SendMailRequest::cancelRequest()
{
    if (mCommand)
        mCommand->stop();
}

int SendMailRequest::sendFailureStatus(int commandStatus, bool success)
{
    switch (commandStatus) {
    case 0:
        if (success)
            return 0;
        // Nothing went out, or the reply could not be read: no send to report.
        qCCritical(eas) << "command failed without a status, completing request";
        return RequestStatusFailed;
    case Eas::CommonStatusInvalidContent:
        qCCritical(eas) << "invalid body of the request. Sent empty body?";
        return commandStatus;
    case Eas::CommonStatusInvalidWbxml:
    case Eas::CommonStatusInvalidXml:
        qCCritical(eas) << "invalid WBXML/XML. Something really wrong with a request";
        return commandStatus;
    case Eas::CommonStatusInvalidMime:
        qCCritical(eas) << "invalid MIME. Check MIME of the request.";
        return commandStatus;
    case Eas::CommonStatusMailboxQuoteExceeded:
        qCWarning(eas) << "The mailbox has reached its size quota";
        return RequestStatusQuotaExceeded;
    case Eas::CommonStatusSendQuotaExceeded:
        qCCritical(eas) << "The request would exceed the send quota.";
        return commandStatus;
    case kStoppedStatus:
        return RequestStatusCancelled;
    default:
        qCCritical(eas) << "error status" << commandStatus << "completing request";
        return commandStatus;
    }
}

void SendMailRequest::onCommandFinished(bool success)
{
    auto *command = qobject_cast<BaseProtocolCommand *>(sender());
    qCInfo(eas) << "request" << id() << "finished" << (success ? "true" : "false") << "status"
                << (command ? command->status() : 0);
    if (isCompleted())
        return;
    if (!command || command != mCommand) {
        qCCritical(eas) << "Command is null";
        return;
    }
    if (provisioningTookOver(mCommand))
        return;
    const int status = command->status();
    setStatus(status);
    // The mail may have gone out before the server's page: it is not sent
    // again.
    if (status != BaseProtocolCommand::NotWbxmlReplyStatus && handleCommonStatus(status))
        return;
    // The server no longer has the source: the whole mail goes instead. A
    // plain SendMail answering so ends the request.
    if (status == Eas::CommonStatusItemNotFound && qobject_cast<SmartMailCommand *>(command)) {
        qCCritical(eas) << "Smart Forward/Reply command failed due to invalid ItemId element"
                        << "Trying a simple SendMail command instead";
        sendSendMailCommand();
        return;
    }
    const int endStatus = sendFailureStatus(status, success);
    setStatus(endStatus);
    if (endStatus == 0) {
        resetResends();
        syncSentItemsFolder();
    }
    reportRequestCompleted();
}

void SendMailRequest::sendSendMailCommand()
{
    dropCommand(mCommand);
    startCommand(new SendMailCommand(accountId(), mMessageId, true, this));
}

void SendMailRequest::retrySend()
{
    resendCommand(mCommand);
}

qulonglong SendMailRequest::syncSentItemsFolder() const
{
    const EasFolderItem sentItems = EasDatabase::instance()
            ->folderItemsByFolderType(accountId(), EasFolderItem::DefaultSentItemsFolder)
            .value(0);
    qCInfo(eas) << "Server ID: " << sentItems.serverId() << ", syncKey: " << sentItems.syncKey()
                << ", localId:" << sentItems.localId();
    if (sentItems.localId().isEmpty())
        return 0;
    if (!mProxy) {
        qCWarning(eas) << "No connection to the daemon's service, Sent Items are not synchronised";
        return 0;
    }
    QDBusPendingReply<qulonglong> reply = mProxy->syncFolders(accountId(), QStringList{sentItems.localId()});
    reply.waitForFinished();
    const qulonglong requestId = reply.isValid() ? reply.value() : 0;
    qCInfo(eas) << "Internal request" << requestId;
    return requestId;
}
