// The first synchronisation of a mail folder, a calendar or an address book
// of N items through the daemon program, asked over D-Bus as a client asks
// it, beside a bare client (bare-sync.sh: curl, replies thrown away) doing the
// same rounds against the same loopback server in the same run. Prints both
// wall times, their ratio, the daemon's CPU time and its peak RSS. Both times
// leave out the account's set-up: the daemon's start and its folder list from
// key "0" come before its clock starts, the bare client's first FolderSync is
// taken from its answer.
//
// Unlike bench_initialsync the items land in the device's stores: the whole
// road of the daemon process. Needs the loopback server; seeds a folder of
// its own in erin's mailbox, or a calendar or address book of its own
// (dav-collection.sh, SOGo only), deletes it at the end and, first, what
// earlier runs left. Seeds run in the benchmark's process group.
//
// With --sizes (say 250,2000,10000) it runs itself once per size and kind
// (--kinds mails,events,contacts; mails alone by default), each a daemon of
// its own so that each peak RSS is that size's, and prints for each kind the
// daemon's CPU per 1,000 items, the marginal CPU per 1,000 items from the
// smallest size and its ratio to the smallest size's figure (goal <= 1.5),
// the marginal CPU per 1,000 items between each size and the next and the
// last of those beside the first (goal <= 1.2: the cost of an item does not
// grow with the folder), the daemon's wall time beside the bare client's,
// and at each size the events' CPU beside the contacts' (goal <= 2).
//
// With --retake (events only) the daemon then loses the reply of one Sync,
// cut half-way through its body, and takes the calendar again from "0":
// the retake's CPU beside the first synchronisation's (goal <= 1.0), and the
// daemon's peak RSS after each.
//
//   tests/support/run-test build/bench/bench_daemoninitialsync
//       [--mails N | --events N [--retake] | --contacts N | --sizes N,N,... [--kinds K,K]]

#include "accountsfixture.h"
#include "commandfixture.h"
#include "cuttingproxy.h"
#include "daemonprocess.h"
#include "easaccount.h"
#include "easdatabase.h"
#include "easdbusinterfaceproxy.h"
#include "easfolderitem.h"
#include "exchangeactivesync.h"
#include "initialsyncbench.h"
#include "realserver.h"
#include "servicesignals.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QScopeGuard>
#include <QProcess>
#include <qmailstore.h>

#include <algorithm>

#include <unistd.h>

namespace {
// User and system time of a process so far, from /proc.
double cpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // The fields after the command's name, which may hold spaces.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return (fields.at(11).toLongLong() + fields.at(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

long peakRssKb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

enum Kind { Mail, Events, Contacts };
const char *const kKindNames[] = {"mails", "events", "contacts"};

// One child run per kind and size, then a table of what they printed for
// each kind and the kinds' CPU beside each other.
int runSizes(const QStringList &kinds, const QString &sizes)
{
    struct Result
    {
        int items;
        double cpu, wall, bareAnswer, rssMb, daemonAnswer;
    };
    QMap<QString, QList<Result>> results;
    for (const QString &kind : kinds) {
        for (const QString &size : sizes.split(QLatin1Char(','))) {
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            // A home, bus and stores of its own.
            child.start(QStringLiteral(EAS_BENCH_DIR "/../tests/support/run-test"),
                        {QCoreApplication::applicationFilePath(), QStringLiteral("--") + kind, size});
            const bool finished = child.waitForFinished(-1);
            const QByteArray output = child.readAllStandardOutput();
            printf("%s\n", output.constData());
            fflush(stdout);
            if (!finished || child.exitCode() != 0) {
                printf("the run of %s %s failed (exit %d)\n", qPrintable(size), qPrintable(kind), child.exitCode());
                return 1;
            }
            const int at = output.indexOf("RESULT ");
            const QList<QByteArray> fields = output.mid(at + 7).split('\n').value(0).split(' ');
            if (at < 0 || fields.size() < 6)
                return 1;
            results[kind].append({fields.at(0).toInt(), fields.at(1).toDouble(), fields.at(2).toDouble(),
                                  fields.at(3).toDouble(), fields.at(4).toDouble(), fields.at(5).toDouble()});
        }
    }
    for (const QString &kind : kinds) {
        const QList<Result> &rows = results.value(kind);
        const Result &first = rows.first();
        const double firstPerThousand = first.cpu * 1000 / first.items;
        const double wallGoal = kind == QLatin1String("mails") ? 1.1 : 1.2;
        printf("\n%s: marginal CPU per 1,000 from %d (goal <= 1.5x the %d figure), daemon wall / the server's answer "
               "time to the daemon's exchanges (goal <= %.1f), and to the bare client's\n",
               qPrintable(kind), first.items, first.items, wallGoal);
        printf("%6s | daemon wall s | its answers s | wall ratio | bare answer s | bare ratio | daemon CPU s | CPU s per "
               "1,000 | marginal per 1,000 | ratio to %d | peak RSS MB\n",
               qPrintable(kind), first.items);
        for (const Result &result : rows) {
            const double perThousand = result.cpu * 1000 / result.items;
            printf("%6d | %13.2f | %13.2f | %10.2f | %13.2f | %10.2f | %12.2f | %15.3f |", result.items, result.wall,
                   result.daemonAnswer, result.wall / result.daemonAnswer, result.bareAnswer,
                   result.wall / result.bareAnswer, result.cpu, perThousand);
            if (result.items > first.items) {
                const double marginal = (result.cpu - first.cpu) * 1000 / (result.items - first.items);
                printf(" %19.3f | %10.2f |", marginal, marginal / firstPerThousand);
            } else {
                printf(" %19s | %10s |", "", "");
            }
            printf(" %11.1f\n", result.rssMb);
        }
        // Each step's marginal cost per 1,000 items, the last beside the first.
        QList<double> steps;
        for (int i = 1; i < rows.size(); ++i) {
            steps.append((rows.at(i).cpu - rows.at(i - 1).cpu) * 1000 / (rows.at(i).items - rows.at(i - 1).items));
            printf("%s: marginal CPU per 1,000 from %d to %d: %.3f s\n", qPrintable(kind), rows.at(i - 1).items,
                   rows.at(i).items, steps.last());
        }
        if (steps.size() >= 2)
            printf("%s: marginal CPU per 1,000 from %d to %d / from %d to %d: %.2f (goal <= 1.2)\n", qPrintable(kind),
                   rows.at(rows.size() - 2).items, rows.last().items, rows.at(0).items, rows.at(1).items,
                   steps.last() / steps.first());
    }
    const QList<Result> events = results.value(QLatin1String(kKindNames[Events]));
    const QList<Result> contacts = results.value(QLatin1String(kKindNames[Contacts]));
    for (int i = 0; i < events.size() && i < contacts.size(); ++i) {
        if (events.at(i).items == contacts.at(i).items)
            printf("at %d: event CPU / contact CPU %.2f (goal <= 2 at 2,000)\n", events.at(i).items,
                   events.at(i).cpu / contacts.at(i).cpu);
    }
    return 0;
}

int fail(const char *what, const QString &detail = QString())
{
    qCritical("%s %s", what, qPrintable(detail));
    return 1;
}

// The number after the option naming the kind, or 0.
int countOption(const QStringList &arguments, Kind kind)
{
    const int option = arguments.indexOf(QStringLiteral("--") + QLatin1String(kKindNames[kind]));
    return option > 0 && option + 1 < arguments.size() ? arguments.at(option + 1).toInt() : 0;
}
} // namespace

int main(int argc, char **argv)
{
    // The daemon's contacts and calendar back-ends, as the tests have them.
    if (qEnvironmentVariableIsEmpty("QT_PLUGIN_PATH"))
        qputenv("QT_PLUGIN_PATH", EAS_PLUGIN_DIR);
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const int sizesOption = arguments.indexOf(QStringLiteral("--sizes"));
    if (sizesOption > 0 && sizesOption + 1 < arguments.size()) {
        const int kindsOption = arguments.indexOf(QStringLiteral("--kinds"));
        const QStringList kinds = kindsOption > 0 && kindsOption + 1 < arguments.size()
            ? arguments.at(kindsOption + 1).split(QLatin1Char(','))
            : QStringList{QLatin1String(kKindNames[Mail])};
        for (const QString &kind : kinds) {
            if (kind != QLatin1String(kKindNames[Mail]) && kind != QLatin1String(kKindNames[Events])
                && kind != QLatin1String(kKindNames[Contacts]))
                return fail("not a kind (mails, events, contacts):", kind);
        }
        return runSizes(kinds, arguments.at(sizesOption + 1));
    }
    Kind kind = Mail;
    int items = InitialSyncBench::mailsOption(arguments);
    for (Kind other : {Events, Contacts}) {
        if (countOption(arguments, other) > 0) {
            kind = other;
            items = countOption(arguments, other);
        }
    }
    // Ten minutes, and more for a large folder: 20,000 mails take longer.
    const int limitMs = std::max(600000, items * (kind == Mail ? 90 : 300));

    RealServer server;
    QString why;
    if (!server.load(&why))
        return fail("no loopback server:", why);
    if (kind != Mail && server.kind() != RealServer::Sogo)
        return fail("events and contacts are seeded over SOGo's own DAV and web settings, not on", server.name());
    const QString user = server.value(QStringLiteral("EAS_USER5"));
    const QString password = server.value(QStringLiteral("EAS_PASSWORD5"));
    // Calendars and address books of the run's own, which the user's other
    // devices (other tests) see only while it runs.
    const QString prefix = kind == Mail ? QStringLiteral("Tessaril-bench-") : QStringLiteral("Tessaril-daybench-");
    const QString folder = prefix + QString::fromLatin1(InitialSyncBench::newDeviceId());
    // What earlier runs left, killed before their clean-up.
    if (kind == Mail)
        server.deleteFolders(user, server.mailFolders(user, prefix));
    else
        InitialSyncBench::removeCollections(server, user, password, prefix);
    // Set up before the seed: a seed that fails half-way leaves its folder.
    const auto deleteFolder = qScopeGuard([&] {
        if (kind == Mail)
            server.deleteFolders(user, {folder});
        else
            InitialSyncBench::removeCollections(server, user, password, folder);
    });
    const bool retake = arguments.contains(QStringLiteral("--retake"));
    if (retake && kind != Events)
        return fail("--retake takes a calendar again, not", QLatin1String(kKindNames[kind]));
    QString output;
    const bool seeded = kind == Mail
        ? server.seed({QStringLiteral("--user"), user, QStringLiteral("--folder"), folder, QStringLiteral("--mails"),
                       QString::number(items), QStringLiteral("--events"), QStringLiteral("0"),
                       QStringLiteral("--tasks"), QStringLiteral("0"), QStringLiteral("--contacts"),
                       QStringLiteral("0")},
                      &output)
        : InitialSyncBench::makeCollection(server, user, password, QLatin1String(kKindNames[kind]), folder, items,
                                           &output);
    if (!seeded)
        return fail("seed failed:", output);

    // The bare client, as a device the server has never seen, before the
    // daemon and after it: the seconds the server took to answer it (its
    // own tools' time left out), the quicker of the two runs, whatever else
    // the shared server did meanwhile. Its first FolderSync, the account's
    // set-up, is left out as the daemon's is.
    const QStringList classes = {QStringLiteral("Email"), QStringLiteral("Calendar"), QStringLiteral("Contacts")};
    QString bareOutput;
    const auto bareSync = [&]() -> double {
        if (!RealServer::runProgram(QStringLiteral(EAS_BENCH_DIR "/requests/bare-sync.sh"),
                                    {server.url().toString(), user, password,
                                     QString::fromLatin1(InitialSyncBench::newDeviceId()), folder, classes.at(kind)},
                                    limitMs, &bareOutput))
            return -1;
        const int at = bareOutput.indexOf(QStringLiteral("answer="));
        const int setUp = bareOutput.indexOf(QStringLiteral("hierarchy="));
        if (at < 0 || setUp < 0)
            return -1;
        return bareOutput.mid(at + 7).section(QLatin1Char('\n'), 0, 0).toDouble()
            - bareOutput.mid(setUp + 10).section(QLatin1Char(' '), 0, 0).toDouble();
    };
    const double bareBefore = bareSync();
    if (bareBefore < 0)
        return fail("bare client failed:", bareOutput);

    // The daemon: only the service of the kind. Mail chooses the seeded
    // folder once the folders are there, as the mail app chooses it; the
    // calendar and contacts services take every folder of theirs.
    // The daemon reaches the server through a loopback proxy that times the
    // server's answers to the daemon's own exchanges.
    CuttingProxy proxyToServer(server.url().host(), quint16(server.url().port(80)));
    AccountsFixture accounts;
    const quint64 id = accounts.isValid() && proxyToServer.isListening()
        ? EasTest::addServerAccount(accounts, QStringLiteral("127.0.0.1"), proxyToServer.port(), user, password)
        : 0;
    if (!id)
        return fail("no accounts database, single sign-on or messaging account");
    const QString provider = QStringLiteral("tessarileas");
    const QStringList services = {ExchangeActiveSync::emailServiceName(provider),
                                  ExchangeActiveSync::calendarServiceName(provider),
                                  ExchangeActiveSync::contactsServiceName(provider)};
    for (int service = Mail; service <= Contacts; ++service)
        accounts.setServiceEnabled(id, services.at(service), service == kind);
    if (kind != Contacts)
        accounts.setValues(id, services.at(kind), {{QStringLiteral("sync_past_time"), 0}});

    DaemonProcess daemon;
    daemon.setEnvironment(QStringLiteral("ULVO_DEVICE_MODEL"), QStringLiteral("Bench"));
    daemon.setEnvironment(QStringLiteral("ULVO_DEVICE_UID"), QString::fromLatin1(InitialSyncBench::newDeviceId()));
    if (!daemon.start())
        return fail("the daemon did not start:", daemon.errorOutput());
    ServiceSignals completions;
    // The time of the end itself.
    completions.setLinger(0);
    EasDBusInterfaceProxy &proxy = *completions.proxy();
    // Untimed: the daemon's start, the account's set-up and the folder list
    // from key "0". Mail then takes the seeded folder alone.
    int status = completions.finish(proxy.foldersSync(id), limitMs);
    if (status != 0)
        return fail("the folder list did not come:", daemon.errorOutput().right(4000));
    QMailStore *store = QMailStore::instance();
    const QMailFolderIdList found = kind == Mail
        ? store->queryFolders(QMailFolderKey::parentAccountId(QMailAccountId(id)) & QMailFolderKey::displayName(folder))
        : QMailFolderIdList();
    if (kind == Mail) {
        if (found.isEmpty())
            return fail("no folder", folder);
        QMailAccount mailAccount = store->account(QMailAccountId(id));
        mailAccount.setFoldersToSync({found.first()});
        store->updateAccount(&mailAccount, nullptr);
    }
    const double cpuBefore = cpuSeconds(daemon.processId());
    const double serverBefore = proxyToServer.serverSeconds();
    QElapsedTimer daemonTimer;
    daemonTimer.start();
    status = completions.finish(proxy.sync(id), limitMs);
    const double daemonWall = daemonTimer.nsecsElapsed() / 1e9;
    const double daemonAnswer = proxyToServer.serverSeconds() - serverBefore;
    const double daemonCpu = cpuSeconds(daemon.processId()) - cpuBefore;
    const long peak = peakRssKb(daemon.processId());
    // The lost reply: one event edited on the server so that the next
    // Sync's reply has a body to cut; each Sync sent again loses its own.
    double retakeCpu = 0;
    double retakeWall = 0;
    long retakePeak = 0;
    int retakeStatus = 0;
    if (retake && status == 0) {
        if (!RealServer::runProgram(QStringLiteral(EAS_BENCH_DIR "/requests/dav-collection.sh"),
                                    {QStringLiteral("edit"), server.value(QStringLiteral("EAS_DAV_URL")), user,
                                     password, QLatin1String(kKindNames[kind]), folder, QStringLiteral("1"),
                                     QString::number(items)},
                                    120000, &output))
            return fail("the event was not edited:", output);
        for (int attempt = 0; attempt < 8; ++attempt)
            proxyToServer.cutNextReplyHalfWay(QStringLiteral("Sync"));
        const int lost = completions.finish(proxy.sync(id), limitMs);
        proxyToServer.disarm();
        if (lost == 0)
            return fail("no reply was lost");
        const double before = cpuSeconds(daemon.processId());
        QElapsedTimer retakeTimer;
        retakeTimer.start();
        retakeStatus = completions.finish(proxy.sync(id), limitMs);
        retakeWall = retakeTimer.nsecsElapsed() / 1e9;
        retakeCpu = cpuSeconds(daemon.processId()) - before;
        retakePeak = peakRssKb(daemon.processId());
    }
    int stored = 0;
    if (kind == Mail && !found.isEmpty()) {
        stored = store->countMessages(QMailMessageKey::parentFolderId(found.first()));
    } else if (kind != Mail) {
        const auto type = kind == Events ? EasFolderItem::UserCreatedCalendarFolder
                                         : EasFolderItem::UserCreatedContactsFolder;
        for (const EasFolderItem &item : EasDatabase::instance()->folderItemsByFolderType(id, type)) {
            if (item.displayName() == folder)
                stored = (kind == Events ? EasDatabase::instance()->localCalendarIds(id, item.serverId())
                                         : EasDatabase::instance()->localContactIds(id, item.serverId()))
                             .size();
        }
    }
    proxy.quit().waitForFinished();
    daemon.waitForExit();
    const double bareAfter = bareSync();
    if (bareAfter < 0)
        return fail("bare client failed:", bareOutput);
    const double bareAnswer = std::min(bareBefore, bareAfter);
    if (status != 0)
        fprintf(stderr, "the daemon's log:\n%s\n", qPrintable(daemon.errorOutput().right(4000)));

    const char *name = kKindNames[kind];
    printf("%s seeded: %d\n", name, items);
    printf("bare client:         the server answered in %.2f s before the daemon, %.2f s after (%s)\n",
           bareBefore, bareAfter, qPrintable(bareOutput.trimmed()));
    printf("daemon:              %.2f s wall, status %d, %d %s stored\n", daemonWall, status, stored, name);
    printf("daemon wall / bare:  %.2f (goal <= %s)\n", daemonWall / bareAnswer, kind == Mail ? "1.10" : "1.2");
    printf("server's answers:    %.2f s to the daemon's own exchanges; daemon wall / that %.2f (goal <= %s)\n",
           daemonAnswer, daemonWall / daemonAnswer, kind == Mail ? "1.10" : "1.2");
    printf("daemon CPU:          %.2f s = %.1f %% of its wall time\n", daemonCpu, 100.0 * daemonCpu / daemonWall);
    printf("daemon peak RSS:     %.1f MB\n", peak / 1024.0);
    printf("daemon CPU per 1,000 %s: %.3f s\n", name, daemonCpu * 1000 / items);
    if (retake) {
        printf("retake:              %.2f s wall, %.2f s CPU, status %d\n", retakeWall, retakeCpu, retakeStatus);
        printf("retake / first:      CPU %.2f (goal <= 1.0)\n", retakeCpu / daemonCpu);
        printf("daemon peak RSS:     %.1f MB after the retake, %.1f MB more\n", retakePeak / 1024.0,
               (retakePeak - peak) / 1024.0);
    }
    printf("RESULT %d %.3f %.3f %.3f %.1f %.3f\n", items, daemonCpu, daemonWall, bareAnswer, peak / 1024.0,
           daemonAnswer);
    return status == 0 && retakeStatus == 0 && stored == items ? 0 : 2;
}
