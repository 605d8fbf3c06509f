/*
 * Sets up accounts that talk to a given or a scripted server, and judges how a protocol command's
 * run ended. The settings grow in one map, first the server's address and then the id of a signond
 * identity. startAccount() hands that map to an engine at once, while addServerAccount() stores it
 * for a process or engine started later. ScriptedAccountFixture joins a fake server to such an
 * engine, and FinishedSpy counts the finished() signals of a command.
 */
#include "commandfixture.h"

#include "baseprotocolcommand.h"
#include "debugtools.h"
#include "deviceinformation.h"
#include "enginefixture.h"
#include "signonfixture.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QSettings>
#include <QSslConfiguration>

QVariantMap EasTest::serverSettings(const QString &host, int port, bool secure)
{
    return {
        {QStringLiteral("connection/server_address"), host},
        {QStringLiteral("connection/port"), port},
        {QStringLiteral("connection/secure_connection"), secure},
    };
}

// The map is touched only once signond has given an identity other than 0, so on false the
// caller's settings are unchanged.
bool EasTest::addPasswordCredentials(QVariantMap &settings, const QString &userName, const QString &password)
{
    const quint32 identity = SignOnFixture::createPasswordIdentity(userName, password);
    if (!identity)
        return false;
    settings.insert(QStringLiteral("CredentialsId"), identity);
    settings.insert(QStringLiteral("default_credentials_username"), userName);
    return true;
}

namespace {
// Takes the settings by value, so the credentials go into a copy. They are added last and replace
// any the caller put under the same keys.
EasAccount *startAccount(EngineFixture &engine, QVariantMap settings, const QString &userName,
                         const QString &password)
{
    qputenv("EAS_NETWORK_ONLINE", "1");
    if (!EasTest::addPasswordCredentials(settings, userName, password))
        return nullptr;
    return engine.startWith(QStringLiteral("tessarileas"), settings);
}
} // namespace

EasAccount *EasTest::startServerAccount(EngineFixture &engine, const QString &host, int port, bool secure,
                                       const QString &userName, const QString &password)
{
    return startAccount(engine, serverSettings(host, port, secure), userName, password);
}

quint64 EasTest::addServerAccount(AccountsFixture &accounts, const QString &host, int port, const QString &userName,
                                  const QString &password, const QString &emailAddress)
{
    QVariantMap settings = serverSettings(host, port, false);
    if (!emailAddress.isEmpty())
        settings.insert(QStringLiteral("connection/emailaddress"), emailAddress);
    if (!addPasswordCredentials(settings, userName, password))
        return 0;
    const quint64 id = accounts.createAccount(QStringLiteral("tessarileas"), true, settings);
    // The messaging account needs the id, so it comes second. With no address given, user "jo"
    // sends from "jo".
    return id && EngineFixture::addMailAccount(id, emailAddress.isEmpty() ? userName : emailAddress) ? id : 0;
}

void EasTest::expectVersions(FakeEasServer &server)
{
    server.expectOptions()
            .replyHeader("MS-ASProtocolVersions", "14.1")
            .replyHeader("MS-ASProtocolCommands", "Sync,FolderSync,Provision");
}

void EasTest::setContentLogged(bool on)
{
    QSettings settings(QSettings::UserScope, QStringLiteral("eas-tessaril"), QString());
    settings.beginGroup(QStringLiteral("logging"));
    for (const char *category : {"Tessaril.eas", "Tessaril.easwbxml", "Tessaril.easnetwork"})
        settings.setValue(QLatin1String(category), QStringLiteral("d"));
    settings.setValue(QStringLiteral("Tessaril.logcontent"), on);
    settings.endGroup();
    // The settings must be written out before init() applies them.
    settings.sync();
    DebugTools::init();
}

void EasTest::becomeNewDevice()
{
    qputenv("ULVO_DEVICE_MODEL", "Itest");
    // 64 random bits in hex, so two runs practically never share a device id. The refresh comes
    // after both variables are set.
    qputenv("ULVO_DEVICE_UID", QByteArray::number(QRandomGenerator::global()->generate64(), 16));
    DeviceInformation::refreshDeviceId();
}

bool EasTest::trustCertificates(const QString &pemPath)
{
    // Starts from the present default, so certificates added earlier stay trusted. If nothing can
    // be added from the file, the default is left as it was.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    if (!configuration.addCaCertificates(pemPath))
        return false;
    QSslConfiguration::setDefaultConfiguration(configuration);
    return true;
}

FinishedSpy::FinishedSpy(BaseProtocolCommand *command)
    : QSignalSpy(command, &BaseProtocolCommand::finished)
{
}

bool FinishedSpy::waitForEnd(int timeout)
{
    // finished() may already have come during start(); wait() would then sit out the timeout
    // waiting for another one.
    if (isEmpty() && !wait(timeout))
        return false;
    // A second finished() of the same run would come from what is pending now.
    QCoreApplication::processEvents();
    // Further rounds give work that was posted while handling the first one its turn before the
    // signals are counted.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    return count() == 1;
}

bool FinishedSpy::success() const
{
    // False also when no finished() has come, so it cannot tell a failed run from one that has not
    // ended.
    return !isEmpty() && last().first().toBool();
}

ScriptedAccountFixture::ScriptedAccountFixture(const QVariantMap &settings)
{
    if (!mServer.isListening())
        return;
    QVariantMap all = EasTest::serverSettings(mServer.host(), mServer.port(), false);
    // The caller's settings go in second and replace the server's under the same key, so a test
    // can override even the port.
    for (auto it = settings.begin(); it != settings.end(); ++it)
        all.insert(it.key(), it.value());
    // The engine is declared after the server and so is destroyed first: the server outlives the
    // engine that talks to it.
    mAccount = startAccount(mEngine, all, QStringLiteral("jo"), QStringLiteral("s3cret"));
}

FakeEasServer &ScriptedAccountFixture::server()
{
    return mServer;
}

EngineFixture &ScriptedAccountFixture::engine()
{
    return mEngine;
}

EasAccount *ScriptedAccountFixture::account() const
{
    return mAccount;
}
