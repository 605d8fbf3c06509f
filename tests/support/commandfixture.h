#ifndef COMMANDFIXTURE_H
#define COMMANDFIXTURE_H

// Helpers for tests of protocol commands (library eas-engine-test-support):
// accounts that talk to a given server, and the end of a command's run.

#include <QSignalSpy>
#include <QVariantMap>

class BaseProtocolCommand;

namespace EasTest {

// Long enough for a real server, signond and TLS handshakes.
const int CommandTimeout = 30000;

// Global settings of an account of the password provider whose server is
// host:port, over TLS when secure.
QVariantMap serverSettings(const QString &host, int port, bool secure);
// Adds a password identity of the test's signond to the settings; false
// when signond does not store it.
bool addPasswordCredentials(QVariantMap &settings, const QString &userName, const QString &password);
// Trusts the CA certificates of a PEM file in every later TLS connection.
bool trustCertificates(const QString &pemPath);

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

#endif // COMMANDFIXTURE_H
