#ifndef REQUESTFIXTURE_H
#define REQUESTFIXTURE_H

// Helpers for tests of requests (library eas-engine-test-support).

#include "commandfixture.h"
#include "request.h"

#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

#include <type_traits>

class FolderSyncCommand;

namespace EasTest {

// A FolderSync, Provision or Ping reply that carries only its Status, as WBXML.
QByteArray folderSyncStatusReply(int status);
QByteArray provisionStatusReply(int status);
QByteArray pingStatusReply(int status);
// A web server's error page, which some servers send with HTTP 200 when
// their protocol handler fails.
QByteArray errorPage();
// A FolderSync answer that broke off after its key: the server's HTML error
// page follows the WBXML it had written (a real server's body).
QByteArray brokenOffFolderSync();
// A FolderSync reply with status 1, the new key and these Changes children
// (Add, Update and Delete elements as XML).
QByteArray folderSyncReply(const QByteArray &syncKey, const QByteArray &changes = QByteArray());
// One folder as a FolderSync Add element, at the top or under a parent.
QByteArray folderAdd(const QByteArray &serverId, int type, const QByteArray &name,
                     const QByteArray &parentId = "0");
// A Sync reply: the reply's own Status when not 0, then the Collection
// elements given as XML.
QByteArray syncReply(int status, const QByteArray &collections = QByteArray());
// A Search reply: its Status and, for 1, a Store with this status (none for
// 0) and content, given as XML with the prefixes airsync, email and gal.
QByteArray searchReply(int status, int storeStatus = 1, const QByteArray &store = QByteArray());
// One scripted exchange of a table row: the command, and its reply as WBXML,
// as "http:<status>" for a bare HTTP answer or as "drop" for a connection
// broken in the middle of the answer, with its content type.
struct ScriptStep
{
    QString command;
    QByteArray reply;
    QByteArray contentType = "application/vnd.ms-sync.wbxml";
};
using Script = QList<ScriptStep>;
// Scripts the steps on the server, in order.
void expectScript(FakeEasServer &server, const Script &script);
// The step repeated.
Script repeated(const ScriptStep &step, int times);

// One Collection of a Sync reply.
QByteArray syncCollection(const QByteArray &id, const QByteArray &syncKey, int status = 1,
                          const QByteArray &inner = QByteArray());

} // namespace EasTest

// The smallest request: one FolderSync from key "0" per send. Status 1 ends
// it with success; HTTP 503 is sent again through the base's back-off, at
// most five times; a stopped command ends it as cancelled; anything else ends
// it with the command's status.
class SingleCommandRequest : public Request
{
    Q_OBJECT
public:
    explicit SingleCommandRequest(quint64 accountId, const QString &commandName = QStringLiteral("FolderSync"));

    // Arms the resend timer as a subclass does after a failed command.
    void armResendTimer();

signals:
    // After each command outcome was handled.
    void commandHandled(int commandStatus);

protected slots:
    void retrySend() override;

protected:
    void startRequest() override;
    void cancelRequest() override;
    QString commandName() const override;

private:
    void send();
    void onCommandFinished(bool success);

    QString mCommandName;
    QPointer<FolderSyncCommand> mCommand;
    int mResends = 0;
};

// The requests' clock (expiry, how long a Ping was held) while it lives:
// it moves only when the test moves it, so no result depends on how busy the
// machine is. One at a time.
class TestClock
{
public:
    TestClock();
    ~TestClock();
    void advance(qint64 milliseconds);

private:
    static qint64 now();
    static qint64 sNow;
};

// Watches a request's requestCompleted().
class CompletedSpy : public QSignalSpy
{
public:
    explicit CompletedSpy(Request *request);

    // Waits for the end, then a little longer: true when requestCompleted()
    // came exactly once.
    bool waitForEnd(int timeout = EasTest::CommandTimeout);
};

// QTRY_* count their steps instead of the time: an expression that runs a
// synchronisation stretches their timeout many times over, past the test
// function's own limit. These wait by the clock and fail with the expression.
#define EAS_TRY_VERIFY(expr, timeout) QVERIFY2(QTest::qWaitFor([&]() { return bool(expr); }, timeout), #expr)
#define EAS_TRY_COMPARE(expr, expected, timeout)                                          \
    do {                                                                                  \
        std::decay_t<decltype(expr)> easTryLast{};                                        \
        const auto easTryHolds = [&]() { return (easTryLast = (expr)) == (expected); };  \
        static_cast<void>(QTest::qWaitFor(easTryHolds, timeout));                         \
        QCOMPARE(easTryLast, expected);                                                   \
    } while (false)

namespace EasTest {
// Starts the request and waits for its end: its status then, INT_MIN when
// requestCompleted() did not come exactly once.
int runRequest(Request &request, int timeout = CommandTimeout);
} // namespace EasTest

Q_DECLARE_METATYPE(EasTest::Script)

#endif // REQUESTFIXTURE_H
