// The peak memory of one attachment download by ItemOperations, as a
// multipart reply of 16, 64, 128 and 256 MB from a scripted server: into the
// command's memory (the file's bytes held as partData(), the road every
// other reply takes) beside into a file as the reply arrives. The server and
// each download run in processes of their own. Prints each download's peak
// growth over its process's state before the download, and the ratio of
// file to memory; a reply beyond what a fetch may hold in memory fails that
// way by design.
//
//   tests/support/run-test build/bench/bench_download

#include "benchrun.h"
#include "commandfixture.h"
#include "easaccount.h"
#include "enginefixture.h"
#include "fakeeasserver.h"
#include "fetchitemcommand.h"
#include "protocolutils.h"
#include "wbxmlfixtures.h"

#include <QCoreApplication>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <cstdio>

namespace {
const QByteArray kFileReference("mail/1/2");

QByteArray int32(qint32 value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

// The WBXML part naming the file, then the bytes.
QByteArray multipartReply(int size)
{
    const QByteArray wbxml = EasTest::xmlToWbxml(
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE ActiveSync PUBLIC \"-//MICROSOFT//DTD ActiveSync//EN\" "
            "\"http://www.microsoft.com/\">\n<ItemOperations xmlns=\"ItemOperations:\" xmlns:base=\"AirSyncBase:\">"
            "<Status>1</Status><Response><Fetch><Status>1</Status><base:FileReference>" + kFileReference
            + "</base:FileReference><Properties><base:ContentType>application/octet-stream</base:ContentType>"
              "<Part>1</Part></Properties></Fetch></Response></ItemOperations>");
    const qint32 head = 4 + 2 * 8;
    QByteArray reply = int32(2) + int32(head) + int32(wbxml.size()) + int32(head + wbxml.size()) + int32(size) + wbxml;
    reply.append(QByteArray(size, 'x'));
    return reply;
}

// Serves one reply of this size and says its port on standard output, until
// the download's process ends.
int serve(int megabytes)
{
    FakeEasServer server;
    server.expect(QStringLiteral("ItemOperations"))
            .replyBody(multipartReply(megabytes * 1024 * 1024))
            .replyHeader("Content-Type", "application/vnd.ms-sync.multipart");
    std::printf("%u\n", unsigned(server.port()));
    std::fflush(stdout);
    return QCoreApplication::exec();
}

// One download in this process from the server at this port: the peak's
// growth in KB, -1 when it failed.
long download(bool toFile, int megabytes, int port)
{
    EngineFixture engine;
    EasAccount *account = EasTest::startServerAccount(engine, QStringLiteral("127.0.0.1"), port);
    if (!account)
        return -1;
    account->setProtocolVersion(EasAccount::ProtocolVersion14_1);
    QTemporaryDir folder;
    QSaveFile file(folder.filePath(QStringLiteral("attachment")));
    if (!file.open(QIODevice::WriteOnly))
        return -1;
    FetchItemCommand command(account->id(), nullptr);
    command.setStore(QStringLiteral("Mailbox"));
    command.setFileReference(QString::fromLatin1(kFileReference));
    command.setAcceptMultipart(true);
    if (toFile)
        command.setDestination(&file);
    const long before = BenchRun::statusKb("VmHWM:");
    FinishedSpy finished(&command);
    command.start();
    if (!finished.waitForEnd(600000) || !finished.success() || command.partSize() != megabytes * 1024 * 1024)
        return -1;
    return BenchRun::statusKb("VmHWM:") - before;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() == 3 && arguments.at(1) == QLatin1String("--serve"))
        return serve(arguments.at(2).toInt());
    if (arguments.size() == 5 && arguments.at(1) == QLatin1String("--download")) {
        const long grown = download(arguments.at(2) == QLatin1String("file"), arguments.at(3).toInt(),
                                    arguments.at(4).toInt());
        std::printf("%ld\n", grown);
        return grown < 0 ? 1 : 0;
    }

    const auto run = [](const char *mode, int megabytes) {
        return BenchRun::measure({QStringLiteral("--serve"), QString::number(megabytes)},
                                 {QStringLiteral("--download"), QLatin1String(mode), QString::number(megabytes)});
    };
    std::printf("%8s %14s %14s %8s\n", "reply", "memory (MB)", "file (MB)", "ratio");
    int failures = 0;
    for (int megabytes : {16, 64, 128, 256}) {
        const bool held = megabytes * 1024LL * 1024 < ProtocolUtils::DownloadSizeLimit;
        const long memory = run("memory", megabytes);
        const long file = run("file", megabytes);
        if (!held && memory < 0 && file >= 0) {
            std::printf("%5d MB %14s %14.1f %8s\n", megabytes, "beyond cap", file / 1024.0, "-");
            continue;
        }
        if (memory < 0 || file < 0) {
            std::printf("%5d MB  failed\n", megabytes);
            ++failures;
            continue;
        }
        std::printf("%5d MB %14.1f %14.1f %8.3f\n", megabytes, memory / 1024.0, file / 1024.0,
                    memory > 0 ? double(file) / double(memory) : 0.0);
    }
    return failures == 0 ? 0 : 1;
}
