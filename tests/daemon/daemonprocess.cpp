#include "daemonprocess.h"

#include "exchangeactivesync.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QSignalSpy>

DaemonProcess::DaemonProcess(int accountsCheckInterval)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("EAS_NETWORK_ONLINE"), QStringLiteral("1"));
    environment.insert(QStringLiteral("EAS_ACCOUNTS_CHECK_INTERVAL"), QString::number(accountsCheckInterval));
    mProcess.setProcessEnvironment(environment);
}

DaemonProcess::~DaemonProcess()
{
    if (isRunning())
        kill();
}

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
    QDBusServiceWatcher watcher(name, QDBusConnection::sessionBus(), QDBusServiceWatcher::WatchForRegistration);
    QSignalSpy registered(&watcher, &QDBusServiceWatcher::serviceRegistered);
    launch(arguments);
    if (!mProcess.waitForStarted(10000))
        return false;
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(name) || registered.wait(20000);
}

int DaemonProcess::waitForExit(int timeout)
{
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

QString DaemonProcess::errorOutput()
{
    mErrors += QString::fromLocal8Bit(mProcess.readAllStandardError());
    return mErrors;
}
