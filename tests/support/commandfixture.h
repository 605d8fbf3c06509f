#ifndef COMMANDFIXTURE_H
#define COMMANDFIXTURE_H

// Helpers for tests of protocol commands (library eas-engine-test-support):
// accounts that talk to a given server, and the end of a command's run.

#include "enginefixture.h"
#include "fakeeasserver.h"

#include <QSignalSpy>
#include <QVariantMap>

class BaseProtocolCommand;
class EasAccount;

namespace EasTest {

// Long enough for a real server, signond and TLS handshakes.
const int CommandTimeout = 30000;

// Global settings of an account of the password provider whose server is
// host:port, over TLS when secure.
QVariantMap serverSettings(const QString &host, int port, bool secure);
// Adds a password identity of the test's signond to the settings; false
// when signond does not store it.
bool addPasswordCredentials(QVariantMap &settings, const QString &userName, const QString &password);
// Starts the engine over one account of the password provider that talks
// to host:port with these credentials, and says the device is online (no
// network but loopback is needed); null on failure.
EasAccount *startServerAccount(EngineFixture &engine, const QString &host, int port, bool secure = false,
                               const QString &userName = QStringLiteral("jo"),
                               const QString &password = QStringLiteral("s3cret"));
// An enabled account of the password provider whose server is host:port
// over HTTP, with these credentials and the messaging account the
// platform's account set-up makes beside it (sending from emailAddress, or
// from the user name when none is given; a given address is also the
// account's "connection/emailaddress"), for an engine or a daemon started
// later; 0 when any of it fails.
quint64 addServerAccount(AccountsFixture &accounts, const QString &host, int port, const QString &userName,
                         const QString &password, const QString &emailAddress = QString());
// Scripts the server's answer to one version probe: 14.1, with the commands
// Sync, FolderSync and Provision.
void expectVersions(FakeEasServer &server);
// Gives the engine a device id the server has never seen, so that a real
// server keeps no state of an earlier test for it; set before the engine
// starts, or before a daemon process is made, which inherits it.
void becomeNewDevice();
// Trusts the CA certificates of a PEM file in every later TLS connection.
bool trustCertificates(const QString &pemPath);
// Sets the daemon's logging settings as a developer reading traces would:
// every level of the engine's categories, and the content of mails, events
// and contacts shown or not; then applies them as the daemon's reconfig does.
void setContentLogged(bool on);

} // namespace EasTest

// Watches a command's finished() signals.
class FinishedSpy : public QSignalSpy
{
public:
    explicit FinishedSpy(BaseProtocolCommand *command);

    // Waits for the end of the run: true when finished() came exactly once,
    // also once the events then pending have been handled.
    bool waitForEnd(int timeout = EasTest::CommandTimeout);
    // What the last finished() said.
    bool success() const;
};

// The run ended once, failed with -2, and the server heard nothing of it.
#define EAS_VERIFY_ENDED_UNSENT(finished, command, server) \
    do { \
        QVERIFY((finished).waitForEnd()); \
        QVERIFY(!(finished).success()); \
        QCOMPARE((command).status(), -2); \
        QVERIFY((server).requests().isEmpty()); \
    } while (false)

// The engine over one account ("jo", "s3cret") whose server is a scripted
// one over HTTP. Make one per test function and check the server's problems
// before dropping it.
class ScriptedAccountFixture
{
public:
    // Further settings of the account's global scope.
    explicit ScriptedAccountFixture(const QVariantMap &settings = QVariantMap());

    FakeEasServer &server();
    EngineFixture &engine();
    // Null when the set-up failed.
    EasAccount *account() const;

private:
    FakeEasServer mServer;
    EngineFixture mEngine;
    EasAccount *mAccount = nullptr;
};

#endif // COMMANDFIXTURE_H
