// A first folder hierarchy of N folders from a scripted server, stored by the
// folder-sync request into the mail, calendar and contacts stores and the
// engine database, as the daemon's main thread does it. Mostly mail folders
// nested a few levels under the Inbox, one in twenty a calendar and one in
// twenty an address book. Prints the CPU and wall time of the request, the
// CPU per folder, and the longest gap between the ticks of a 20 ms timer
// while the request runs, beside the longest gap of the same timer with the
// process idle for a while before it (goal: no gap over 100 ms).
//
// With --remove, the server then removes a folder with N mail folders under
// it, three mails in each, and the CPU and wall time of that second request
// are the ones printed.
//
// With --one-step the reply is stored in one go, as a synchronisation
// request stores the folder changes it gets: the baseline of the CPU.
//
// With --sizes (say 500,2000,10000) it runs itself twice per size, stepped
// and in one go, each in a home of its own, and prints the table: each CPU
// per folder beside the smallest size's in the same run (goal: within
// 1.5x), the stepped CPU beside the one-step store's of the same size (goal:
// close to 1), and each longest gap (goal: under 100 ms stepped), with the
// machine's load average.
//
//   build/bench/bench_foldertree [--remove] [--one-step] [--folders N | --sizes N,N,...]

#include "commandfixture.h"
#include "easaccount.h"
#include "easdatabase.h"
#include "easemailitem.h"
#include "foldersynccommand.h"
#include "foldersyncrequest.h"
#include "mailstorage.h"
#include "requestfixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>

#include <cstdlib>
#include <sys/resource.h>

namespace {

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

QString option(const QStringList &arguments, const QString &name, const QString &fallback = QString())
{
    const int at = arguments.indexOf(name);
    return at > 0 && at + 1 < arguments.size() ? arguments.at(at + 1) : fallback;
}

QByteArray hierarchy(int count)
{
    QByteArray changes = EasTest::folderAdd("inbox", 2, "Inbox");
    for (int i = 1; i < count; ++i) {
        const QByteArray id = "f" + QByteArray::number(i);
        if (i % 20 == 0)
            changes += EasTest::folderAdd(id, 13, "Calendar " + QByteArray::number(i));
        else if (i % 20 == 10)
            changes += EasTest::folderAdd(id, 14, "Contacts " + QByteArray::number(i));
        else
            changes += EasTest::folderAdd(id, 12, "Folder " + QByteArray::number(i),
                                          i < 8 ? QByteArray("inbox") : "f" + QByteArray::number(i / 8));
    }
    return changes;
}

// A top folder with count mail folders under it, a few levels deep.
QByteArray subtree(int count)
{
    QByteArray changes = EasTest::folderAdd("inbox", 2, "Inbox") + EasTest::folderAdd("top", 12, "Top");
    for (int i = 1; i <= count; ++i)
        changes += EasTest::folderAdd("f" + QByteArray::number(i), 12, "Folder " + QByteArray::number(i),
                                      i < 8 ? QByteArray("top") : "f" + QByteArray::number(i / 8));
    return changes;
}

// Three mails in each folder under the top one, as a first sync stores them.
bool fillSubtree(EasAccount *account, int count)
{
    QSharedPointer<MailStorage> mail = account->mailStorage();
    if (!mail)
        return false;
    for (int i = 1; i <= count; ++i) {
        const QString folder = QStringLiteral("f%1").arg(i);
        QList<EasEmailItem> added;
        for (int k = 0; k < 3; ++k) {
            EasEmailItem item;
            item.setServerId(QStringLiteral("%1:%2").arg(folder).arg(k));
            item.setCollectionId(folder);
            item.setSubject(QStringLiteral("Mail %1").arg(k));
            item.setFromAddress(QStringLiteral("alice@example.test"));
            item.setDateReceived(QStringLiteral("2026-03-01T09:15:00.000Z"));
            added.append(item);
        }
        QList<EasEmailItem> changed;
        if (!mail->updateEmails(added, changed, {}, folder)
            || !EasDatabase::instance()->emailItemsChanges(account->id(), added, changed, {}, folder))
            return false;
    }
    return true;
}

// The command's exchange, then its reply stored whole; false on failure.
bool storeInOneStep(EasAccount *account)
{
    FolderSyncCommand command(account->id(), nullptr);
    QSignalSpy finished(&command, &BaseProtocolCommand::finished);
    command.setSyncKey(FolderSyncRequest::keyToSend(account->id()));
    command.start();
    if (!finished.wait(3600 * 1000) || !finished.first().first().toBool()
        || command.status() != FolderSyncRequest::FolderSyncSuccess)
        return false;
    FolderSyncRequest::replyEnded(account->id(), command);
    return FolderSyncRequest::applyResult(account, command, FolderSyncRequest::StoreFailure::StopAtFirst);
}

int runOne(int count, bool remove, bool oneStep)
{
    ScriptedAccountFixture fixture;
    EasAccount *account = fixture.account();
    if (!account) {
        printf("no account\n");
        return 1;
    }
    account->setProtocolVersion(EasAccount::ProtocolVersion14_1);
    account->setSupportedCommands({QStringLiteral("FolderSync")});
    if (remove) {
        EasTest::expectScript(fixture.server(), {{QStringLiteral("FolderSync"),
                                                  EasTest::folderSyncReply("F1", subtree(count))}});
        FolderSyncRequest first(account->id(), 1);
        if (EasTest::runRequest(first, 3600 * 1000) != 0 || !fillSubtree(account, count)) {
            printf("the first folder sync or its mail failed\n");
            return 1;
        }
    }
    EasTest::expectScript(fixture.server(),
                          {{QStringLiteral("FolderSync"),
                            remove ? EasTest::folderSyncReply("F2", "<Delete><ServerId>top</ServerId></Delete>")
                                   : EasTest::folderSyncReply("F1", hierarchy(count))}});

    // The gaps between the ticks of another account's timer.
    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&]() { longestGap = qMax(longestGap, sinceTick.restart()); });
    sinceTick.start();
    ticker.start(20);
    {
        QEventLoop idle;
        QTimer::singleShot(1000, &idle, &QEventLoop::quit);
        idle.exec();
    }
    const qint64 idleGap = longestGap;
    longestGap = 0;

    FolderSyncRequest request(account->id(), 1);
    CompletedSpy ended(&request);
    sinceTick.restart();
    QElapsedTimer wall;
    wall.start();
    const double cpu = cpuSeconds();
    bool stored = false;
    if (oneStep) {
        stored = storeInOneStep(account);
    } else {
        request.start();
        stored = ended.waitForEnd(3600 * 1000) && request.successfullyFinished();
    }
    if (!stored) {
        printf("the folder sync failed\n");
        return 1;
    }
    const double used = cpuSeconds() - cpu;
    const double elapsed = wall.nsecsElapsed() / 1e9;
    ticker.stop();
    longestGap = qMax(longestGap, sinceTick.elapsed());
    const int held = EasDatabase::instance()->serverToLocalFolderIds(account->id()).size();
    printf("%d folders %s%s (%d with a local folder left): CPU %.2f s, wall %.2f s, CPU per folder %.3f ms\n",
           count, remove ? "removed" : "added", oneStep ? " in one step" : "", held,
           used, elapsed, used * 1000 / count);
    printf("longest gap of a 20 ms timer: %lld ms while the request ran, %lld ms idle before it\n", longestGap,
           idleGap);
    printf("RESULT %d %f %f %lld %lld\n", count, used, elapsed, longestGap, idleGap);
    return 0;
}

struct Result
{
    int folders;
    double cpu, wall;
    qint64 gap, idleGap;
};

bool runChild(const QString &size, bool remove, bool oneStep, QList<Result> *results)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_PLUGIN_PATH"), QStringLiteral(EAS_BUILD_DIR "/plugins"));
    child.setProcessEnvironment(environment);
    QStringList arguments{QCoreApplication::applicationFilePath(), QStringLiteral("--folders"), size};
    if (remove)
        arguments << QStringLiteral("--remove");
    if (oneStep)
        arguments << QStringLiteral("--one-step");
    child.start(QStringLiteral(EAS_BENCH_DIR "/../tests/support/run-test"), arguments);
    const bool finished = child.waitForFinished(-1);
    const QByteArray output = child.readAllStandardOutput();
    const int at = output.indexOf("RESULT ");
    const QList<QByteArray> fields = output.mid(at + 7).split('\n').value(0).split(' ');
    if (!finished || child.exitCode() != 0 || at < 0 || fields.size() < 5) {
        printf("%sthe run of %s folders failed (exit %d)\n", output.constData(), qPrintable(size), child.exitCode());
        return false;
    }
    results->append({fields.at(0).toInt(), fields.at(1).toDouble(), fields.at(2).toDouble(), fields.at(3).toLongLong(),
                     fields.at(4).toLongLong()});
    return true;
}

// The machine's load over the last minute: gaps stretch on a busy machine.
double loadAverage()
{
    double load = 0;
    return getloadavg(&load, 1) == 1 ? load : -1;
}

int runSizes(const QString &sizes, bool remove)
{
    const double loadBefore = loadAverage();
    QList<Result> results;
    QList<Result> oneStep;
    for (const QString &size : sizes.split(QLatin1Char(','))) {
        if (!runChild(size, remove, false, &results) || !runChild(size, remove, true, &oneStep))
            return 1;
    }
    const double base = results.first().cpu / results.first().folders;
    printf("folders | CPU s   | wall s  | CPU ms per folder | ratio to %5d | longest gap ms | idle gap ms | "
           "one step: CPU s | gap ms | stepped CPU ratio\n",
           results.first().folders);
    for (int i = 0; i < results.size(); ++i) {
        const Result &result = results.at(i);
        const double perFolder = result.cpu / result.folders;
        printf("%7d | %7.2f | %7.2f | %17.3f | %14.2f | %14lld | %11lld | %15.2f | %6lld | %17.2f\n", result.folders,
               result.cpu, result.wall, perFolder * 1000, perFolder / base, result.gap, result.idleGap,
               oneStep.at(i).cpu, oneStep.at(i).gap, result.cpu / oneStep.at(i).cpu);
    }
    printf("load average: %.1f before, %.1f after, on %d cores\n", loadBefore, loadAverage(),
           QThread::idealThreadCount());
    printf("goal: no gap of the 20 ms timer over 100 ms; stepped CPU close to the one-step store's\n");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString sizes = option(app.arguments(), QStringLiteral("--sizes"));
    const bool remove = app.arguments().contains(QStringLiteral("--remove"));
    if (!sizes.isEmpty())
        return runSizes(sizes, remove);
    return runOne(option(app.arguments(), QStringLiteral("--folders"), QStringLiteral("2000")).toInt(), remove,
                  app.arguments().contains(QStringLiteral("--one-step")));
}
