/*
 * Runs the daemon as a child process, collects its output and searches it for credentials. The
 * texts to search for and the lines found are static, shared by all instances in the test program.
 * The search happens in the destructor, so secrets must be added before that, and takeLeaks() has
 * a daemon's lines only once its object is destroyed.
 */
#include "daemonprocess.h"

#include "exchangeactivesync.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QRegularExpression>
#include <QSignalSpy>

namespace {
QByteArrayList &secrets()
{
    static QByteArrayList texts;
    return texts;
}

QStringList &leaks()
{
    static QStringList found;
    return found;
}
} // namespace

DaemonProcess::DaemonProcess(int accountsCheckInterval)
{
    mProcess.setProcessChannelMode(QProcess::MergedChannels);
    // The test's environment is copied here: variables the test sets after this point do not reach
    // the daemon except through setEnvironment().
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("EAS_NETWORK_ONLINE"), QStringLiteral("1"));
    environment.insert(QStringLiteral("EAS_ACCOUNTS_CHECK_INTERVAL"), QString::number(accountsCheckInterval));
    mProcess.setProcessEnvironment(environment);
}

DaemonProcess::~DaemonProcess()
{
    // The process is ended first, so that the search covers all its output.
    if (isRunning())
        kill();
    scanForSecrets();
}

// Takes effect at the next start; a running process keeps the environment it was started with.
void DaemonProcess::setEnvironment(const QString &name, const QString &value)
{
    QProcessEnvironment environment = mProcess.processEnvironment();
    environment.insert(name, value);
    mProcess.setProcessEnvironment(environment);
}

void DaemonProcess::launch(const QStringList &arguments)
{
    mProcess.start(QStringLiteral(EAS_DAEMON_PATH), arguments);
}

bool DaemonProcess::start(const QStringList &arguments)
{
    const QString name = ExchangeActiveSync::EAS_DBUS_SERVICE_NAME;
    // The watcher exists before the launch so that no registration is missed. The name is also
    // asked for directly, because the spy waits for a new signal and would time out if the name
    // was already there.
    QDBusServiceWatcher watcher(name, QDBusConnection::sessionBus(), QDBusServiceWatcher::WatchForRegistration);
    QSignalSpy registered(&watcher, &QDBusServiceWatcher::serviceRegistered);
    launch(arguments);
    if (!mProcess.waitForStarted(10000))
        return false;
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(name) || registered.wait(20000);
}

int DaemonProcess::waitForExit(int timeout)
{
    // After a timeout the process is still running, and ending it is left to the caller.
    if (isRunning() && !mProcess.waitForFinished(timeout))
        return -1;
    return mProcess.exitStatus() == QProcess::NormalExit ? mProcess.exitCode() : -1;
}

void DaemonProcess::kill()
{
    mProcess.kill();
    mProcess.waitForFinished(5000);
}

bool DaemonProcess::isRunning() const
{
    return mProcess.state() != QProcess::NotRunning;
}

qint64 DaemonProcess::processId() const
{
    return mProcess.processId();
}

QString DaemonProcess::errorOutput()
{
    // readAll() empties the process's buffer, so the text is added up here and each call returns
    // the whole output so far.
    mErrors += QString::fromLocal8Bit(mProcess.readAll());
    return mErrors;
}

void DaemonProcess::addSecret(const QString &userName, const QString &password)
{
    const QByteArray basic = (userName + QLatin1Char(':') + password).toUtf8().toBase64();
    for (const QByteArray &text : {password.toUtf8(), basic}) {
        if (!secrets().contains(text))
            secrets().append(text);
    }
}

QStringList DaemonProcess::takeLeaks()
{
    QStringList found;
    found.swap(leaks());
    return found;
}

void DaemonProcess::scanForSecrets()
{
    // The header by its name, and credentials of either scheme by their form.
    static const QRegularExpression header(QStringLiteral("Authorization|(Basic|Bearer) [A-Za-z0-9+/=._~-]{8,}"));
    const QString output = errorOutput();
    for (const QString &line : output.split(QLatin1Char('\n'))) {
        QString shown = line;
        bool leaked = false;
        for (const QByteArray &text : qAsConst(secrets())) {
            const QString secret = QString::fromUtf8(text);
            if (shown.contains(secret)) {
                shown.replace(secret, QStringLiteral("<secret>"));
                leaked = true;
            }
        }
        // The original line is tested, as masking a secret may have broken up the form the pattern
        // looks for. The masked line is what gets stored, so the report does not repeat the
        // secret.
        if (leaked || line.contains(header))
            leaks().append(shown.replace(header, QStringLiteral("<credentials>")));
    }
}
