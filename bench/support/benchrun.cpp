/*
 * Starts this same executable twice, as a server and as a client of it, and turns what the client
 * prints into a number. The port passes from the server's first output line to the client's last
 * argument. The two memory helpers act on the calling process itself, so they describe a benchmark
 * only when called inside it.
 */
#include "benchrun.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <malloc.h>

long BenchRun::measure(const QStringList &serverArguments, const QStringList &arguments)
{
    // Declared before both processes, so the directory is removed only after their destructors
    // have ended them.
    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral(".cache")));
    environment.insert(QStringLiteral("TMPDIR"), home.path());
    const QString program = QCoreApplication::applicationFilePath();
    QProcess server;
    server.setProcessEnvironment(environment);
    server.start(program, serverArguments);
    if (!server.waitForReadyRead(60000))
        return -1;
    const QString port = QString::fromLatin1(server.readLine().trimmed());
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(program, arguments + QStringList{port});
    // A crash, a non-zero exit code or fifteen minutes without an end gives -1; output that is no
    // number reads as 0.
    const bool done = child.waitForFinished(900000) && child.exitStatus() == QProcess::NormalExit
            && child.exitCode() == 0;
    server.kill();
    server.waitForFinished();
    return done ? child.readAllStandardOutput().trimmed().toLong() : -1;
}

long BenchRun::statusKb(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // With "VmRSS:" the line "VmRSS:  1234 kB" leaves "1234 kB", whose first word gives 1234.
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toLong();
    }
    return -1;
}

void BenchRun::resetPeak()
{
    // Freed heap memory goes back to the kernel first, or it would still count in the new peak.
    malloc_trim(0);
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}
