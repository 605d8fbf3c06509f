#ifndef VERSIONNEGOTIATOR_H
#define VERSIONNEGOTIATOR_H

#include "easaccount.h"

#include <QList>
#include <QObject>
#include <QStringList>

class BaseProtocolCommand;
class FolderSyncCustomCommand;
class OptionsCommand;

// Finds the protocol versions and commands the account's server offers: an
// OPTIONS probe, else the versions and commands cached in the account from an
// earlier negotiation, else a FolderSync probe at 12.0. Without any command
// list the built-in one is assumed. Only an answer that names a known version
// replaces the cached versions, and only a non-empty command list the cached
// commands. The request chooses the version and stores it in the account.
class VersionNegotiator : public QObject
{
    Q_OBJECT
public:
    VersionNegotiator(unsigned long long accountId, QObject *parent);

    void start();
    // Ends the negotiation at once with finished(false) and status 10005,
    // without falling back to another probe.
    void stop();

    // The status of the last probe command.
    int status() const;
    // The known versions found, in the order the server listed them.
    QList<EasAccount::ProtocolVersion> versions() const;
    QStringList supportedCommands() const;

    // Used when neither the server nor the cache names any command.
    static QStringList builtInCommands();

signals:
    void finished(bool success);

private slots:
    void onOptionsReady(bool success);
    void folderSyncReady(bool success);

private:
    EasAccount *account() const;
    // Takes the ended probe's status and lets it go; false when the
    // negotiation does not go on with it.
    bool probeEnded(BaseProtocolCommand *command, const char *name, bool success);
    // The known versions of the text, its items trimmed; when some are known
    // and store is true, the trimmed items become the cached versions.
    void updateSupportedVersions(const QString &versions, bool store);
    // Non-empty: the commands, also cached. Empty: the cached commands, else
    // the built-in list, neither written back.
    void syncSupportedCommands(const QStringList &commands);
    void useCachedCommands();
    void startFolderSyncProbe();

    quint64 mAccountId;
    int mStatus = 0;
    QList<EasAccount::ProtocolVersion> mVersions;
    QStringList mSupportedCommands;
    OptionsCommand *mOptionsCommand = nullptr;
    FolderSyncCustomCommand *mFolderSyncCommand = nullptr;
    bool mStopped = false;
};

#endif // VERSIONNEGOTIATOR_H
