// A first folder hierarchy of N folders from a scripted server, stored by the
// folder-sync request into the mail, calendar and contacts stores and the
// engine database, as the daemon's main thread does it. Mostly mail folders
// nested a few levels under the Inbox, one in twenty a calendar and one in
// twenty an address book. Prints the CPU and wall time of the request and
// the CPU per folder.
//
// With --sizes (say 500,2000,10000) it runs itself once per size in a home of
// its own and prints the table, each CPU per folder beside the smallest
// size's in the same run (goal: within 1.5x).
//
//   build/bench/bench_foldertree [--folders N | --sizes N,N,...]

#include "commandfixture.h"
#include "easaccount.h"
#include "easdatabase.h"
#include "foldersyncrequest.h"
#include "requestfixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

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

int runOne(int count)
{
    ScriptedAccountFixture fixture;
    EasAccount *account = fixture.account();
    if (!account) {
        printf("no account\n");
        return 1;
    }
    account->setProtocolVersion(EasAccount::ProtocolVersion14_1);
    account->setSupportedCommands({QStringLiteral("FolderSync")});
    EasTest::expectScript(fixture.server(), {{QStringLiteral("FolderSync"),
                                              EasTest::folderSyncReply("F1", hierarchy(count))}});

    FolderSyncRequest request(account->id(), 1);
    CompletedSpy ended(&request);
    QElapsedTimer wall;
    wall.start();
    const double cpu = cpuSeconds();
    request.start();
    if (!ended.waitForEnd(3600 * 1000) || !request.successfullyFinished()) {
        printf("the folder sync failed\n");
        return 1;
    }
    const double used = cpuSeconds() - cpu;
    const double elapsed = wall.nsecsElapsed() / 1e9;
    const int stored = EasDatabase::instance()->serverToLocalFolderIds(account->id()).size();
    printf("%d folders (%d with a local folder): CPU %.2f s, wall %.2f s, CPU per folder %.3f ms\n", count, stored,
           used, elapsed, used * 1000 / count);
    printf("RESULT %d %f %f\n", count, used, elapsed);
    return 0;
}

struct Result
{
    int folders;
    double cpu, wall;
};

bool runChild(const QString &size, QList<Result> *results)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_PLUGIN_PATH"), QStringLiteral(EAS_BUILD_DIR "/plugins"));
    child.setProcessEnvironment(environment);
    child.start(QStringLiteral(EAS_BENCH_DIR "/../tests/support/run-test"),
                {QCoreApplication::applicationFilePath(), QStringLiteral("--folders"), size});
    const bool finished = child.waitForFinished(-1);
    const QByteArray output = child.readAllStandardOutput();
    const int at = output.indexOf("RESULT ");
    const QList<QByteArray> fields = output.mid(at + 7).split('\n').value(0).split(' ');
    if (!finished || child.exitCode() != 0 || at < 0 || fields.size() < 3) {
        printf("%sthe run of %s folders failed (exit %d)\n", output.constData(), qPrintable(size), child.exitCode());
        return false;
    }
    results->append({fields.at(0).toInt(), fields.at(1).toDouble(), fields.at(2).toDouble()});
    return true;
}

int runSizes(const QString &sizes)
{
    QList<Result> results;
    for (const QString &size : sizes.split(QLatin1Char(','))) {
        if (!runChild(size, &results))
            return 1;
    }
    const double base = results.first().cpu / results.first().folders;
    printf("folders | CPU s   | wall s  | CPU ms per folder | ratio to %d\n", results.first().folders);
    for (const Result &result : qAsConst(results)) {
        const double perFolder = result.cpu / result.folders;
        printf("%7d | %7.2f | %7.2f | %17.3f | %5.2f\n", result.folders, result.cpu, result.wall, perFolder * 1000,
               perFolder / base);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString sizes = option(app.arguments(), QStringLiteral("--sizes"));
    if (!sizes.isEmpty())
        return runSizes(sizes);
    return runOne(option(app.arguments(), QStringLiteral("--folders"), QStringLiteral("2000")).toInt());
}
