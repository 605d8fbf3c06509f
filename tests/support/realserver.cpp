#include "realserver.h"

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>

namespace {
QString settingsPath()
{
    const QByteArray state = qgetenv("EAS_SERVER_STATE");
    return (state.isEmpty() ? QStringLiteral("/tmp/eas-server") : QString::fromLocal8Bit(state))
            + QStringLiteral("/env");
}

// One DAV request of a path below the user's folder; the HTTP status, or 0
// when no answer came. The reply's body goes to replyBody when given.
int davCall(const QUrl &davUrl, const QString &user, const QString &password, const QString &path,
            const QByteArray &verb, const QByteArray &body, const QByteArray &contentType, QString *why,
            QByteArray *replyBody = nullptr, const QByteArray &depth = QByteArray())
{
    QUrl url = davUrl;
    url.setPath(url.path() + QStringLiteral("/%1/%2").arg(user, path));
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64());
    request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    if (!depth.isEmpty())
        request.setRawHeader("Depth", depth);
    QNetworkAccessManager network;
    QNetworkReply *reply = network.sendCustomRequest(request, verb, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (replyBody)
        *replyBody = reply->readAll();
    if (status < 200 || status >= 300)
        *why = QStringLiteral("%1 %2: HTTP %3 %4").arg(QString::fromLatin1(verb), url.toString()).arg(status)
                   .arg(reply->errorString());
    delete reply;
    return status;
}

// One CardDAV request of a contact of the user's personal address book.
int davRequest(const QUrl &davUrl, const QString &user, const QString &password, const QString &uid,
               const QByteArray &verb, const QByteArray &body, QString *why)
{
    return davCall(davUrl, user, password, QStringLiteral("Contacts/personal/%1.vcf").arg(uid), verb, body,
                   QByteArrayLiteral("text/vcard; charset=utf-8"), why);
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
        *why = QStringLiteral("No ActiveSync test server: %1 is missing (run shared/eas-server/start)")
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
    process.start(script, arguments);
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

bool RealServer::davItems(const QString &user, const QString &password, const QString &collection,
                          QStringList *names, QString *why) const
{
    QByteArray body;
    const int status = davCall(QUrl(value(QStringLiteral("EAS_DAV_URL"))), user, password, collection + QLatin1Char('/'),
                               "PROPFIND",
                               "<?xml version=\"1.0\"?><propfind xmlns=\"DAV:\"><prop><getetag/></prop></propfind>",
                               QByteArrayLiteral("application/xml; charset=utf-8"), why, &body, "1");
    if (status != 207)
        return false;
    names->clear();
    // Every href below the collection names one item.
    const QRegularExpression href(QStringLiteral("<[^>]*href>([^<]*)</[^>]*href>"));
    auto it = href.globalMatch(QString::fromUtf8(body));
    while (it.hasNext()) {
        const QString path = QUrl::fromPercentEncoding(it.next().captured(1).toUtf8());
        const QString name = path.section(QLatin1Char('/'), -1);
        if (!name.isEmpty())
            names->append(name);
    }
    return true;
}

QByteArray RealServer::davItem(const QString &user, const QString &password, const QString &collection,
                               const QString &name) const
{
    QByteArray body;
    QString why;
    const int status = davCall(QUrl(value(QStringLiteral("EAS_DAV_URL"))), user, password,
                               collection + QLatin1Char('/') + name, "GET", QByteArray(), QByteArray(), &why, &body);
    return status == 200 ? body : QByteArray();
}
