/*
 * Supplies network managers, scaled intervals, error sorting, reply disposal and login headers as
 * free functions that keep no state between calls.
 */
#include "pluginnetwork.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QQmlEngine>
#include <QQmlNetworkAccessManagerFactory>

QNetworkAccessManager *PluginNetwork::createManager(QObject *owner)
{
    QQmlEngine *engine = qmlEngine(owner);
    if (engine && engine->networkAccessManagerFactory()) {
        if (QNetworkAccessManager *manager = engine->networkAccessManagerFactory()->create(owner)) {
            // A factory need not make the manager a child of the object passed to it; this makes
            // sure it goes with owner.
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
    // A scale of 0.001 turns 30000 into 30; the floor of 1 keeps tiny scales from giving 0.
    return qMax(1, qRound(milliseconds * scale));
}

bool PluginNetwork::isNetworkLevelError(int code)
{
    switch (code) {
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
        return true;
    default:
        // QNetworkReply's proxy errors fill the range from 101 to 199.
        return code >= QNetworkReply::ProxyConnectionRefusedError && code <= 199;
    }
}

void PluginNetwork::dropReply(QNetworkReply *&reply, QObject *receiver, bool abort)
{
    if (!reply)
        return;
    QNetworkReply *dropped = reply;
    reply = nullptr;
    // Must precede abort(), which emits finished() at once and would call back into receiver.
    dropped->disconnect(receiver);
    dropped->deleteLater();
    if (abort)
        dropped->abort();
}

QByteArray PluginNetwork::basicAuthorization(const QString &login, const QString &password)
{
    return "Basic " + QString(login + QLatin1Char(':') + password).toUtf8().toBase64();
}
