/*
 * Supplies canned server replies and the means to run a request against them. The reply builders
 * write XML text, which one helper encodes as WBXML, and expectScript() queues such replies on the
 * fake server in the order they are to be used. SingleCommandRequest sends a FolderSync through
 * the common Request handling of retries, provisioning and cancelling. TestClock puts the
 * requests' time under the test's control, and runRequest() waits for a request to end exactly
 * once.
 */
#include "requestfixture.h"

#include "foldersynccommand.h"
#include "protocolutils.h"
#include "wbxmlfixtures.h"

#include <QFile>
#include <QTest>

#include <climits>

namespace {
// Network failures are reported as a base plus Qt's error code; this one is what Qt gives for an
// HTTP 503.
const int kServiceUnavailable = BaseProtocolCommand::NetworkErrorBase + QNetworkReply::ServiceUnavailableError;
const int kStopped = BaseProtocolCommand::NetworkErrorBase + QNetworkReply::OperationCanceledError;
// Long enough for a stray second end to show.
const int kLingerMs = 50;

// Namespace and content are pasted in unescaped: callers pass well-formed XML, and searchReply()
// relies on it to add further namespaces.
QByteArray document(const char *element, const char *xmlNamespace, const QByteArray &content)
{
    return EasTest::xmlToWbxml(QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                          "<!DOCTYPE ActiveSync PUBLIC \"-//MICROSOFT//DTD ActiveSync//EN\" "
                                          "\"http://www.microsoft.com/\">\n<")
                               + element + " xmlns=\"" + xmlNamespace + "\">" + content + "</" + element + ">");
}

// A fixture file as it stands.
QByteArray fileBytes(const QString &name)
{
    QFile file(EasTest::fixturePath(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray statusReply(const char *element, const char *xmlNamespace, int status)
{
    return document(element, xmlNamespace, "<Status>" + QByteArray::number(status) + "</Status>");
}
} // namespace

QByteArray EasTest::errorPage()
{
    return fileBytes(QStringLiteral("http/error-page.html"));
}

QByteArray EasTest::brokenOffFolderSync()
{
    return fileBytes(QStringLiteral("http/error-page-after-wbxml.bin"));
}

QByteArray EasTest::folderSyncStatusReply(int status)
{
    return statusReply("FolderSync", "FolderHierarchy:", status);
}

QByteArray EasTest::pingStatusReply(int status)
{
    return statusReply("Ping", "Ping:", status);
}

// The status is fixed at 1. Without changes the Changes element is left out altogether, not sent
// empty.
QByteArray EasTest::folderSyncReply(const QByteArray &syncKey, const QByteArray &changes)
{
    return document("FolderSync", "FolderHierarchy:",
                    "<Status>1</Status><SyncKey>" + syncKey + "</SyncKey>"
                            + (changes.isEmpty() ? QByteArray() : "<Changes>" + changes + "</Changes>"));
}

// Gives a fragment for the changes of folderSyncReply(); several can be joined. A name with an
// ampersand must come already escaped.
QByteArray EasTest::folderAdd(const QByteArray &serverId, int type, const QByteArray &name, const QByteArray &parentId)
{
    return "<Add><ServerId>" + serverId + "</ServerId><ParentId>" + parentId + "</ParentId><DisplayName>" + name
            + "</DisplayName><Type>" + QByteArray::number(type) + "</Type></Add>";
}

// A status of 0 leaves out the top-level Status, so that only the collections carry one.
QByteArray EasTest::syncReply(int status, const QByteArray &collections)
{
    QByteArray content;
    if (status)
        content += "<Status>" + QByteArray::number(status) + "</Status>";
    if (!collections.isEmpty())
        content += "<Collections>" + collections + "</Collections>";
    return document("Sync", "AirSync:", content);
}

QByteArray EasTest::searchReply(int status, int storeStatus, const QByteArray &store)
{
    QByteArray content = "<Status>" + QByteArray::number(status) + "</Status>";
    // The store is written only under an overall status of 1; otherwise storeStatus and store are
    // ignored. A storeStatus of 0 omits the inner Status.
    if (status == 1) {
        content += "<Response><Store>";
        if (storeStatus)
            content += "<Status>" + QByteArray::number(storeStatus) + "</Status>";
        content += store + "</Store></Response>";
    }
    // The second argument closes its own quote to declare three more prefixes, and document()
    // supplies the last closing quote.
    return document("Search", "Search:\" xmlns:airsync=\"AirSync:\" xmlns:email=\"Email:\" xmlns:gal=\"Gal:",
                    content);
}

QByteArray EasTest::syncCollection(const QByteArray &id, const QByteArray &syncKey, int status,
                                   const QByteArray &inner)
{
    return "<Collection><SyncKey>" + syncKey + "</SyncKey><CollectionId>" + id + "</CollectionId><Status>"
            + QByteArray::number(status) + "</Status>" + inner + "</Collection>";
}

void EasTest::expectScript(FakeEasServer &server, const Script &script)
{
    for (const ScriptStep &step : script) {
        FakeEasServer::Exchange &exchange = server.expect(step.command);
        // "http:503" answers with the bare status 503, the number after the five characters of the
        // prefix; "drop" calls drop() on the exchange; other texts are sent as the body with the
        // step's content type.
        if (step.reply.startsWith("http:"))
            exchange.replyStatus(step.reply.mid(5).toInt());
        else if (step.reply == "drop")
            exchange.drop();
        else
            exchange.replyBody(step.reply).replyHeader("Content-Type", step.contentType);
    }
}

EasTest::Script EasTest::repeated(const ScriptStep &step, int times)
{
    Script script;
    for (int i = 0; i < times; ++i)
        script.append(step);
    return script;
}

QByteArray EasTest::provisionStatusReply(int status)
{
    return statusReply("Provision", "Provision:", status);
}

// The name is only what commandName() reports; the command sent is a FolderSync whatever it says.
SingleCommandRequest::SingleCommandRequest(quint64 accountId, const QString &commandName)
    : Request(accountId, 7)
    , mCommandName(commandName)
{
}

void SingleCommandRequest::armResendTimer()
{
    startResendTimer();
}

QString SingleCommandRequest::commandName() const
{
    return mCommandName;
}

void SingleCommandRequest::startRequest()
{
    // A request that is started again gets its full number of resends.
    mResends = 0;
    send();
}

void SingleCommandRequest::retrySend()
{
    // The first send is not counted, so a limit of 3 would allow 4 sends. After that the request
    // ends with the status the last answer left.
    if (mResends >= ProtocolUtils::CommandMaxRetriesCount) {
        reportRequestCompleted();
        return;
    }
    ++mResends;
    send();
}

void SingleCommandRequest::cancelRequest()
{
    // The request is not completed here: a command that ends with kStopped does that in
    // onCommandFinished().
    if (mCommand)
        mCommand->stop();
}

void SingleCommandRequest::send()
{
    if (mCommand) {
        // A late end of the replaced command must not be taken for the new one's. It is deleted
        // later, as it may still be running code further up the stack.
        disconnect(mCommand.data(), nullptr, this, nullptr);
        mCommand->deleteLater();
    }
    mCommand = new FolderSyncCommand(accountId(), this);
    mCommand->setSyncKey(QStringLiteral("0"));
    // Connected before the start, so that an end signalled from within start() is not missed.
    connect(mCommand.data(), &FolderSyncCommand::finished, this, &SingleCommandRequest::onCommandFinished);
    mCommand->start();
}

void SingleCommandRequest::onCommandFinished(bool success)
{
    FolderSyncCommand *command = mCommand.data();
    // Read first, because the command may be released below while its status is still needed for
    // the signal at the end.
    const int commandStatus = command->status();
    // When provisioning takes over, the command is let go and the request is neither given a
    // status nor completed here.
    if (checkProvisionStatus(command)) {
        mCommand.clear();
        command->deleteLater();
    } else {
        setStatus(commandStatus);
        if (success && commandStatus == 1) {
            resetTimeoutFactor();
            reportRequestCompleted();
        } else if (commandStatus == kServiceUnavailable) {
            // The request stays open; the next attempt comes through retrySend().
            startResendTimer();
        } else {
            // Other results end the request at once, with a stopped command's status replaced by
            // the cancelled one.
            if (commandStatus == kStopped)
                setStatus(RequestStatusCancelled);
            reportRequestCompleted();
        }
    }
    // Sent in every case, retry and provisioning included, with the command's own status, and
    // after a completion has been reported.
    emit commandHandled(commandStatus);
}

// Static because the clock is installed as a plain function, so two TestClocks at once would share
// one time.
qint64 TestClock::sNow = 0;

TestClock::TestClock()
{
    // Where the system's clock is, so that times taken before still compare.
    sNow = Request::now();
    Request::setClock(&TestClock::now);
}

TestClock::~TestClock()
{
    Request::setClock(nullptr);
}

void TestClock::advance(qint64 milliseconds)
{
    // Only the number moves: no timer fires because of it, and time stands still between calls.
    sNow += milliseconds;
}

qint64 TestClock::now()
{
    return sNow;
}

CompletedSpy::CompletedSpy(Request *request)
    : QSignalSpy(request, &Request::requestCompleted)
{
}

bool CompletedSpy::waitForEnd(int timeout)
{
    // An end that came before this call is already recorded, and wait() would look only for a
    // further one.
    if (isEmpty() && !wait(timeout))
        return false;
    QTest::qWait(kLingerMs);
    // A second end within the linger time makes this false, just as a missing one does.
    return count() == 1;
}

int EasTest::runRequest(Request &request, int timeout)
{
    // The spy exists before the start, so a request that ends inside start() is counted. INT_MIN
    // stands for no end in time or more than one.
    CompletedSpy completed(&request);
    request.start();
    return completed.waitForEnd(timeout) ? request.status() : INT_MIN;
}
