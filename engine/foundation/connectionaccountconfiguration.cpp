/*
 * Works out the URL scheme from the secure connection flag and sets it through that flag, so no
 * scheme is stored by itself.
 */
#include "connectionaccountconfiguration.h"

#include "debugtools.h"

QString ConnectionAccountConfiguration::scheme() const
{
    return secureConnection() ? QStringLiteral("https") : QStringLiteral("http");
}

void ConnectionAccountConfiguration::setScheme(const QString &scheme)
{
    // The match is case-sensitive: "HTTPS" is logged as unexpected and leaves the setting as it
    // was.
    if (scheme == QLatin1String("http"))
        setSecureConnection(false);
    else if (scheme == QLatin1String("https"))
        setSecureConnection(true);
    else
        qCCritical(eas) << "unexpected scheme" << scheme;
}

QString ConnectionAccountConfiguration::serverPath() const
{
    return QStringLiteral("/Microsoft-Server-ActiveSync");
}
