#include "pluginnetwork.h"

#include <QNetworkAccessManager>
#include <QQmlEngine>
#include <QQmlNetworkAccessManagerFactory>

QNetworkAccessManager *PluginNetwork::createManager(QObject *owner)
{
    QQmlEngine *engine = qmlEngine(owner);
    if (engine && engine->networkAccessManagerFactory()) {
        if (QNetworkAccessManager *manager = engine->networkAccessManagerFactory()->create(owner)) {
            manager->setParent(owner);
            return manager;
        }
    }
    return new QNetworkAccessManager(owner);
}

int PluginNetwork::scaled(int milliseconds)
{
    bool ok = false;
    const double scale = qEnvironmentVariable("EAS_TIME_SCALE").toDouble(&ok);
    if (!ok || scale <= 0)
        return milliseconds;
    return qMax(1, qRound(milliseconds * scale));
}

QByteArray PluginNetwork::basicAuthorization(const QString &login, const QString &password)
{
    return "Basic " + QString(login + QLatin1Char(':') + password).toUtf8().toBase64();
}
