#include "commandfixture.h"

#include "baseprotocolcommand.h"
#include "signonfixture.h"

#include <QCoreApplication>
#include <QSslConfiguration>

QVariantMap EasTest::serverSettings(const QString &host, int port, bool secure)
{
    return {
        {QStringLiteral("connection/server_address"), host},
        {QStringLiteral("connection/port"), port},
        {QStringLiteral("connection/secure_connection"), secure},
    };
}

bool EasTest::addPasswordCredentials(QVariantMap &settings, const QString &userName, const QString &password)
{
    const quint32 identity = SignOnFixture::createPasswordIdentity(userName, password);
    if (!identity)
        return false;
    settings.insert(QStringLiteral("CredentialsId"), identity);
    settings.insert(QStringLiteral("default_credentials_username"), userName);
    return true;
}

bool EasTest::trustCertificates(const QString &pemPath)
{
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
    if (isEmpty() && !wait(timeout))
        return false;
    // A second finished() of the same run would come from what is pending now.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    return count() == 1;
}

bool FinishedSpy::success() const
{
    return !isEmpty() && last().first().toBool();
}
