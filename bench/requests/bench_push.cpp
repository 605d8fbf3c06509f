// An always-on account against the loopback server. Idle over three
// heartbeats: the HTTP requests the engine makes (counted by a proxy of its
// own thread) and the wake-ups of the engine's thread, goal one request per
// heartbeat and nothing else. Then the time from a mail's delivery to its
// arrival in the mail store, median of ten, beside the server's own interval
// between looks for changes. Mail, events or contacts of the account that
// others change meanwhile show up as extra requests.
//
//   QT_PLUGIN_PATH=build/plugins tests/support/run-test build/bench/bench_push
//       [--user N] [--heartbeats N] [--mails N]
//
// --user picks the server's user N (EAS_USERN; alice by default).

#include "cuttingproxy.h"
#include "easaccount.h"
#include "realserver.h"
#include "realserverengine.h"
#include "request.h"
#include "requestmanager.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <functional>

namespace {
// The protocol's shortest heartbeat, which the loopback server allows.
const int kHeartbeat = 60;

int option(const QStringList &arguments, const QString &name, int fallback)
{
    const int at = arguments.indexOf(name);
    return at > 0 && at + 1 < arguments.size() ? arguments.at(at + 1).toInt() : fallback;
}

// The proxy runs on a thread of its own, so that its traffic is not counted
// as the engine's wake-ups.
class ProxyThread
{
public:
    ProxyThread(const QString &host, quint16 port)
    {
        mThread.start();
        QMetaObject::invokeMethod(
                context(), [&] { mProxy = new CuttingProxy(host, port); }, Qt::BlockingQueuedConnection);
    }
    ~ProxyThread()
    {
        QMetaObject::invokeMethod(context(), [this] { delete mProxy; }, Qt::BlockingQueuedConnection);
        mThread.quit();
        mThread.wait();
        delete mContextObject;
    }
    quint16 port() const { return mProxy->port(); }
    QStringList commands()
    {
        QStringList commands;
        QMetaObject::invokeMethod(
                context(), [&] { commands = mProxy->commands(); }, Qt::BlockingQueuedConnection);
        return commands;
    }

private:
    QObject *context()
    {
        if (!mContextObject) {
            mContextObject = new QObject;
            mContextObject->moveToThread(&mThread);
        }
        return mContextObject;
    }
    QThread mThread;
    QObject *mContextObject = nullptr;
    CuttingProxy *mProxy = nullptr;
};

QString describe(const QStringList &commands)
{
    QStringList kinds = commands;
    kinds.removeDuplicates();
    QStringList parts;
    for (const QString &kind : qAsConst(kinds))
        parts << QStringLiteral("%1 %2").arg(commands.count(kind)).arg(kind);
    return parts.isEmpty() ? QStringLiteral("none") : parts.join(QStringLiteral(", "));
}

bool waitFor(const std::function<bool()> &condition, int timeout)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeout)
            return false;
        QTest::qWait(20);
    }
    return true;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const int userNumber = option(arguments, QStringLiteral("--user"), 1);
    const int heartbeats = option(arguments, QStringLiteral("--heartbeats"), 3);
    const int mails = option(arguments, QStringLiteral("--mails"), 10);
    const QString userSuffix = userNumber == 1 ? QString() : QString::number(userNumber);

    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/.local/share")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toLocal8Bit());

    RealServer server;
    QString why;
    if (!server.load(&why)) {
        qCritical("%s", qPrintable(why));
        return 1;
    }
    Request::setTimeScale(1);
    ProxyThread proxy(QStringLiteral("127.0.0.1"), quint16(server.url().port(80)));
    RealServerEngine engine;
    if (!engine.start(server, proxy.port(), &why, userSuffix)) {
        qCritical("%s", qPrintable(why));
        return 1;
    }
    EasAccount *account = engine.account();
    account->setHeartbeatInterval(kHeartbeat);
    if (engine.sync() != 0 || !engine.chooseInbox()) {
        qCritical("the first synchronisation failed");
        return 1;
    }
    account->setAlwaysOn(true);
    const auto pings = [&proxy] { return proxy.commands().count(QStringLiteral("Ping")); };
    if (!waitFor([&] { return pings() > 0; }, 120000)) {
        qCritical("no Ping");
        return 1;
    }

    // Idle: from just after the start of one Ping over the heartbeats, a
    // little into the last Ping; one timer ends the wait, nothing polls.
    QTest::qWait(1000);
    int wakeUps = 0;
    const QMetaObject::Connection counting = QObject::connect(
            QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, [&] { ++wakeUps; });
    QSignalSpy syncs(RequestManager::instance(), &RequestManager::syncStarted);
    const int first = proxy.commands().size();
    QElapsedTimer idle;
    idle.start();
    QEventLoop loop;
    QTimer::singleShot(heartbeats * kHeartbeat * 1000 + 2000, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(counting);
    const double idleSeconds = idle.elapsed() / 1000.0;
    const QStringList idleRequests = proxy.commands().mid(first);

    printf("account:              %s\n", qPrintable(server.value(QStringLiteral("EAS_USER") + userSuffix)));
    printf("heartbeat:            %d s, %d heartbeats in %.1f s\n", kHeartbeat, heartbeats, idleSeconds);
    printf("HTTP requests idle:   %d (%s), %.2f per heartbeat (goal 1.00)\n", int(idleRequests.size()),
           qPrintable(describe(idleRequests)), double(idleRequests.size()) / heartbeats);
    printf("synchronisations:     %d (changes others made meanwhile)\n", int(syncs.size()));
    printf("engine wake-ups idle: %d, %.1f per heartbeat\n", wakeUps, double(wakeUps) / heartbeats);

    // Delivery to the store, each mail while a Ping waits.
    QList<qint64> latencies;
    QStringList subjects;
    for (int i = 0; i < mails; ++i) {
        if (!waitFor([&] { return engine.pinging(); }, 120000)) {
            qCritical("no Ping before mail %d", i + 1);
            break;
        }
        // Not at once after the Ping started: anywhere in the server's cycle.
        QTest::qWait(int(QRandomGenerator::global()->bounded(5000)));
        const QString subject = QStringLiteral("Push bench %1").arg(QRandomGenerator::global()->generate64(), 0, 16);
        subjects << subject;
        QElapsedTimer delivery;
        delivery.start();
        if (!engine.deliverMail(subject, &why)) {
            qCritical("%s", qPrintable(why));
            break;
        }
        if (!waitFor([&] { return engine.storedMails(subject) == 1; }, 60000)) {
            qCritical("mail %d did not arrive", i + 1);
            break;
        }
        latencies << delivery.elapsed();
    }
    account->setAlwaysOn(false);
    server.deleteMail({server.value(QStringLiteral("EAS_USER") + userSuffix)}, subjects, {QStringLiteral("INBOX")});
    if (latencies.isEmpty())
        return 2;
    std::sort(latencies.begin(), latencies.end());
    const double median = (latencies.at((latencies.size() - 1) / 2) + latencies.at(latencies.size() / 2)) / 2000.0;
    const double check = server.value(QStringLiteral("EAS_INTERNAL_SYNC")).toDouble();
    printf("delivery to store:    median %.2f s of %d (min %.2f s, max %.2f s)\n", median, int(latencies.size()),
           latencies.first() / 1000.0, latencies.last() / 1000.0);
    printf("server's check:       every %.0f s; median / check = %.2f\n", check, check > 0 ? median / check : 0.0);
    return idleRequests.size() == heartbeats && latencies.size() == mails ? 0 : 2;
}
