/*
 * Runs a chain of probes, one at a time, to learn what the server offers. start() sends the
 * OPTIONS probe, whose end reaches onOptionsReady(); that slot finishes from the reply or the
 * cache, or starts the FolderSync probe that ends in folderSyncReady(). Both slots pass the ended
 * command through probeEnded(), which also handles a stop. The result is kept in mVersions and
 * mSupportedCommands.
 */
#include "versionnegotiator.h"

#include "debugtools.h"
#include "foldersynccustomcommand.h"
#include "optionscommand.h"
#include "protocolutils.h"
#include "request.h"

namespace {
// Trimmed, without empty items.
QStringList cleaned(const QStringList &items)
{
    QStringList result;
    for (const QString &item : items) {
        const QString trimmed = item.trimmed();
        if (!trimmed.isEmpty())
            result.append(trimmed);
    }
    return result;
}
} // namespace

VersionNegotiator::VersionNegotiator(unsigned long long accountId, QObject *parent)
    : QObject(parent)
    , mAccountId(accountId)
{
}

QStringList VersionNegotiator::builtInCommands()
{
    QStringList commands;
    for (const char *name : {ProtocolUtils::CommandItemOperations, ProtocolUtils::CommandSync,
                             ProtocolUtils::CommandFolderCreate, ProtocolUtils::CommandFolderDelete,
                             ProtocolUtils::CommandFolderSync, ProtocolUtils::CommandFolderUpdate,
                             ProtocolUtils::CommandGetAttachment, ProtocolUtils::CommandMoveItems,
                             ProtocolUtils::CommandSendMail, ProtocolUtils::CommandMeetingResponse,
                             ProtocolUtils::CommandSmartReply, ProtocolUtils::CommandSmartForward,
                             ProtocolUtils::CommandProvision, ProtocolUtils::CommandPing,
                             ProtocolUtils::CommandSearch})
        commands.append(QString::fromLatin1(name));
    return commands;
}

// 0 until a first probe has ended. start() does not reset it, so a second run shows the old status
// until its own probe ends.
int VersionNegotiator::status() const
{
    return mStatus;
}

QList<EasAccount::ProtocolVersion> VersionNegotiator::versions() const
{
    return mVersions;
}

QStringList VersionNegotiator::supportedCommands() const
{
    return mSupportedCommands;
}

// Looks the account up on each call instead of keeping a pointer, so callers check for null.
EasAccount *VersionNegotiator::account() const
{
    return EasAccount::find(mAccountId);
}

void VersionNegotiator::start()
{
    if (mOptionsCommand || mFolderSyncCommand) {
        qCWarning(eas) << "Version negotiator started while running";
        return;
    }
    qCInfo(eas) << "Starting version negotiation";
    mStopped = false;
    // The member is set before start(), so a finished signal raised inside start() still finds its
    // command in the slot.
    mOptionsCommand = new OptionsCommand(mAccountId, this);
    connect(mOptionsCommand, &OptionsCommand::finished, this, &VersionNegotiator::onOptionsReady);
    mOptionsCommand->start();
}

void VersionNegotiator::stop()
{
    // Set before the probes are stopped, because their slots run inside the stop() calls below and
    // read the flag in probeEnded(). With no probe running, no finished signal follows.
    mStopped = true;
    // Each stopped probe reports finished(false) before its stop() returns.
    if (mOptionsCommand)
        mOptionsCommand->stop();
    if (mFolderSyncCommand)
        mFolderSyncCommand->stop();
}

bool VersionNegotiator::probeEnded(BaseProtocolCommand *command, const char *name, bool success)
{
    if (!command)
        return false;
    // Deletion is deferred: this runs inside the command's own signal, and the slots still read
    // versions and commands from it afterwards.
    command->deleteLater();
    mStatus = command->status();
    qCInfo(eas) << "version negotiation with" << name << "finished, success:" << success;
    if (!mStopped)
        return true;
    emit finished(false);
    return false;
}

void VersionNegotiator::onOptionsReady(bool success)
{
    // Clearing the member first lets a handler of finished() call start() again without being
    // refused as still running.
    OptionsCommand *command = mOptionsCommand;
    mOptionsCommand = nullptr;
    if (!probeEnded(command, "OPTIONS", success))
        return;
    // Every further probe would be one more failed login.
    if (mStatus == BaseProtocolCommand::NetworkErrorBase + QNetworkReply::AuthenticationRequiredError) {
        qCWarning(eas) << "The server refused the credentials, version negotiation ends";
        emit finished(false);
        return;
    }

    if (success) {
        // Commands are taken even if the reply has no known version. They then stay while the
        // versions come from the cache, so the cached commands below are loaded for a failed probe
        // alone.
        syncSupportedCommands(command->supportedCommands());
        updateSupportedVersions(command->versions(), true);
        if (!mVersions.isEmpty()) {
            emit finished(true);
            return;
        }
        qCWarning(eas) << "OPTIONS named no known protocol version";
    }

    EasAccount *easAccount = account();
    // The cached list is joined with commas to pass through the same parser as a reply. A missing
    // account gives an empty string, hence no versions, and leads to the FolderSync probe.
    updateSupportedVersions(easAccount ? easAccount->lastKnownVersions().join(QLatin1Char(',')) : QString(), false);
    if (mVersions.isEmpty()) {
        qCWarning(eas) << "For last resort on version negotiation trying custom folder sync";
        startFolderSyncProbe();
        return;
    }
    qCInfo(eas) << "Using cached version data";
    if (!success)
        useCachedCommands();
    emit finished(true);
}

void VersionNegotiator::startFolderSyncProbe()
{
    mFolderSyncCommand = new FolderSyncCustomCommand(mAccountId, EasAccount::ProtocolVersion12_0, this);
    connect(mFolderSyncCommand, &FolderSyncCustomCommand::finished, this, &VersionNegotiator::folderSyncReady);
    mFolderSyncCommand->start();
}

void VersionNegotiator::folderSyncReady(bool success)
{
    FolderSyncCustomCommand *command = mFolderSyncCommand;
    mFolderSyncCommand = nullptr;
    if (!probeEnded(command, "FolderSync", success))
        return;
    if (success) {
        updateSupportedVersions(command->versions(), true);
        if (cleaned(command->supportedCommands()).isEmpty())
            qCWarning(eas) << "FolderSync didn't return supported commands, guessing them.";
        syncSupportedCommands(command->supportedCommands());
        qCInfo(eas) << "Supported versions:" << mVersions << "Supported commands:" << mSupportedCommands;
    }
    emit finished(success);
}

// For example "12.0, 12.0," splits into three items, and cleaned() drops the empty one. mVersions
// then holds 12.0 once, while the cache gets both items, as it stores the list with repeats and
// unknown versions.
void VersionNegotiator::updateSupportedVersions(const QString &versions, bool store)
{
    mVersions.clear();
    const QStringList items = cleaned(versions.split(QLatin1Char(',')));
    for (const QString &item : items) {
        const EasAccount::ProtocolVersion version = EasAccount::toProtocolVersion(item.toLatin1());
        if (version != EasAccount::ProtocolVersionUndefined && !mVersions.contains(version))
            mVersions.append(version);
    }
    // A reply without a usable version keeps the last good cache.
    if (store && !mVersions.isEmpty()) {
        if (EasAccount *easAccount = account())
            easAccount->setLastKnownVersions(items);
    }
}

void VersionNegotiator::syncSupportedCommands(const QStringList &commands)
{
    const QStringList named = cleaned(commands);
    if (named.isEmpty()) {
        useCachedCommands();
        return;
    }
    mSupportedCommands = named;
    if (EasAccount *easAccount = account())
        easAccount->setLastKnownSupportedCommands(named);
}

void VersionNegotiator::useCachedCommands()
{
    // The cached list is cleaned again, so one of nothing but blanks counts as empty and gives the
    // built-in list.
    EasAccount *easAccount = account();
    const QStringList cached = easAccount ? cleaned(easAccount->lastKnownSupportedCommands()) : QStringList();
    if (cached.isEmpty()) {
        qCInfo(eas) << "- no supported commands cached, guessing.";
        mSupportedCommands = builtInCommands();
    } else {
        qCInfo(eas) << "Using cached supported commands" << cached;
        mSupportedCommands = cached;
    }
}
