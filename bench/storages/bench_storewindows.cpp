// A first synchronisation of N events or contacts stored by the calendar or
// contacts store in windows of 100, as Sync replies bring them (events: each
// after the look for the device's changes, its time recorded after it, as
// the daemon's synchronisation does), then (events)
// the same folder taken again after a lost reply. Prints the CPU time of the
// first and the last window, their ratio (goal: the last within 1.5x the
// first), the CPU per 1,000 items, the retake's CPU beside the first
// synchronisation's (goal: no more) and the process's peak RSS. The retake is
// the engine's after a Sync reply cut half-way (no item of it stored): every
// window of the folder listed again from "0", then the clean-up of what the
// listing did not name. Between the two, the look for the device's changes
// that follows the first synchronisation (its CPU; goal: the windows the
// store wrote are not read again).
//
// With --sizes (say 250,2000,10000) it runs itself once per size in a home
// of its own and prints the table, each CPU per 1,000 items beside the
// smallest size's in the same run (goal: within 1.5x). With --before and
// another build tree (say /work/main/build), each size runs first over that
// build's libraries and plug-ins, the figures of both in one table.
//
// With --store moves, N events over two calendars, one moved between them:
// the look for the device's changes of each folder beside one calendar's.
//
//   build/bench/bench_storewindows --store calendar|contacts [--items N | --sizes N,N,... [--before BUILD]]
//   build/bench/bench_storewindows --store moves [--items N]

#include "calendarstorefixture.h"
#include "contactsfixture.h"
#include "contactstorageimpl.h"
#include "easdatabase.h"
#include "foldersyncrequest.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <sys/resource.h>

namespace {

const int kWindow = 100;
// Central European time with its daylight rules, as a server sends it.
const char kZone[] = "xP///wAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAoAAAAFAAMAAAAAAAAA"
                     "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAMAAAAFAAIAAAAAAAAA"
                     "xP///w==";

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double peakRssMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong() / 1024.0;
    }
    return -1;
}

QString option(const QStringList &arguments, const QString &name, const QString &fallback = QString())
{
    const int at = arguments.indexOf(name);
    return at > 0 && at + 1 < arguments.size() ? arguments.at(at + 1) : fallback;
}

EasCalendarItem event(int i, const QString &folderId = CalendarStoreFixture::kFolderId)
{
    EasCalendarItem item;
    item.setServerId(QStringLiteral("bench-%1").arg(i));
    item.setCollectionId(folderId);
    item.setSubject(QStringLiteral("Bench event %1").arg(i));
    item.setLocation(QStringLiteral("Room %1").arg(i % 50));
    const QDateTime start = QDateTime(QDate(2026, 1, 1), QTime(8, 0), Qt::UTC).addSecs(qint64(i) * 5400);
    item.setStartTime(start.toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")));
    item.setEndTime(start.addSecs(3600).toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")));
    item.setUid(QStringLiteral("bench-event-%1").arg(i));
    item.setTimezone(QByteArray(kZone));
    return item;
}

EasContactsItem contact(int i)
{
    EasContactsItem item;
    item.setServerId(QStringLiteral("bench-%1").arg(i));
    item.setFirstName(QStringLiteral("Bench"));
    item.setLastName(QStringLiteral("Contact%1").arg(i));
    item.setEmail1Address(QStringLiteral("bench.contact%1@example.test").arg(i));
    item.setMobilePhoneNumber(QStringLiteral("+1555%1").arg(i, 6, 10, QLatin1Char('0')));
    item.setCompanyName(QStringLiteral("Bench Corp"));
    return item;
}

struct Run
{
    QList<double> windows; // CPU seconds of each window
    double wall = 0;
    bool ok = true;
};

// Stores items 0..count-1 window by window through store(first, last).
template<typename Store>
Run windows(int count, Store store)
{
    Run run;
    QElapsedTimer timer;
    timer.start();
    for (int first = 0; first < count && run.ok; first += kWindow) {
        const double before = cpuSeconds();
        run.ok = store(first, qMin(count, first + kWindow));
        run.windows.append(cpuSeconds() - before);
    }
    run.wall = timer.nsecsElapsed() / 1e9;
    return run;
}

double total(const Run &run)
{
    double sum = 0;
    for (double window : run.windows)
        sum += window;
    return sum;
}

// The mean of the first and of the last three windows (one window is a few
// milliseconds: one alone is noise on a busy machine).
double edge(const Run &run, bool last)
{
    const int n = qMin(3, int(run.windows.size()));
    double sum = 0;
    for (int i = 0; i < n; ++i)
        sum += run.windows.at(last ? run.windows.size() - 1 - i : i);
    return n ? sum / n : 0;
}

void report(const char *what, int count, const Run &run)
{
    const double cpu = total(run);
    printf("%-9s %6d items: %.2f s CPU, %.2f s wall, %.3f s CPU per 1,000; window first %.1f ms, last %.1f ms,"
           " ratio %.2f (goal <= 1.5)\n",
           what, count, cpu, run.wall, cpu * 1000 / count, edge(run, false) * 1000, edge(run, true) * 1000,
           edge(run, true) / edge(run, false));
}

int runCalendar(int count)
{
    CalendarStoreFixture fixture;
    if (!fixture.start())
        return 1;
    // As a synchronisation does: the device's changes read before each
    // window, its time recorded after it.
    const auto store = [&](EasItemsCommon::ServerAdds adds) {
        return [&fixture, adds](int first, int last) {
            const CalendarStoreFixture::LocalChanges query = fixture.localChanges();
            QList<EasCalendarItem> added;
            for (int i = first; i < last; ++i)
                added.append(event(i));
            return query.queried && fixture.applyServerChanges(added, {}, {}, adds)
                    && fixture.store()->setSyncTime(fixture.notebookUid(), query.queryTime);
        };
    };
    const Run first = windows(count, store(EasItemsCommon::PlainAdds));
    report("events", count, first);
    double before = cpuSeconds();
    const CalendarStoreFixture::LocalChanges look = fixture.localChanges();
    const double lookCpu = cpuSeconds() - before;
    printf("look for the device's changes after it: %.3f s CPU, %d listed\n", lookCpu,
           int(look.added.size() + look.changed.size() + look.deleted.size()));
    // As the request records it after its last Sync: the device's changes
    // are those made since.
    fixture.store()->setSyncTime(fixture.notebookUid(), QDateTime::currentSecsSinceEpoch());
    Run retake = windows(count, store(EasItemsCommon::RetakenAfterLostReply));
    // The listing is whole: the server items it did not name go.
    QSet<QString> listed;
    for (int i = 0; i < count; ++i)
        listed.insert(event(i).serverId());
    before = cpuSeconds();
    const EasFolderItem folder =
            EasDatabase::instance()->folderItemByServerId(fixture.accountId(), CalendarStoreFixture::kFolderId);
    retake.ok = retake.ok && FolderSyncRequest::dropServerItems(fixture.account(), folder, true, &listed);
    const double cleanUp = cpuSeconds() - before;
    report("retake", count, retake);
    printf("retake's clean-up: %.3f s CPU\n", cleanUp);
    retake.windows.append(cleanUp);
    printf("retake CPU / first CPU: %.2f (goal <= 1.0)\n", total(retake) / total(first));
    printf("peak RSS: %.1f MB\n", peakRssMb());
    printf("RESULT %d %.3f %.3f %.4f %.4f %.3f %.1f %.4f\n", count, total(first), first.wall, edge(first, false),
           edge(first, true), total(retake), peakRssMb(), lookCpu);
    return first.ok && retake.ok && look.queried ? 0 : 2;
}

// The CPU of the fastest of a few looks for the folder's changes (one alone
// is noise on a busy machine), and what the last one listed.
double lookCpu(CalendarStoreFixture &fixture, const QString &folderId, CalendarStoreFixture::LocalChanges *look)
{
    double best = -1;
    for (int i = 0; i < 5; ++i) {
        const double before = cpuSeconds();
        *look = fixture.localChanges(folderId);
        const double cpu = cpuSeconds() - before;
        best = best < 0 ? cpu : qMin(best, cpu);
    }
    return best;
}

// Two calendars of count/2 events each, one event moved from the first into
// the second as the calendar app does: the look of each folder, beside the
// first folder's look while the second calendar was still empty (goal: the
// other calendar's events cost the look nothing, ratio <= 1.5).
int runMoves(int count)
{
    CalendarStoreFixture fixture;
    if (!fixture.start())
        return 1;
    const QString teamId = QStringLiteral("bench-team");
    const QString team = fixture.addFolder(teamId, QStringLiteral("Team"));
    if (team.isEmpty())
        return 1;
    const int half = count / 2;
    const auto fill = [&fixture](int from, int to, const QString &folderId, const QString &notebook) {
        const long long since = QDateTime::currentSecsSinceEpoch();
        for (int first = from; first < to; first += kWindow) {
            QList<EasCalendarItem> added;
            for (int i = first; i < qMin(to, first + kWindow); ++i)
                added.append(event(i, folderId));
            if (!fixture.applyServerChanges(added))
                return false;
        }
        return fixture.store()->setSyncTime(notebook, since);
    };
    if (!fill(0, half, CalendarStoreFixture::kFolderId, fixture.notebookUid()))
        return 2;
    CalendarStoreFixture::LocalChanges look;
    const double alone = lookCpu(fixture, CalendarStoreFixture::kFolderId, &look);
    if (!look.queried || !fill(half, count, teamId, team))
        return 2;
    {
        CalendarClient app;
        const QString moved = EasDatabase::instance()
                                      ->serverToLocalCalendarIds(fixture.accountId(), CalendarStoreFixture::kFolderId)
                                      .value(event(0).serverId());
        if (!app.storage->load(moved) || !app.calendar->event(moved)
            || !app.calendar->setNotebook(app.calendar->event(moved), team) || !app.storage->save())
            return 2;
    }
    CalendarStoreFixture::LocalChanges personal;
    CalendarStoreFixture::LocalChanges teams;
    const double first = lookCpu(fixture, CalendarStoreFixture::kFolderId, &personal);
    const double second = lookCpu(fixture, teamId, &teams);
    const bool found = personal.queried && teams.queried && personal.deleted.size() == 1 && teams.added.size() == 1;
    printf("look of a calendar of %d events, the other empty (baseline): %.4f s CPU\n", half, alone);
    printf("look of each of 2 calendars of %d events, one event moved: %.4f s and %.4f s CPU, ratio to baseline"
           " %.2f and %.2f (goal <= 1.5); the move %s\n",
           half, first, second, first / alone, second / alone, found ? "found" : "NOT found");
    printf("peak RSS: %.1f MB\n", peakRssMb());
    return found ? 0 : 2;
}

int runContacts(int count)
{
    ContactsFixture fixture;
    if (!fixture.start())
        return 1;
    const EasFolderItem folder = fixture.addFolder(QStringLiteral("bench-contacts"));
    if (folder.localId().isEmpty())
        return 1;
    const Run first = windows(count, [&](int from, int to) {
        QList<EasContactsItem> added;
        for (int i = from; i < to; ++i)
            added.append(contact(i));
        QList<EasContactsItem> changed;
        return fixture.applyServerChanges(folder.serverId(), added, changed);
    });
    report("contacts", count, first);
    printf("peak RSS: %.1f MB\n", peakRssMb());
    printf("RESULT %d %.3f %.3f %.4f %.4f %.3f %.1f\n", count, total(first), first.wall, edge(first, false),
           edge(first, true), 0.0, peakRssMb());
    return first.ok ? 0 : 2;
}

struct Result
{
    QString build;
    int items;
    double cpu, wall, firstWindow, lastWindow, retake, rss, look;
};

// One run in a home of its own over the libraries and plug-ins of the build.
bool runChild(const QString &store, const QString &size, const QString &build, QList<Result> *results)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_PLUGIN_PATH"), build + QStringLiteral("/plugins"));
    if (build != QLatin1String(EAS_BUILD_DIR)) {
        QStringList libraries;
        for (const char *folder : {"engine", "common", "platform/mkcal", "platform/qmf", "platform/ulvodeviceinfo",
                                   "platform/devicelock", "platform/contactsengine", "platform/keyprovider"})
            libraries.append(build + QLatin1Char('/') + QLatin1String(folder));
        environment.insert(QStringLiteral("LD_LIBRARY_PATH"), libraries.join(QLatin1Char(':')));
    }
    child.setProcessEnvironment(environment);
    child.start(QStringLiteral(EAS_BENCH_DIR "/../tests/support/run-test"),
                {QCoreApplication::applicationFilePath(), QStringLiteral("--store"), store, QStringLiteral("--items"),
                 size});
    const bool finished = child.waitForFinished(-1);
    const QByteArray output = child.readAllStandardOutput();
    printf("[%s]\n%s", qPrintable(build), output.constData());
    fflush(stdout);
    const int at = output.indexOf("RESULT ");
    const QList<QByteArray> fields = output.mid(at + 7).split('\n').value(0).split(' ');
    if (!finished || child.exitCode() != 0 || at < 0 || fields.size() < 7) {
        printf("the run of %s items failed (exit %d)\n", qPrintable(size), child.exitCode());
        return false;
    }
    results->append({build, fields.at(0).toInt(), fields.at(1).toDouble(), fields.at(2).toDouble(),
                     fields.at(3).toDouble(), fields.at(4).toDouble(), fields.at(5).toDouble(), fields.at(6).toDouble(),
                     fields.value(7).toDouble()});
    return true;
}

void printTable(const QString &store, const QList<Result> &results)
{
    const Result &base = results.first();
    const double basePerThousand = base.cpu * 1000 / base.items;
    printf("\n%s: %s\n", qPrintable(store), qPrintable(base.build));
    printf("items  | CPU s   | wall s  | CPU s per 1,000 | ratio to %d | marginal per 1,000 | ratio | "
           "window first ms | last ms | last/first | retake/first | peak RSS MB\n",
           base.items);
    for (const Result &result : results) {
        const double perThousand = result.cpu * 1000 / result.items;
        const double marginal = result.items > base.items ? (result.cpu - base.cpu) * 1000 / (result.items - base.items)
                                                          : perThousand;
        printf("%6d | %7.2f | %7.2f | %15.3f | %11.2f | %18.3f | %5.2f | %15.1f | %7.1f | %10.2f | %12.2f | %11.1f\n",
               result.items, result.cpu, result.wall, perThousand, perThousand / basePerThousand, marginal,
               marginal / basePerThousand, result.firstWindow * 1000, result.lastWindow * 1000,
               result.lastWindow / result.firstWindow, result.retake > 0 ? result.retake / result.cpu : 0.0,
               result.rss);
    }
}

// One child per size (and build), each in a home of its own, then the tables.
int runSizes(const QString &store, const QString &sizes, const QString &before)
{
    QList<Result> own;
    QList<Result> earlier;
    for (const QString &size : sizes.split(QLatin1Char(','))) {
        if (!before.isEmpty() && !runChild(store, size, before, &earlier))
            return 1;
        if (!runChild(store, size, QStringLiteral(EAS_BUILD_DIR), &own))
            return 1;
    }
    if (!earlier.isEmpty())
        printTable(store, earlier);
    printTable(store, own);
    for (int i = 0; i < earlier.size(); ++i) {
        printf("%6d items: CPU before/after %.2f, wall before/after %.2f\n", own.at(i).items,
               earlier.at(i).cpu / own.at(i).cpu, earlier.at(i).wall / own.at(i).wall);
        if (store == QLatin1String("calendar"))
            printf("%6d items: the look after the synchronisation %.3f s CPU before, %.3f s after\n", own.at(i).items,
                   earlier.at(i).look, own.at(i).look);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString store = option(app.arguments(), QStringLiteral("--store"), QStringLiteral("calendar"));
    const QString sizes = option(app.arguments(), QStringLiteral("--sizes"));
    if (!sizes.isEmpty())
        return runSizes(store, sizes, option(app.arguments(), QStringLiteral("--before")));
    const int count = option(app.arguments(), QStringLiteral("--items"), QStringLiteral("2000")).toInt();
    if (store == QLatin1String("contacts"))
        return runContacts(count);
    if (store == QLatin1String("moves"))
        return runMoves(count);
    return runCalendar(count);
}
