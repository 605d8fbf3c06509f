#include "requestfixture.h"

#include "foldersynccommand.h"
#include "protocolutils.h"
#include "wbxmlfixtures.h"

#include <QTest>

namespace {
const int kServiceUnavailable = BaseProtocolCommand::NetworkErrorBase + QNetworkReply::ServiceUnavailableError;
const int kStopped = BaseProtocolCommand::NetworkErrorBase + QNetworkReply::OperationCanceledError;
// Long enough for a stray second end to show.
const int kLingerMs = 50;

QByteArray statusReply(const char *element, const char *xmlNamespace, int status)
{
    return EasTest::xmlToWbxml(QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                          "<!DOCTYPE ActiveSync PUBLIC \"-//MICROSOFT//DTD ActiveSync//EN\" "
                                          "\"http://www.microsoft.com/\">\n<")
                               + element + " xmlns=\"" + xmlNamespace + "\"><Status>" + QByteArray::number(status)
                               + "</Status></" + element + ">");
}
} // namespace

QByteArray EasTest::folderSyncStatusReply(int status)
{
    return statusReply("FolderSync", "FolderHierarchy:", status);
}

QByteArray EasTest::provisionStatusReply(int status)
{
    return statusReply("Provision", "Provision:", status);
}

SingleCommandRequest::SingleCommandRequest(quint64 accountId, const QString &commandName)
    : Request(accountId, 7)
    , mCommandName(commandName)
{
}

void SingleCommandRequest::armResendTimer()
{
    startResendTimer();
}

QString SingleCommandRequest::commandName() const
{
    return mCommandName;
}

void SingleCommandRequest::startRequest()
{
    mResends = 0;
    send();
}

void SingleCommandRequest::retrySend()
{
    if (mResends >= ProtocolUtils::CommandMaxRetriesCount) {
        reportRequestCompleted();
        return;
    }
    ++mResends;
    send();
}

void SingleCommandRequest::cancelRequest()
{
    if (mCommand)
        mCommand->stop();
}

void SingleCommandRequest::send()
{
    if (mCommand) {
        disconnect(mCommand.data(), nullptr, this, nullptr);
        mCommand->deleteLater();
    }
    mCommand = new FolderSyncCommand(accountId(), this);
    mCommand->setSyncKey(QStringLiteral("0"));
    connect(mCommand.data(), &FolderSyncCommand::finished, this, &SingleCommandRequest::onCommandFinished);
    mCommand->start();
}

void SingleCommandRequest::onCommandFinished(bool success)
{
    FolderSyncCommand *command = mCommand.data();
    const int commandStatus = command->status();
    if (checkProvisionStatus(command)) {
        mCommand.clear();
        command->deleteLater();
    } else {
        setStatus(commandStatus);
        if (success && commandStatus == 1) {
            resetTimeoutFactor();
            reportRequestCompleted();
        } else if (commandStatus == kServiceUnavailable) {
            startResendTimer();
        } else {
            if (commandStatus == kStopped)
                setStatus(RequestStatusCancelled);
            reportRequestCompleted();
        }
    }
    emit commandHandled(commandStatus);
}

CompletedSpy::CompletedSpy(Request *request)
    : QSignalSpy(request, &Request::requestCompleted)
{
}

bool CompletedSpy::waitForEnd(int timeout)
{
    if (isEmpty() && !wait(timeout))
        return false;
    QTest::qWait(kLingerMs);
    return count() == 1;
}
