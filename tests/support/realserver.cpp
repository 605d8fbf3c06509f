#include "realserver.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace {
QString settingsPath()
{
    const QByteArray state = qgetenv("EAS_SERVER_STATE");
    return (state.isEmpty() ? QStringLiteral("/tmp/eas-server") : QString::fromLocal8Bit(state))
            + QStringLiteral("/env");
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
