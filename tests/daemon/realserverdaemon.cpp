/*
 * Sets up one account on a real server and runs the daemon for it. start() picks the user,
 * registers the passwords to look for, creates the account and ends in restart(), which launches
 * the process and then attaches to its service. restart() can be called again, since the account
 * outlives the process. stop() takes everything down and fails the test if the daemon wrote a
 * secret.
 */
#include "realserverdaemon.h"

#include "accountsfixture.h"
#include "commandfixture.h"
#include "daemonprocess.h"
#include "easdbusinterfaceproxy.h"
#include "exchangeactivesync.h"
#include "localstores.h"
#include "servicesignals.h"

#include <QtTest>
#include <qmailstore.h>

RealServerDaemon::RealServerDaemon() = default;

RealServerDaemon::~RealServerDaemon() = default;

bool RealServerDaemon::start(const RealServer &server, const QString &userNumber, QString *why,
                             const Options &options)
{
    mUser = server.user(userNumber);
    if (mUser.name.isEmpty()) {
        *why = QStringLiteral("no user %1 in the server's settings").arg(userNumber);
        return false;
    }
    // Users are numbered from 1 without a gap, and the first empty name ends the loop. The chosen
    // user is added separately, in case their number lies outside that row; addSecret() ignores
    // repeats.
    for (int number = 1;; ++number) {
        const RealServer::User other = server.user(QString::number(number));
        if (other.name.isEmpty())
            break;
        DaemonProcess::addSecret(other.name, other.password);
    }
    DaemonProcess::addSecret(mUser.name, mUser.password);
    // The daemon inherits the device id.
    EasTest::becomeNewDevice();
    mAccounts.reset(new AccountsFixture);
    if (!mAccounts->isValid()) {
        *why = QStringLiteral("no accounts database");
        return false;
    }
    // A port in the options sends the daemon to that port on this machine. Otherwise the server's
    // own address is used, with port 80 when its URL names none.
    const QString host = options.port ? QStringLiteral("127.0.0.1") : server.url().host();
    const int port = options.port ? options.port : server.url().port(80);
    mAccountId = EasTest::addServerAccount(*mAccounts, host, port, mUser.name, mUser.password,
                                           options.withAddress ? mUser.address : QString());
    if (!mAccountId) {
        *why = QStringLiteral("the account, its identity or its messaging account cannot be made");
        return false;
    }
    // Settings are written before restart() below, so the daemon finds them from its first moment.
    if (!options.mailSettings.isEmpty())
        mAccounts->setValues(mAccountId, ExchangeActiveSync::emailServiceName(QStringLiteral("tessarileas")),
                             options.mailSettings);
    if (!options.contactsSettings.isEmpty())
        mAccounts->setValues(mAccountId, ExchangeActiveSync::contactsServiceName(QStringLiteral("tessarileas")),
                             options.contactsSettings);
    return restart(why, options.timeScale);
}

bool RealServerDaemon::start(const RealServer &server, const QString &userNumber, QString *why)
{
    return start(server, userNumber, why, Options());
}

bool RealServerDaemon::restart(QString *why, const QString &timeScale, const QStringList &environment)
{
    // The signals belong to the old daemon, so they go first. Replacing the process object then
    // kills the old daemon if it still runs, before the new one needs the same service name.
    mService.reset();
    mProcess.reset(new DaemonProcess);
    if (!timeScale.isEmpty())
        mProcess->setEnvironment(QStringLiteral("EAS_TIME_SCALE"), timeScale);
    // Split at the first equals sign only: "NAME=a=b" sets NAME to "a=b".
    for (const QString &variable : environment)
        mProcess->setEnvironment(variable.section(QLatin1Char('='), 0, 0), variable.section(QLatin1Char('='), 1));
    if (!mProcess->start()) {
        *why = QStringLiteral("the daemon does not start: ") + mProcess->errorOutput().right(3000);
        return false;
    }
    mService.reset(new ServiceSignals);
    if (!mService->isValid()) {
        *why = QStringLiteral("the daemon's service is not on the bus");
        return false;
    }
    return true;
}

// Asks the daemon over the bus to quit and returns its exit status, or -1 when there is no
// process, it crashed or it did not end in time. In the last case it is killed, and the result
// stays -1.
int RealServerDaemon::quit()
{
    if (!mProcess)
        return -1;
    if (mService && mProcess->isRunning()) {
        QDBusPendingReply<> quit = mService->proxy()->quit();
        quit.waitForFinished();
    }
    const int status = mProcess->waitForExit();
    if (mProcess->isRunning())
        mProcess->kill();
    return status;
}

void RealServerDaemon::stop()
{
    // quit() stands first in the condition so that it runs even when the test has already failed.
    // The end of the log is shown for a bad exit status or a failed test.
    if (mProcess && (quit() != 0 || QTest::currentTestFailed()))
        qWarning().noquote() << "The daemon's log:\n" << mProcess->errorOutput().right(20000);
    mService.reset();
    // Killed when still running; what it wrote is read for secrets.
    mProcess.reset();
    mAccounts.reset();
    mAccountId = 0;
    // Must come after the process object is gone, as its destructor does the search. QVERIFY2
    // returns from the function on failure, so the clean-up is done before it.
    const QStringList leaks = DaemonProcess::takeLeaks();
    QVERIFY2(leaks.isEmpty(), qPrintable(leaks.join(QLatin1Char('\n'))));
}

// Returns the account's first folder with this display name, or an invalid id when there is none.
QMailFolderId RealServerDaemon::mailFolder(quint64 account, const QString &name)
{
    QMailStore *store = QMailStore::instance();
    for (const QMailFolderId &id : store->queryFolders(QMailFolderKey::parentAccountId(QMailAccountId(account)))) {
        if (QMailFolder(id).displayName() == name)
            return id;
    }
    return QMailFolderId();
}

// Makes the named folder the only one in the list to synchronise. Without such a folder it returns
// false and leaves the setting alone.
bool RealServerDaemon::chooseMailFolder(quint64 account, const QString &name)
{
    const QMailFolderId id = mailFolder(account, name);
    return id.isValid() && LocalStores::setFoldersToSync(account, {id});
}

const RealServer::User &RealServerDaemon::user() const
{
    return mUser;
}

AccountsFixture *RealServerDaemon::accounts() const
{
    return mAccounts.data();
}

quint64 RealServerDaemon::accountId() const
{
    return mAccountId;
}

DaemonProcess *RealServerDaemon::process() const
{
    return mProcess.data();
}

ServiceSignals *RealServerDaemon::service() const
{
    return mService.data();
}

// Null before the service is attached and after stop(). A restart makes a new one, so the pointer
// should not be kept across it.
EasDBusInterfaceProxy *RealServerDaemon::proxy() const
{
    return mService ? mService->proxy() : nullptr;
}
