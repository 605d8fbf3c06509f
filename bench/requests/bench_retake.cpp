// A folder of 2,000 mails synchronised through the engine into the messaging
// store, then one Sync whose reply is lost and the synchronisation that takes
// the folder again from "0". Prints the retake's wall time and reply bytes
// beside the folder's first synchronisation, the lowest count of the folder's
// mails seen while the retake ran (at each exchange and each removal), and
// the mails the messaging store inserted and deleted during it. Goals: the
// retake no slower than the first synchronisation, the lowest count the
// whole folder, no mail deleted and inserted again.
//
// The lost Sync carries the account's calendar and address book too, which
// are taken again with the folder. Needs the loopback server; seeds a folder
// of its own in alice's mailbox and removes it again, or takes one seeded
// before (tests/server/seed) when given, and leaves it, for a machine too busy to seed
// within the seed's time-out.
//
//   tests/support/run-test build/bench/bench_retake [--mails N] [--folder F]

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
#include <qmailstore.h>

namespace {
struct Round
{
    double seconds = 0;
    qint64 bytes = 0;
    int status = 0;
};

Round timedSync(RealServerEngine &engine, const CuttingProxy &proxy, int items)
{
    const qint64 bytesBefore = proxy.replyBytes();
    QElapsedTimer timer;
    timer.start();
    Round round;
    round.status = engine.sync(items);
    round.seconds = timer.nsecsElapsed() / 1e9;
    round.bytes = proxy.replyBytes() - bytesBefore;
    return round;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int option = app.arguments().indexOf(QStringLiteral("--mails"));
    const int mails = option > 0 ? InitialSyncBench::mailsOption(app.arguments()) : 2000;

    // The home is run-test's, fresh for each run.
    RealServer server;
    QString why;
    if (!server.load(&why)) {
        qCritical("%s", qPrintable(why));
        return 1;
    }
    const QString user = server.value(QStringLiteral("EAS_USER"));
    const int given = app.arguments().indexOf(QStringLiteral("--folder"));
    const bool seededBefore = given > 0 && given + 1 < app.arguments().size();
    const QString prefix = QStringLiteral("Tessaril-retake-");
    const QString folder = seededBefore ? app.arguments().at(given + 1)
                                  : prefix + QString::fromLatin1(InitialSyncBench::newDeviceId());
    // What earlier runs left, killed before their clean-up.
    if (!seededBefore)
        server.deleteFolders(user, server.mailFolders(user, prefix));
    // Set up before the seed: a seed that fails half-way leaves its folder.
    const auto deleteFolder = qScopeGuard([&] {
        if (!seededBefore)
            server.deleteFolders(user, {folder});
    });
    QString output;
    if (!seededBefore && !server.seedMailFolder(user, folder, mails, &output)) {
        qCritical("seed failed: %s", qPrintable(output));
        return 1;
    }

    Request::setBackOffScale(0.01);
    CuttingProxy proxy(QStringLiteral("127.0.0.1"), quint16(server.url().port(80)));
    RealServerEngine engine;
    if (!proxy.isListening() || !engine.start(server, proxy.port(), &why, QString(), RealServerEngine::WithAllMail)) {
        qCritical("the engine did not start: %s", qPrintable(why));
        return 1;
    }
    const quint64 accountId = engine.account()->id();
    if (engine.sync() != 0 || !LocalStores::setFoldersToSync(accountId, {LocalStores::userMailFolder(accountId, folder)})) {
        qCritical("the folders did not come");
        return 1;
    }
    QMailStore *store = QMailStore::instance();
    const QMailMessageKey inFolder = QMailMessageKey::parentFolderId(LocalStores::userMailFolder(accountId, folder));

    const Round first = timedSync(engine, proxy, mails);
    const int held = store->countMessages(inFolder);

    // Each Sync the request sends again loses its reply too.
    for (int attempt = 0; attempt < 8; ++attempt)
        proxy.cutNextReply(QStringLiteral("Sync"), 0);
    const int lost = engine.sync(mails);
    proxy.disarm();

    int lowest = store->countMessages(inFolder);
    int inserted = 0;
    int deleted = 0;
    const auto watch = [&] { lowest = qMin(lowest, store->countMessages(inFolder)); };
    QObject::connect(&proxy, &CuttingProxy::exchangeBegun, watch);
    QObject::connect(store, &QMailStore::messagesRemoved, [&](const QMailMessageIdList &ids) {
        deleted += ids.size();
        watch();
    });
    QObject::connect(store, &QMailStore::messagesAdded, [&](const QMailMessageIdList &ids) { inserted += ids.size(); });
    const Round retake = timedSync(engine, proxy, mails);
    watch();

    printf("mails seeded:             %d, %d stored after the first synchronisation\n", mails, held);
    printf("first synchronisation:    %.2f s, %lld reply bytes, status %d\n", first.seconds,
           static_cast<long long>(first.bytes), first.status);
    printf("lost reply:               synchronisation ended with %d\n", lost);
    printf("retake:                   %.2f s, %lld reply bytes, status %d (goal: no slower than the first)\n",
           retake.seconds, static_cast<long long>(retake.bytes), retake.status);
    printf("lowest count in retake:   %d of %d (goal %d)\n", lowest, held, held);
    printf("rows inserted / deleted:  %d / %d (goal 0 / 0)\n", inserted, deleted);
    printf("mails after the retake:   %d\n", store->countMessages(inFolder));
    if (first.status != 0 || lost == 0 || retake.status != 0 || held != mails) {
        qCritical("FAILED: a synchronisation failed or the folder is not whole");
        return 2;
    }
    return 0;
}
