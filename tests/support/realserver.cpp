#include "realserver.h"

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QTimer>

#include <unistd.h>

namespace {
QString settingsPath()
{
    const QByteArray state = qgetenv("EAS_SERVER_STATE");
    return (state.isEmpty() ? QStringLiteral("/tmp/eas-server") : QString::fromLocal8Bit(state))
            + QStringLiteral("/env");
}

// One CardDAV request of the user's personal address book; the HTTP status,
// or 0 when no answer came.
int davRequest(const QUrl &davUrl, const QString &user, const QString &password, const QString &uid,
               const QByteArray &verb, const QByteArray &body, QString *why)
{
    QUrl url = davUrl;
    url.setPath(url.path() + QStringLiteral("/%1/Contacts/personal/%2.vcf").arg(user, uid));
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("text/vcard; charset=utf-8"));
    QNetworkAccessManager network;
    QNetworkReply *reply = network.sendCustomRequest(request, verb, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 200 || status >= 300)
        *why = QStringLiteral("%1 %2: HTTP %3 %4").arg(QString::fromLatin1(verb), url.toString()).arg(status)
                   .arg(reply->errorString());
    delete reply;
    return status;
}

QString scriptsDirectory()
{
    const QByteArray fromEnvironment = qgetenv("EAS_SERVER_DIR");
    return fromEnvironment.isEmpty() ? QStringLiteral(EAS_SERVER_SCRIPTS) : QString::fromLocal8Bit(fromEnvironment);
}
} // namespace

bool RealServer::load(QString *why)
{
    QFile file(settingsPath());
    if (!file.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("No ActiveSync test server: %1 is missing (run tests/server/start)")
                .arg(file.fileName());
        return false;
    }
    // Shell assignments, one a line; values may be quoted.
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        const int equals = line.indexOf(QLatin1Char('='));
        if (line.startsWith(QLatin1Char('#')) || equals <= 0)
            continue;
        QString value = line.mid(equals + 1);
        if (value.size() >= 2 && (value.startsWith(QLatin1Char('"')) || value.startsWith(QLatin1Char('\''))))
            value = value.mid(1, value.size() - 2);
        mValues.insert(line.left(equals), value);
    }
    if (!url().isValid() || url().host().isEmpty()) {
        *why = QStringLiteral("%1 names no EAS_URL").arg(file.fileName());
        return false;
    }
    return true;
}

QUrl RealServer::url() const
{
    return QUrl(value(QStringLiteral("EAS_URL")));
}

QUrl RealServer::tlsUrl() const
{
    return QUrl(value(QStringLiteral("EAS_TLS_URL")));
}

QString RealServer::caCertificatePath() const
{
    return value(QStringLiteral("EAS_CA_CERT"));
}

QString RealServer::value(const QString &name) const
{
    return mValues.value(name);
}

bool RealServer::seed(const QStringList &arguments, QString *output) const
{
    const QString script = scriptsDirectory() + QStringLiteral("/seed");
    if (!QFileInfo(script).isExecutable()) {
        *output = QStringLiteral("%1 is missing (set EAS_SERVER_DIR)").arg(script);
        return false;
    }
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (geteuid() == 0)
        process.start(script, arguments);
    else
        process.start(QStringLiteral("sudo"), QStringList{QStringLiteral("-n"),
                                                          QStringLiteral("--preserve-env=EAS_SERVER_STATE"), script}
                              + arguments);
    const bool done = process.waitForFinished(120000);
    *output = QString::fromLocal8Bit(process.readAll());
    return done && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool RealServer::putContact(const QString &user, const QString &password, const QString &uid,
                            const QByteArray &vcard, QString *why) const
{
    const int status = davRequest(QUrl(value(QStringLiteral("EAS_DAV_URL"))), user, password, uid, "PUT", vcard, why);
    return status >= 200 && status < 300;
}

bool RealServer::deleteContact(const QString &user, const QString &password, const QString &uid, QString *why) const
{
    const int status = davRequest(QUrl(value(QStringLiteral("EAS_DAV_URL"))), user, password, uid, "DELETE",
                                  QByteArray(), why);
    return status >= 200 && status < 300;
}
