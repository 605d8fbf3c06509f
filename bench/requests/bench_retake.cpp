// A folder synchronised through the engine into the device's stores, then one
// Sync whose reply is lost and the synchronisation that takes the folder
// again from "0": a folder of 2,000 mails into the messaging store, or with
// --events a calendar of 2,000 events into the calendar store. A mail Sync's
// reply is lost whole; an event Sync's is cut half-way through its body, so
// that it cannot be read. Prints the retake's wall time and reply bytes
// beside the folder's first synchronisation, the lowest count of the
// folder's items seen while the retake ran (at each exchange and each of the
// store's removals or writes), and the items the store inserted and deleted
// during it; for events also the CPU of both (the process's own: the engine
// runs in it) and their ratio. Goals: the retake no slower than the first
// synchronisation (events: no more CPU), the lowest count the whole folder,
// nothing deleted and inserted again.
//
// The lost Sync carries the account's other collections too, which are taken
// again with the folder. Needs the loopback server. Mails: seeds a folder of
// its own in erin's mailbox and removes it again, or takes one seeded
// before (tests/server/seed) when given, and leaves it, for a machine too busy
// to seed within the seed's time-out. Events (SOGo only): a calendar of its
// own in erin's account (dav-collection.sh, in the benchmark's process
// group), removed at the end, with what earlier runs left before the seed.
//
//   tests/support/run-test build/bench/bench_retake [--mails N] [--folder F]
//   tests/support/run-test build/bench/bench_retake --events [N]

#include "cuttingproxy.h"
#include "easaccount.h"
#include "initialsyncbench.h"
#include "localstores.h"
#include "realserver.h"
#include "realserverengine.h"
#include "request.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSet>
#include <QThread>
#include <extendedstorageobserver.h>
#include <qmailstore.h>

#include <functional>
#include <memory>

#include <sys/resource.h>

namespace {
struct Round
{
    double seconds = 0;
    double cpu = 0;
    qint64 bytes = 0;
    int status = 0;
};

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &time) { return time.tv_sec + time.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

Round timedSync(RealServerEngine &engine, const CuttingProxy &proxy, int items)
{
    const qint64 bytesBefore = proxy.replyBytes();
    const double cpuBefore = cpuSeconds();
    QElapsedTimer timer;
    timer.start();
    Round round;
    round.status = engine.sync(items);
    round.seconds = timer.nsecsElapsed() / 1e9;
    round.cpu = cpuSeconds() - cpuBefore;
    round.bytes = proxy.replyBytes() - bytesBefore;
    return round;
}

// The folder in the device's store while the retake runs: the items it holds
// and, once watched, the rows the store inserted and deleted.
class FolderWatch
{
public:
    virtual ~FolderWatch() = default;
    virtual int count() = 0;
    // From the retake's start on; look runs at each of the store's removals
    // or writes.
    virtual void start(const std::function<void()> &look) = 0;
    virtual int inserted() = 0;
    virtual int deleted() = 0;
};

class MailWatch : public FolderWatch
{
public:
    explicit MailWatch(const QMailMessageKey &folder)
        : mFolder(folder)
    {
    }
    int count() override { return QMailStore::instance()->countMessages(mFolder); }
    void start(const std::function<void()> &look) override
    {
        QMailStore *store = QMailStore::instance();
        QObject::connect(store, &QMailStore::messagesRemoved, &mContext, [this, look](const QMailMessageIdList &ids) {
            mDeleted += ids.size();
            look();
        });
        QObject::connect(store, &QMailStore::messagesAdded, &mContext,
                         [this](const QMailMessageIdList &ids) { mInserted += ids.size(); });
    }
    int inserted() override { return mInserted; }
    int deleted() override { return mDeleted; }

private:
    QMailMessageKey mFolder;
    QObject mContext;
    int mInserted = 0;
    int mDeleted = 0;
};

// Through a storage of its own, as the calendar app reads. The store tells
// no single removal: an event counts as deleted when it was missing at a
// look, or when its row was made anew.
class CalendarWatch : public FolderWatch, public mKCal::ExtendedStorageObserver
{
public:
    explicit CalendarWatch(const QString &notebook)
        : mNotebook(notebook)
        , mCalendar(new mKCal::ExtendedCalendar(QTimeZone::utc()))
        , mStorage(mKCal::ExtendedCalendar::defaultStorage(mCalendar))
    {
        mOpen = mStorage->open();
    }
    ~CalendarWatch() override
    {
        mStorage->unregisterObserver(this);
        mStorage->close();
    }
    bool isOpen() const { return mOpen; }
    int count() override
    {
        const QSet<QString> held = uids();
        for (const QString &uid : qAsConst(mBefore)) {
            if (!held.contains(uid))
                mMissing.insert(uid);
        }
        return held.size();
    }
    void start(const std::function<void()> &look) override
    {
        // The store keeps a row's insertion to the second: the retake begins
        // on a second of its own.
        const qint64 second = QDateTime::currentSecsSinceEpoch();
        while (QDateTime::currentSecsSinceEpoch() == second)
            QThread::msleep(10);
        mStart = QDateTime::fromSecsSinceEpoch(second, Qt::UTC);
        mBefore = uids();
        mLook = look;
        mStorage->registerObserver(this);
    }
    int inserted() override
    {
        KCalendarCore::Incidence::List made;
        mStorage->insertedIncidences(&made, mStart, mNotebook);
        mMade.clear();
        for (const KCalendarCore::Incidence::Ptr &incidence : qAsConst(made))
            mMade.insert(incidence->uid());
        return made.size();
    }
    int deleted() override
    {
        inserted();
        return (mMissing + (mMade & mBefore)).size();
    }
    void storageModified(mKCal::ExtendedStorage *, const QString &) override { mLook(); }
    void storageProgress(mKCal::ExtendedStorage *, const QString &) override {}
    void storageFinished(mKCal::ExtendedStorage *, bool, const QString &) override {}

private:
    QSet<QString> uids() const
    {
        QStringList list;
        mStorage->incidenceUids(&list, mNotebook);
        return QSet<QString>(list.cbegin(), list.cend());
    }

    QString mNotebook;
    mKCal::ExtendedCalendar::Ptr mCalendar;
    mKCal::ExtendedStorage::Ptr mStorage;
    bool mOpen = false;
    QDateTime mStart;
    std::function<void()> mLook;
    QSet<QString> mBefore;
    QSet<QString> mMissing;
    QSet<QString> mMade;
};

int fail(const char *what, const QString &detail = QString())
{
    qCritical("%s %s", what, qPrintable(detail));
    return 1;
}
} // namespace

int main(int argc, char **argv)
{
    // The contacts back-end, as the tests have it.
    if (qEnvironmentVariableIsEmpty("QT_PLUGIN_PATH"))
        qputenv("QT_PLUGIN_PATH", EAS_PLUGIN_DIR);
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const int eventsOption = arguments.indexOf(QStringLiteral("--events"));
    const bool events = eventsOption > 0;
    const int eventsGiven = events ? arguments.value(eventsOption + 1).toInt() : 0;
    const int option = arguments.indexOf(QStringLiteral("--mails"));
    const int items = events ? (eventsGiven > 0 ? eventsGiven : 2000)
                             : (option > 0 ? InitialSyncBench::mailsOption(arguments) : 2000);
    const char *const noun = events ? "events" : "mails";
    // A synchronisation's time limit grows with its items; an event costs
    // the store more than a mail.
    const int limitItems = events ? items * 4 : items;

    // The home is run-test's, fresh for each run.
    RealServer server;
    QString why;
    if (!server.load(&why))
        return fail("no loopback server:", why);
    if (events && server.kind() != RealServer::Sogo)
        return fail("events are seeded over SOGo's own DAV and web settings, not on", server.name());
    const QString userNumber = QStringLiteral("5");
    const RealServer::User user = server.user(userNumber);
    const int given = arguments.indexOf(QStringLiteral("--folder"));
    const bool seededBefore = !events && given > 0 && given + 1 < arguments.size();
    const QString prefix = events ? QStringLiteral("Tessaril-dayretake-") : QStringLiteral("Tessaril-retake-");
    const QString folder = seededBefore ? arguments.at(given + 1)
                                        : prefix + QString::fromLatin1(InitialSyncBench::newDeviceId());
    // What earlier runs left, killed before their clean-up.
    if (events)
        InitialSyncBench::removeCollections(server, user.name, user.password, prefix);
    else if (!seededBefore)
        server.deleteFolders(user.name, server.mailFolders(user.name, prefix));
    // Set up before the seed: a seed that fails half-way leaves its folder.
    const auto deleteFolder = qScopeGuard([&] {
        if (events)
            InitialSyncBench::removeCollections(server, user.name, user.password, folder);
        else if (!seededBefore)
            server.deleteFolders(user.name, {folder});
    });
    QString output;
    const bool seeded = seededBefore
        || (events ? InitialSyncBench::makeCollection(server, user.name, user.password, QLatin1String(noun), folder,
                                                      items, &output)
                   : server.seedMailFolder(user.name, folder, items, &output));
    if (!seeded)
        return fail("seed failed:", output);

    Request::setBackOffScale(0.01);
    CuttingProxy proxy(QStringLiteral("127.0.0.1"), quint16(server.url().port(80)));
    RealServerEngine engine;
    if (!proxy.isListening()
        || !engine.start(server, proxy.port(), &why, userNumber,
                         events ? RealServerEngine::WithoutMail : RealServerEngine::WithAllMail))
        return fail("the engine did not start:", why);
    const quint64 accountId = engine.account()->id();
    std::unique_ptr<FolderWatch> watch;
    Round first;
    if (events) {
        // The account's first synchronisation brings the calendar with the
        // folder list.
        first = timedSync(engine, proxy, limitItems);
        const QString notebook =
                LocalStores::userFolderLocalId(accountId, EasFolderItem::UserCreatedCalendarFolder, folder);
        auto *calendar = new CalendarWatch(notebook);
        watch.reset(calendar);
        if (notebook.isEmpty() || !calendar->isOpen())
            return fail("the calendar did not come");
    } else {
        if (engine.sync() != 0
            || !LocalStores::setFoldersToSync(accountId, {LocalStores::userMailFolder(accountId, folder)}))
            return fail("the folders did not come");
        watch.reset(new MailWatch(
                QMailMessageKey::parentFolderId(LocalStores::userMailFolder(accountId, folder))));
        first = timedSync(engine, proxy, items);
    }
    const int held = watch->count();
    // An event edited on the server: the next Sync's reply has a body to cut.
    if (events
        && !RealServer::runProgram(QStringLiteral(EAS_BENCH_DIR "/requests/dav-collection.sh"),
                                   {QStringLiteral("edit"), server.value(QStringLiteral("EAS_DAV_URL")), user.name,
                                    user.password, QLatin1String(noun), folder, QStringLiteral("1"),
                                    QString::number(items)},
                                   120000, &output))
        return fail("the event was not edited:", output);

    // Each Sync the request sends again loses its reply too.
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (events)
            proxy.cutNextReplyHalfWay(QStringLiteral("Sync"));
        else
            proxy.cutNextReply(QStringLiteral("Sync"), 0);
    }
    const int lost = engine.sync(limitItems);
    proxy.disarm();

    int lowest = watch->count();
    // The looks' own CPU is the benchmark's, not the retake's.
    double lookCpu = 0;
    const auto look = [&] {
        const double before = cpuSeconds();
        lowest = qMin(lowest, watch->count());
        lookCpu += cpuSeconds() - before;
    };
    QObject::connect(&proxy, &CuttingProxy::exchangeBegun, look);
    watch->start(look);
    Round retake = timedSync(engine, proxy, limitItems);
    retake.cpu -= lookCpu;
    look();

    const QString seededLabel = QStringLiteral("%1 seeded:").arg(QLatin1String(noun));
    const QString afterLabel = QStringLiteral("%1 after the retake:").arg(QLatin1String(noun));
    const QByteArray firstCpu = events ? QByteArray::number(first.cpu, 'f', 2) + " s CPU, " : QByteArray();
    const QByteArray retakeCpu = events ? QByteArray::number(retake.cpu, 'f', 2) + " s CPU, " : QByteArray();
    printf("%-26s%d, %d stored after the first synchronisation\n", qPrintable(seededLabel), items, held);
    printf("first synchronisation:    %.2f s, %s%lld reply bytes, status %d\n", first.seconds, firstCpu.constData(),
           static_cast<long long>(first.bytes), first.status);
    printf("lost reply:               synchronisation ended with %d\n", lost);
    printf("retake:                   %.2f s, %s%lld reply bytes, status %d (goal: no %s than the first)\n",
           retake.seconds, retakeCpu.constData(), static_cast<long long>(retake.bytes), retake.status,
           events ? "more CPU" : "slower");
    if (events)
        printf("retake / first:           CPU %.2f (goal <= 1.0), wall %.2f\n", retake.cpu / first.cpu,
               retake.seconds / first.seconds);
    printf("lowest count in retake:   %d of %d (goal %d)\n", lowest, held, held);
    printf("rows inserted / deleted:  %d / %d (goal 0 / 0)\n", watch->inserted(), watch->deleted());
    printf("%-26s%d\n", qPrintable(afterLabel), watch->count());
    if (first.status != 0 || lost == 0 || retake.status != 0 || held != items) {
        qCritical("FAILED: a synchronisation failed or the folder is not whole");
        return 2;
    }
    return 0;
}
