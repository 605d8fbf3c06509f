/*
 * Reads or writes out-of-office settings through one command. startRequest() makes the command,
 * giving it mState only for a set; onCommandFinished() turns the outcome into the request's status
 * and, for a successful get, stores the answer in mState before completion is reported. The caller
 * therefore sets the state before a set starts and reads it after a get has ended.
 */
#include "oofrequest.h"

#include "debugtools.h"
#include "eas.h"
#include "oofcommand.h"
#include "protocolutils.h"

OofRequest::OofRequest(quint64 accountId, quint64 requestId, Action action, QObject *parent)
    : Request(accountId, requestId, parent)
    , mAction(action)
{
}

void OofRequest::setOofState(const EasOofContainer &state)
{
    mState = state;
}

EasOofContainer OofRequest::getOofState() const
{
    return mState;
}

QString OofRequest::commandName() const
{
    return QLatin1String(ProtocolUtils::CommandSettings);
}

void OofRequest::startRequest()
{
    // A command left from an earlier run goes first, so only one command reports to this request.
    dropCommand(mCommand);
    mCommand = new OofCommand(accountId(), mAction, this);
    if (mAction == Set)
        mCommand->setOofState(mState);
    connect(mCommand.data(), &OofCommand::finished, this, &OofRequest::onCommandFinished, Qt::DirectConnection);
    mCommand->start();
}

void OofRequest::cancelRequest()
{
    if (mCommand)
        mCommand->stop();
}

void OofRequest::onCommandFinished(bool success)
{
    // The server may order provisioning, or a wipe, in any answer.
    if (provisioningTookOver(mCommand))
        return;
    // mCommand is a QPointer and turns null when the command is deleted elsewhere; the request
    // must still end, so it is reported as failed.
    if (!mCommand) {
        qCCritical(eas) << "Command is null";
        setStatus(RequestStatusFailed);
        reportRequestCompleted();
        return;
    }
    const int commandStatus = mCommand->status();
    qCDebug(eas) << "request" << id() << "finished" << (success ? "true" : "false") << "status" << commandStatus;
    // A run without a status answered nothing: no reply, or one that says
    // neither yes nor no. Success would publish settings never read.
    setStatus(commandStatus == Eas::SettingsStatusUndefined ? int(RequestStatusFailed) : commandStatus);
    qCDebug(eas) << " mCommand->status():" << status();
    if (success) {
        switch (commandStatus) {
        case Eas::SettingsStatusSuccess:
            // The server's 1 means success but the request's is 0, so the status set above is
            // replaced.
            setStatus(RequestStatusSuccess);
            processResponse();
            break;
        case Eas::SettingsStatusUndefined:
            qCWarning(eas) << "Settings reply without a status";
            break;
        case Eas::SettingsStatusProtocolError:
            qCWarning(eas) << "Protocol Error";
            break;
        case Eas::SettingsStatusAccessDenied:
            qCWarning(eas) << "Access Denied";
            break;
        case Eas::SettingsStatusServerUnavailible:
            qCWarning(eas) << "Server Unavailable";
            break;
        case Eas::SettingsStatusInvalidArguments:
            qCWarning(eas) << "Invalid Arguments";
            break;
        case Eas::SettingsStatusConflictingArguments:
            qCWarning(eas) << "Conflicting Arguments";
            break;
        case Eas::SettingsStatusDeniedByPolicy:
            qCWarning(eas) << "Denied By Policy";
            break;
        default:
            qCWarning(eas) << " unhandled error with status:" << commandStatus;
            break;
        }
    }
    // Errors end the request too, with the status set above; the account's next request waits for
    // this signal.
    reportRequestCompleted();
}

void OofRequest::processResponse()
{
    // A set keeps the state it was given.
    if (mAction == Get)
        mState = mCommand->getOofState();
}

void OofRequest::retrySend()
{
    resendCommand(mCommand);
}
