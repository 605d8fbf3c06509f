#include "baseprotocolcommand.h"
#include "commandtestbase.h"
#include "easdatabase.h"
#include "fakeeasserver.h"
#include "fetchitemrequest.h"
#include "logcapture.h"
#include "mailstoragedouble.h"
#include "plantedlink.h"
#include "requestfixture.h"
#include "requestmanager.h"
#include "storagesfactory.h"
#include "wbxmlfixtures.h"

#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtEndian>
#include <QtTest>

// Downloads through the request manager against a scripted server: an
// attachment in ranges of 65536 bytes with its progress, whole messages and
// the attachments they still lack, and how each of them fails.
namespace {

const quint64 kMessage = 7;
const quint64 kOtherMessage = 8;
const QString kAttachment = QStringLiteral("1");
const QString kSecondAttachment = QStringLiteral("3");
const QString kBodyPart = QStringLiteral("2");
const QByteArray kFileReference("mail/7/1");
const QByteArray kWbxmlType("application/vnd.ms-sync.wbxml");

using Progress = QList<QPair<qlonglong, qlonglong>>; // (received, total) in the order reported
using Ranges = QList<QByteArray>;

// The mail store of the account: message 7 with two attachments and a body
// part, message 8 with none.
class AttachmentStore : public MailStorageDouble
{
public:
    explicit AttachmentStore(QObject *parent)
        : MailStorageDouble(parent)
    {
        setServerUid(kMessage, QStringLiteral("m7"));
        setServerUid(kOtherMessage, QStringLiteral("m8"));
        fileReferences.insert(kAttachment, QString::fromLatin1(kFileReference));
        fileReferences.insert(kSecondAttachment, QStringLiteral("mail/7/3"));
    }

    QMap<QString, QString> fileReferences; // of message 7's attachments, by location
    QStringList missing{kAttachment, kSecondAttachment};
    QMap<QString, QByteArray> stored; // by location
    QStringList storedTypes;
    QList<EasEmailItem> changed;
    QList<quint64> bodies;
    bool refuse = false;
    QString swapAt;
    QScopedPointer<PlantedLink> swap;

    bool updateEmails(QList<EasEmailItem> &, QList<EasEmailItem> &items, const QStringList &, const QString &) override
    {
        changed += items;
        return !refuse;
    }
    // Another app's link in the place of the file as the store reads it.
    bool updateMessagePartFromFile(unsigned long long id, const QString &location, const QString &type,
                                   const QString &fileName, const QString &subtype) override
    {
        if (!swapAt.isEmpty())
            swap.reset(new PlantedLink(swapAt, PlantedLink::File));
        return MailStorageDouble::updateMessagePartFromFile(id, location, type, fileName, subtype);
    }
    bool updateBodyPart(unsigned long long id, const EasBodyContainer &) override
    {
        bodies.append(id);
        return !refuse;
    }
    bool updateMessagePart(unsigned long long id, const QString &location, const QString &type,
                           const QByteArray &data, const QString &subtype) override
    {
        if (refuse || id != kMessage)
            return false;
        stored.insert(location, data);
        storedTypes.append(type + QLatin1Char('/') + subtype);
        return true;
    }
    QStringList queryAttachmentsLocations(unsigned long long id, bool) override
    {
        QStringList locations;
        for (const QString &location : (id == kMessage ? missing : QStringList())) {
            if (!stored.contains(location))
                locations.append(location);
        }
        return locations;
    }
    int isAttachmentPart(unsigned long long id, const QString &location) override
    {
        if (id != kMessage)
            return -1;
        return location == kBodyPart ? 0 : fileReferences.contains(location) || location == QLatin1String("9") ? 1 : -1;
    }
    QString fileReferenceFromLocation(unsigned long long id, const QString &location) override
    {
        return id == kMessage ? fileReferences.value(location) : QString();
    }
};

QByteArray document(const QByteArray &content)
{
    return EasTest::xmlToWbxml("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE ActiveSync PUBLIC "
                               "\"-//MICROSOFT//DTD ActiveSync//EN\" \"http://www.microsoft.com/\">\n"
                               "<ItemOperations xmlns=\"ItemOperations:\" xmlns:airsync=\"AirSync:\" "
                               "xmlns:base=\"AirSyncBase:\" xmlns:email=\"Email:\" xmlns:search=\"Search:\">"
                               + content + "</ItemOperations>");
}

QByteArray content(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char(i % 251);
    return bytes;
}

QByteArray int32(qint32 value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

// The file's Fetch result: its status, and these Properties.
QByteArray fileResult(const QByteArray &properties, int status = 1, const QByteArray &fileReference = kFileReference)
{
    return document("<Status>1</Status><Response><Fetch><Status>" + QByteArray::number(status)
                    + "</Status><base:FileReference>" + fileReference + "</base:FileReference>"
                    + (properties.isEmpty() ? QByteArray() : "<Properties>" + properties + "</Properties>")
                    + "</Fetch></Response>");
}

// One range of the file as the server sends it in a multipart reply: the
// WBXML part naming the file, its Range (none when from is negative) and
// its Total (none when negative), then the bytes. An empty range comes inside the WBXML: a
// multipart reply cannot end in an empty part.
QByteArray rangeReply(const QByteArray &data, qint64 from, qint64 total,
                      const QByteArray &fileReference = kFileReference)
{
    QByteArray properties;
    if (!data.isEmpty() && from >= 0)
        properties += "<Range>" + QByteArray::number(from) + '-' + QByteArray::number(from + data.size() - 1)
                + "</Range>";
    if (total >= 0)
        properties += "<Total>" + QByteArray::number(total) + "</Total>";
    properties += "<base:ContentType>application/pdf</base:ContentType>";
    if (data.isEmpty())
        return fileResult(properties + "<Data></Data>", 1, fileReference);
    const QByteArray wbxml = fileResult(properties + "<Part>1</Part>", 1, fileReference);
    const qint32 head = 4 + 2 * 8;
    return int32(2) + int32(head) + int32(wbxml.size()) + int32(head + wbxml.size()) + int32(data.size()) + wbxml
            + data;
}

// The ranges of a file of this size, as the server answers them.
EasTest::Script rangedScript(const QByteArray &file, const QByteArray &fileReference = kFileReference)
{
    EasTest::Script script;
    for (int from = 0; from == 0 || from < file.size(); from += 65536)
        script.append({QStringLiteral("ItemOperations"), rangeReply(file.mid(from, 65536), from, file.size(),
                                                                    fileReference)});
    return script;
}

EasTest::ScriptStep statusStep(int status)
{
    return {QStringLiteral("ItemOperations"), document("<Status>" + QByteArray::number(status) + "</Status>")};
}

EasTest::ScriptStep fetchFailedStep(int status)
{
    return {QStringLiteral("ItemOperations"), fileResult(QByteArray(), status)};
}

// A whole-message reply: each message by its LongId with its own status.
EasTest::ScriptStep messagesStep(const QList<QPair<QByteArray, int>> &messages)
{
    QByteArray fetches;
    for (const auto &message : messages) {
        fetches += "<Fetch><Status>" + QByteArray::number(message.second) + "</Status><search:LongId>" + message.first
                + "</search:LongId><airsync:Class>Email</airsync:Class>";
        if (message.second == 1)
            fetches += "<Properties><email:Subject>Subject " + message.first + "</email:Subject><base:Body>"
                       "<base:Type>1</base:Type><base:Data>The whole body</base:Data></base:Body></Properties>";
        fetches += "</Fetch>";
    }
    return {QStringLiteral("ItemOperations"), document("<Status>1</Status><Response>" + fetches + "</Response>")};
}

// A reply the connection breaks in the middle of.
EasTest::ScriptStep cutStep(const QByteArray &reply)
{
    return {QStringLiteral("ItemOperations"), "cut:" + reply};
}

// Scripts the steps; a multipart reply goes with its own content type.
void expect(FakeEasServer &server, const EasTest::Script &script)
{
    for (EasTest::ScriptStep step : script) {
        const bool cut = step.reply.startsWith("cut:");
        if (cut)
            step.reply.remove(0, 4);
        FakeEasServer::Exchange &exchange = server.expect(step.command);
        if (cut)
            exchange.drop();
        if (step.reply.startsWith("http:"))
            exchange.replyStatus(step.reply.mid(5).toInt());
        else if (step.reply.startsWith(int32(2)))
            exchange.replyBody(step.reply).replyHeader("Content-Type", "application/vnd.ms-sync.multipart");
        else
            exchange.replyBody(step.reply).replyHeader("Content-Type", kWbxmlType);
    }
}

} // namespace

Q_DECLARE_METATYPE(Progress)

class tst_FetchRequests : public CommandTestBase
{
    Q_OBJECT
public:
    tst_FetchRequests() : CommandTestBase(EasAccount::ProtocolVersion14_1) {}

private slots:
    void init();
    void cleanup();

    void attachmentInRanges_data();
    void attachmentInRanges();
    void attachmentFailures_data();
    void attachmentFailures();
    void cancelDuringDownloadEndsOnce();
    void linkOnTheWayIsRefused_data();
    void linkOnTheWayIsRefused();
    void fileIsNotReadBackThroughItsName();
    void messagesDownload_data();
    void messagesDownload();
    void equalServerIdsReachTheirOwnMessages_data();
    void equalServerIdsReachTheirOwnMessages();
    void fileGoesOnlyIntoThePartThatHoldsItsReference_data();
    void fileGoesOnlyIntoThePartThatHoldsItsReference();
    void serverContentTypeAddsNoHeaderLine();
    void secondDownloadOfAPartWhileTheFirstRuns();
    void messageNotAskedForIsNotReportedFetched_data();
    void messageNotAskedForIsNotReportedFetched();
    void messagesNoneOfWhichCanBeAskedForSendNothing_data();
    void messagesNoneOfWhichCanBeAskedForSendNothing();
    void attachmentWhoseReferenceCannotGoEndsFailedUnsent();

private:
    AttachmentStore *store() const;
    // Waits for the one requestFinished of the request; its status, INT_MIN
    // when it did not come exactly once.
    int finished(QSignalSpy &spy, qulonglong requestId);
    // The ranges the server was asked for, in order.
    Ranges askedRanges() const;
    Progress progressOf(const QSignalSpy &spy, qulonglong requestId) const;
    // The account's folder of downloaded attachments.
    QString downloads() const;
};

void tst_FetchRequests::init()
{
    Request::setTimeScale(0.001);
    StoragesFactory::setMailStorageMaker(
            [](EasAccount *, QObject *parent) -> MailStorage * { return new AttachmentStore(parent); });
    CommandTestBase::init();
    QVERIFY(mAccount);
    QVERIFY(store());
    mAccount->setSupportedCommands({QStringLiteral("ItemOperations"), QStringLiteral("Provision")});
}

void tst_FetchRequests::cleanup()
{
    if (mAccount)
        QDir(downloads()).removeRecursively();
    CommandTestBase::cleanup();
    StoragesFactory::setMailStorageMaker(StoragesFactory::MailStorageMaker());
}

QString tst_FetchRequests::downloads() const
{
    return QFileInfo(FetchItemRequest::filePath(mAccount->id(), kMessage, kAttachment)).absolutePath();
}

AttachmentStore *tst_FetchRequests::store() const
{
    return mAccount ? dynamic_cast<AttachmentStore *>(mAccount->mailStorage().data()) : nullptr;
}

int tst_FetchRequests::finished(QSignalSpy &spy, qulonglong requestId)
{
    if (spy.isEmpty() && !spy.wait(EasTest::CommandTimeout))
        return INT_MIN;
    // A second end would follow closely.
    QTest::qWait(50);
    if (spy.size() != 1 || spy.first().at(1).toULongLong() != requestId)
        return INT_MIN;
    return spy.first().at(2).toInt();
}

Ranges tst_FetchRequests::askedRanges() const
{
    static const QRegularExpression range(QStringLiteral("<Range>([^<]*)</Range>"));
    Ranges ranges;
    for (const FakeEasServer::Request &request : mServer->requests())
        ranges.append(range.match(request.bodyXml()).captured(1).toLatin1());
    return ranges;
}

Progress tst_FetchRequests::progressOf(const QSignalSpy &spy, qulonglong requestId) const
{
    Progress progress;
    for (const QList<QVariant> &report : spy) {
        if (report.at(1).toULongLong() == requestId) // the total goes first
            progress.append({report.at(3).toLongLong(), report.at(2).toLongLong()});
    }
    return progress;
}

void tst_FetchRequests::attachmentInRanges_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<Ranges>("ranges");
    QTest::addColumn<Progress>("progress");

    QTest::newRow("empty-file") << 0 << Ranges{"0-65535"} << Progress{{0, 0}};
    QTest::newRow("one-byte") << 1 << Ranges{"0-65535"} << Progress{{1, 1}};
    QTest::newRow("exactly-one-range") << 65536 << Ranges{"0-65535"} << Progress{{65536, 65536}};
    QTest::newRow("one-byte-over-a-range") << 65537 << Ranges{"0-65535", "65536-65536"}
                                           << Progress{{65536, 65537}, {65537, 65537}};
    QTest::newRow("exactly-two-ranges") << 131072 << Ranges{"0-65535", "65536-131071"}
                                        << Progress{{65536, 131072}, {131072, 131072}};
    QTest::newRow("150000-bytes") << 150000 << Ranges{"0-65535", "65536-131071", "131072-149999"}
                                  << Progress{{65536, 150000}, {131072, 150000}, {150000, 150000}};
}

// The ranges follow the Total; progress comes after each incomplete range
// and once more when the store holds the whole content.
void tst_FetchRequests::attachmentInRanges()
{
    QFETCH(int, size);
    QFETCH(Ranges, ranges);
    QFETCH(Progress, progress);

    const QByteArray file = content(size);
    expect(*mServer, rangedScript(file));
    RequestManager *manager = RequestManager::instance();
    QSignalSpy ended(manager, &RequestManager::requestFinished);
    QSignalSpy reports(manager, &RequestManager::requestProgress);
    manager->onDownloadMessagePartRequest(mAccount->id(), kMessage, kAttachment, 41);
    QCOMPARE(finished(ended, 41), 0);
    QCOMPARE(askedRanges(), ranges);
    QCOMPARE(progressOf(reports, 41), progress);
    QCOMPARE(store()->stored.value(kAttachment), file);
    QCOMPARE(store()->storedTypes, QStringList{QStringLiteral("application/pdf")});
    QFile downloaded(FetchItemRequest::filePath(mAccount->id(), kMessage, kAttachment));
    QVERIFY(downloaded.open(QIODevice::ReadOnly));
    QCOMPARE(downloaded.readAll(), file);
    const FakeEasServer::Request first = mServer->requests().first();
    QCOMPARE(first.header("MS-ASAcceptMultiPart"), QByteArray("T"));
    QVERIFY(first.bodyXml().contains(QStringLiteral("<Store>Mailbox</Store>")));
}

void tst_FetchRequests::attachmentFailures_data()
{
    QTest::addColumn<QString>("location");
    QTest::addColumn<EasTest::Script>("script");
    QTest::addColumn<bool>("refuse");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("stored");
    QTest::addColumn<Progress>("progress");

    const QByteArray file = content(150000);
    const EasTest::ScriptStep firstRange{QStringLiteral("ItemOperations"), rangeReply(file.left(65536), 0, 150000)};
    const EasTest::ScriptStep nothingMore{QStringLiteral("ItemOperations"), rangeReply(QByteArray(), 65536, 150000)};
    const EasTest::Script whole = rangedScript(content(10));
    const Progress none;

    // A Total the replies never reach ends instead of asking for ever.
    QTest::newRow("total-that-adds-no-bytes") << kAttachment << EasTest::Script{firstRange, nothingMore} << false << -2
                                              << false << Progress{{65536, 150000}};
    // Bytes of another place of the file are never stored as the range asked for.
    const QByteArray pair = content(131072);
    const EasTest::ScriptStep pairFirst{QStringLiteral("ItemOperations"), rangeReply(pair.left(65536), 0, 131072)};
    QTest::newRow("second-range-answered-as-the-first")
            << kAttachment
            << EasTest::Script{pairFirst, {QStringLiteral("ItemOperations"), rangeReply(pair.left(65536), 0, 131072)}}
            << false << -2 << false << Progress{{65536, 131072}};
    QTest::newRow("second-range-answered-with-the-third")
            << kAttachment
            << EasTest::Script{firstRange,
                               {QStringLiteral("ItemOperations"), rangeReply(file.mid(131072), 131072, 150000)}}
            << false << -2 << false << Progress{{65536, 150000}};
    // Without a Range nothing tells the place, but the Total tells too much.
    QTest::newRow("whole-file-again-without-range")
            << kAttachment
            << EasTest::Script{firstRange, {QStringLiteral("ItemOperations"), rangeReply(file, -1, 150000)}}
            << false << -2 << false << Progress{{65536, 150000}};
    QTest::newRow("range-inside-wbxml-from-elsewhere")
            << kAttachment
            << EasTest::Script{{QStringLiteral("ItemOperations"),
                                fileResult("<Range>10-19</Range><Total>20</Total>"
                                           "<base:ContentType>application/pdf</base:ContentType><Data>"
                                           + content(10).toBase64() + "</Data>")}}
            << false << -2 << false << none;
    // The file changed on the server between two ranges: its old head and
    // its new tail are no file at all.
    const QByteArray shorter = content(100000);
    QTest::newRow("total-shrinks-between-ranges")
            << kAttachment
            << EasTest::Script{firstRange,
                               {QStringLiteral("ItemOperations"), rangeReply(shorter.mid(65536), 65536, 100000)}}
            << false << -2 << false << Progress{{65536, 150000}};
    // The first Total stands: a later range without one is not the end.
    QTest::newRow("later-range-without-total")
            << kAttachment
            << EasTest::Script{firstRange,
                               {QStringLiteral("ItemOperations"), rangeReply(file.mid(65536, 65536), 65536, -1)}}
            << false << -2 << false << Progress{{65536, 150000}};
    QTest::newRow("store-refuses-the-content") << kAttachment << whole << true << -2 << false << none;
    QTest::newRow("part-without-file-reference") << QStringLiteral("9") << EasTest::Script{} << false << -2 << false
                                                 << none;
    QTest::newRow("part-not-in-message") << QStringLiteral("5") << EasTest::Script{} << false << -2 << false << none;
    QTest::newRow("retry-later-111-then-the-range") << kAttachment << EasTest::Script{statusStep(111)} + whole
                                                    << false << 0 << true << Progress{{10, 10}};
    QTest::newRow("retry-later-111-after-first-range")
            << kAttachment << EasTest::Script{firstRange, statusStep(111)} + rangedScript(file).mid(1) << false << 0
            << true << Progress{{65536, 150000}, {131072, 150000}, {150000, 150000}};
    // Broken on its way: nothing of it stays.
    QTest::newRow("cut-after-first-range") << kAttachment << EasTest::Script{firstRange, cutStep(rangedScript(file).at(1).reply)}
                                           << false << BaseProtocolCommand::NetworkErrorBase + int(QNetworkReply::RemoteHostClosedError)
                                           << false << Progress{{65536, 150000}};
    QTest::newRow("retry-later-111-for-ever") << kAttachment << EasTest::repeated(statusStep(111), 6) << false << 111
                                              << false << none;
    QTest::newRow("fetch-failed-6") << kAttachment << EasTest::Script{fetchFailedStep(6)} << false << 6 << false
                                    << none;
    QTest::newRow("server-error-110") << kAttachment << EasTest::Script{statusStep(110)} << false << 110 << false
                                      << none;
    QTest::newRow("http-500") << kAttachment << EasTest::Script{{QStringLiteral("ItemOperations"), "http:500"}}
                              << false
                              << BaseProtocolCommand::NetworkErrorBase + int(QNetworkReply::InternalServerError)
                              << false << none;
    // Provisioning, asked for by a failed run, then the download from byte 0.
    QTest::newRow("http-449-provisions-then-the-range")
            << kAttachment
            << EasTest::Script{{QStringLiteral("ItemOperations"), "http:449"},
                               {QStringLiteral("Provision"),
                                EasTest::fixtureWbxml(QStringLiteral("provision/response-policy.xml"))},
                               {QStringLiteral("Provision"),
                                EasTest::fixtureWbxml(QStringLiteral("provision/response-acknowledged.xml"))}}
                    + whole
            << false << 0 << true << Progress{{10, 10}};
    // A server answering stray bytes gets one quick try more.
    const EasTest::ScriptStep stray{QStringLiteral("ItemOperations"), QByteArray::fromHex("8c3e09f7a15d22b06e4471c9d3f8")};
    QTest::newRow("stray-bytes-twice") << kAttachment << EasTest::Script{stray, stray} << false
                                       << int(BaseProtocolCommand::NotWbxmlReplyStatus) << false << none;
    QTest::newRow("stray-bytes-then-the-range") << kAttachment << EasTest::Script{stray} + whole << false << 0 << true
                                                << Progress{{10, 10}};
    // A reply with no content at all is no download.
    QTest::newRow("empty-reply") << kAttachment << EasTest::Script{{QStringLiteral("ItemOperations"), QByteArray()}}
                                 << false << -2 << false << none;
    // The server ignored the multipart request: the content inside the WBXML.
    QTest::newRow("content-inside-wbxml")
            << kAttachment
            << EasTest::Script{{QStringLiteral("ItemOperations"),
                                fileResult("<base:ContentType>application/pdf</base:ContentType><Data>"
                                           + content(10).toBase64() + "</Data>")}}
            << false << 0 << true << Progress{{10, 10}};
}

void tst_FetchRequests::attachmentFailures()
{
    QFETCH(QString, location);
    QFETCH(EasTest::Script, script);
    QFETCH(bool, refuse);
    QFETCH(int, status);
    QFETCH(bool, stored);
    QFETCH(Progress, progress);

    store()->fileReferences.insert(QStringLiteral("9"), QString());
    store()->refuse = refuse;
    expect(*mServer, script);
    RequestManager *manager = RequestManager::instance();
    QSignalSpy ended(manager, &RequestManager::requestFinished);
    QSignalSpy reports(manager, &RequestManager::requestProgress);
    manager->onDownloadMessagePartRequest(mAccount->id(), kMessage, location, 42);
    QCOMPARE(finished(ended, 42), status);
    QCOMPARE(mServer->requests().size(), script.size());
    QCOMPARE(store()->stored.contains(location), stored);
    QCOMPARE(progressOf(reports, 42), progress);
    // The file of a stored part alone, under its own name; no piece of any
    // other.
    const QString name = QFileInfo(FetchItemRequest::filePath(mAccount->id(), kMessage, location)).fileName();
    QCOMPARE(QDir(downloads()).entryList(QDir::Files | QDir::Hidden), stored ? QStringList{name} : QStringList());
}

// The server's change of the mail lists its attachments anew while a file
// is on its way: the place the download was asked for now holds another
// file (another reference). The bytes go into the part that holds the file
// asked for now, under that part's name, or nowhere when no part holds it.
void tst_FetchRequests::fileGoesOnlyIntoThePartThatHoldsItsReference_data()
{
    QTest::addColumn<QString>("holder"); // where mail/7/1 is now; none when it is gone
    QTest::addColumn<int>("status");
    QTest::newRow("moved-to-another-place") << kSecondAttachment << 0;
    QTest::newRow("gone-from-the-mail") << QString() << -2;
}

void tst_FetchRequests::fileGoesOnlyIntoThePartThatHoldsItsReference()
{
    QFETCH(QString, holder);
    QFETCH(int, status);
    const QByteArray file = content(10 * 65536);
    expect(*mServer, rangedScript(file));
    RequestManager *manager = RequestManager::instance();
    QSignalSpy ended(manager, &RequestManager::requestFinished);
    manager->onDownloadMessagePartRequest(mAccount->id(), kMessage, kAttachment, 43);
    // The first range has been asked for: the request read the reference.
    QVERIFY(QTest::qWaitFor([this] { return !mServer->requests().isEmpty(); }, EasTest::CommandTimeout));
    QVERIFY(ended.isEmpty());
    QVERIFY(!store()->stored.contains(kAttachment));
    store()->fileReferences.insert(kAttachment, QStringLiteral("mail/7/9"));
    if (!holder.isEmpty())
        store()->fileReferences.insert(holder, QString::fromLatin1(kFileReference));
    QCOMPARE(finished(ended, 43), status);
    QVERIFY2(!store()->stored.contains(kAttachment),
             "the file of mail/7/1 is stored as the content of the part that now holds mail/7/9");
    QStringList files;
    if (!holder.isEmpty()) {
        QCOMPARE(store()->stored.value(holder), file);
        files.append(QFileInfo(FetchItemRequest::filePath(mAccount->id(), kMessage, holder)).fileName());
    }
    QCOMPARE(store()->stored.size(), files.size());
    QCOMPARE(QDir(downloads()).entryList(QDir::Files | QDir::Hidden), files);
}

// A cancel while a range is on its way ends the download once, with -4.
void tst_FetchRequests::cancelDuringDownloadEndsOnce()
{
    const QByteArray file = content(150000);
    expect(*mServer, {rangedScript(file).first()});
    mServer->expect(QStringLiteral("ItemOperations")).silent();
    RequestManager *manager = RequestManager::instance();
    QSignalSpy ended(manager, &RequestManager::requestFinished);
    manager->onDownloadMessagePartRequest(mAccount->id(), kMessage, kAttachment, 43);
    QVERIFY(mServer->waitForRequests(2));
    manager->onCancelRequest(mAccount->id(), 43);
    QCOMPARE(finished(ended, 43), -4);
    QVERIFY(store()->stored.isEmpty());
}

void tst_FetchRequests::linkOnTheWayIsRefused_data()
{
    QTest::addColumn<int>("up"); // folders up from the attachment's file
    QTest::addColumn<int>("target");

    QTest::newRow("at-the-name-to-a-file") << 0 << int(PlantedLink::File);
    QTest::newRow("at-the-name-to-a-folder") << 0 << int(PlantedLink::Folder);
    QTest::newRow("at-the-account-folder-to-a-file") << 1 << int(PlantedLink::File);
    QTest::newRow("at-the-account-folder-to-a-folder") << 1 << int(PlantedLink::Folder);
    QTest::newRow("at-mail_attachments-to-a-file") << 2 << int(PlantedLink::File);
    QTest::newRow("at-mail_attachments-to-a-folder") << 2 << int(PlantedLink::Folder);
}

// Another app may plant links in the shared Downloads folder: the download
// fails before asking the server and writes nothing through them.
void tst_FetchRequests::linkOnTheWayIsRefused()
{
    QFETCH(int, up);
    QFETCH(int, target);

    QString path = FetchItemRequest::filePath(mAccount->id(), kMessage, kAttachment);
    for (int i = 0; i < up; ++i)
        path = QFileInfo(path).absolutePath();
    const PlantedLink link(path, PlantedLink::Target(target));
    QVERIFY(link.planted());
    LogCapture capture;
    RequestManager *manager = RequestManager::instance();
    QSignalSpy ended(manager, &RequestManager::requestFinished);
    manager->onDownloadMessagePartRequest(mAccount->id(), kMessage, kAttachment, 46);
    QCOMPARE(finished(ended, 46), int(Request::RequestStatusFailed));
    QVERIFY(mServer->requests().isEmpty());
    QVERIFY(store()->stored.isEmpty());
    QVERIFY(link.targetUntouched());
    QVERIFY(capture.contains(QStringLiteral("Refusing")));
}

// Another app may put a link at the file's name once it has it: the message
// gets what was downloaded, not what the link leads to.
void tst_FetchRequests::fileIsNotReadBackThroughItsName()
{
    const QByteArray file = content(100);
    expect(*mServer, rangedScript(file));
    store()->swapAt = FetchItemRequest::filePath(mAccount->id(), kMessage, kAttachment);
    RequestManager *manager = RequestManager::instance();
    QSignalSpy ended(manager, &RequestManager::requestFinished);
    manager->onDownloadMessagePartRequest(mAccount->id(), kMessage, kAttachment, 47);
    QCOMPARE(finished(ended, 47), 0);
    QVERIFY(store()->swap && store()->swap->planted());
    QCOMPARE(store()->stored.value(kAttachment), file);
    QVERIFY(store()->swap->targetUntouched());
}

void tst_FetchRequests::messagesDownload_data()
{
    QTest::addColumn<QList<qulonglong>>("messages");
    QTest::addColumn<bool>("fullContent");
    QTest::addColumn<QStringList>("missing");
    QTest::addColumn<EasTest::Script>("script");
    QTest::addColumn<bool>("refuse");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("changed");   // local ids the store was handed, in order
    QTest::addColumn<QStringList>("attachments"); // locations stored

    const QList<qulonglong> both{kMessage, kOtherMessage};
    const EasTest::ScriptStep fetched = messagesStep({{"m7", 1}, {"m8", 1}});
    const EasTest::Script first = rangedScript(content(70000));
    const EasTest::Script second = rangedScript(content(20), "mail/7/3");
    const QStringList two{kAttachment, kSecondAttachment};
    const QStringList none;
    const QStringList changedBoth{QStringLiteral("7"), QStringLiteral("8")};

    QTest::newRow("two-messages-without-attachments") << both << false << two << EasTest::Script{fetched} << false << 0
                                                      << changedBoth << none;
    QTest::newRow("full-content-fetches-missing-attachments")
            << both << true << two << EasTest::Script{fetched} + first + second << false << 0 << changedBoth << two;
    // A part the store takes as a body comes back with 1: the loop goes on.
    QTest::newRow("body-part-among-attachments")
            << QList<qulonglong>{kMessage} << true << QStringList{kBodyPart, kAttachment}
            << EasTest::Script{messagesStep({{"m7", 1}}), messagesStep({{"m7", 1}})} + first << false << 0
            << QStringList{QStringLiteral("7")} << QStringList{kAttachment};
    QTest::newRow("failed-attachment-stops-the-loop")
            << both << true << two << EasTest::Script{fetched, fetchFailedStep(6)} << false << 6 << changedBoth << none;
    QTest::newRow("fetch-error-still-downloads-attachments")
            << both << true << QStringList{kSecondAttachment} << EasTest::Script{statusStep(110)} + second << false
            << 110 << none << QStringList{kSecondAttachment};
    QTest::newRow("store-refuses-the-messages") << both << false << two << EasTest::Script{fetched} << true << -2
                                                << changedBoth << none;
    QTest::newRow("one-message-not-fetched") << both << false << two
                                             << EasTest::Script{messagesStep({{"m7", 1}, {"m8", 6}})} << false << 6
                                             << QStringList{QStringLiteral("7")} << none;
    QTest::newRow("one-message-not-answered") << both << false << two << EasTest::Script{messagesStep({{"m7", 1}})}
                                              << false << -2 << QStringList{QStringLiteral("7")} << none;
    // A body answered for another message is not written into this one.
    QTest::newRow("body-part-answered-for-another-message")
            << QList<qulonglong>{kMessage} << true << QStringList{kBodyPart}
            << EasTest::Script{messagesStep({{"m7", 1}}), messagesStep({{"m8", 1}})} << false << -2
            << QStringList{QStringLiteral("7")} << none;
    QTest::newRow("body-part-not-fetched")
            << QList<qulonglong>{kMessage} << true << QStringList{kBodyPart, kAttachment}
            << EasTest::Script{messagesStep({{"m7", 1}}), messagesStep({{"m7", 6}})} << false << 6
            << QStringList{QStringLiteral("7")} << none;
    // A reply without any message is no download.
    QTest::newRow("empty-reply") << both << false << two
                                 << EasTest::Script{{QStringLiteral("ItemOperations"), QByteArray()}} << false << -2
                                 << none << none;
    QTest::newRow("retry-later-111-then-fetched") << both << false << two << EasTest::Script{statusStep(111), fetched}
                                                  << false << 0 << changedBoth << none;
    // Each message is asked for once, in the order first named.
    QTest::newRow("repeated-ids-fetched-once")
            << QList<qulonglong>{kMessage, kOtherMessage, kMessage, kMessage, kOtherMessage} << false << two
            << EasTest::Script{fetched} << false << 0 << changedBoth << none;
}

// Messages are fetched in one exchange and handed to the store as changed;
// with full content every attachment still missing follows, one at a time.
void tst_FetchRequests::messagesDownload()
{
    QFETCH(QList<qulonglong>, messages);
    QFETCH(bool, fullContent);
    QFETCH(QStringList, missing);
    QFETCH(EasTest::Script, script);
    QFETCH(bool, refuse);
    QFETCH(int, status);
    QFETCH(QStringList, changed);
    QFETCH(QStringList, attachments);

    store()->missing = missing;
    store()->refuse = refuse;
    expect(*mServer, script);
    RequestManager *manager = RequestManager::instance();
    QSignalSpy ended(manager, &RequestManager::requestFinished);
    manager->onDownloadMessagesRequest(mAccount->id(), messages, fullContent, 44);
    QCOMPARE(finished(ended, 44), status);
    QCOMPARE(mServer->requests().size(), script.size());
    const QSet<qulonglong> named(messages.begin(), messages.end());
    QCOMPARE(mServer->requests().first().bodyXml().count(QLatin1String("<Fetch>")), named.size());
    QStringList handed;
    for (const EasEmailItem &mail : store()->changed)
        handed.append(mail.localId());
    QCOMPARE(handed, changed);
    QCOMPARE(store()->stored.keys(), attachments);
    // A body part is written only when its message came.
    QCOMPARE(store()->bodies.size(), missing.contains(kBodyPart) && status == 0 ? 1 : 0);
}

void tst_FetchRequests::equalServerIdsReachTheirOwnMessages_data()
{
    QTest::addColumn<QByteArray>("results"); // "folder/server id/subject/status" each, by ";", folder perhaps empty
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("changed"); // "local id subject" the store was handed, in order

    const QString inInbox = QStringLiteral("7 In inbox");
    const QString inSent = QStringLiteral("8 In sent");
    QTest::newRow("folders-named-in-any-order") << QByteArray("sent/1/In sent/1;inbox/1/In inbox/1") << 0
                                                << QStringList{inSent, inInbox};
    // Without folders the results come in the order asked.
    QTest::newRow("no-folders-in-the-order-asked") << QByteArray("/1/In inbox/1;/1/In sent/1") << 0
                                                   << QStringList{inInbox, inSent};
    QTest::newRow("failed-result-keeps-its-place") << QByteArray("/1/In inbox/6;/1/In sent/1") << 6
                                                   << QStringList{inSent};
    QTest::newRow("named-folder-is-taken-first") << QByteArray("/1/In sent/1;inbox/1/In inbox/1") << 0
                                                 << QStringList{inSent, inInbox};
    // What answers no mail asked for is no download, nor is a mail left
    // without an answer.
    QTest::newRow("surplus-twin-answers-nothing") << QByteArray("/1/In inbox/1;/1/In sent/1;/1/Again/1") << -2
                                                  << QStringList{inInbox, inSent};
    QTest::newRow("folder-not-asked-for") << QByteArray("inbox/1/In inbox/1;trash/1/In trash/1") << -2
                                          << QStringList{inInbox};
    QTest::newRow("twin-left-unanswered") << QByteArray("/1/In inbox/1") << -2 << QStringList{inInbox};
}

// Two folders' mails share a server id: each result goes to the message it
// answers, whether the reply names its folder or not.
void tst_FetchRequests::equalServerIdsReachTheirOwnMessages()
{
    QFETCH(QByteArray, results);
    QFETCH(int, status);
    QFETCH(QStringList, changed);

    store()->setServerUid(kMessage, QStringLiteral("1"));
    store()->setServerUid(kOtherMessage, QStringLiteral("1"));
    QList<EasEmailItem> mapped;
    for (const auto &mail : {qMakePair(QStringLiteral("inbox"), kMessage), qMakePair(QStringLiteral("sent"), kOtherMessage)}) {
        EasEmailItem item;
        item.setServerId(QStringLiteral("1"));
        item.setCollectionId(mail.first);
        item.setLocalId(QString::number(mail.second));
        mapped.append(item);
    }
    QVERIFY(EasDatabase::instance()->addEmailItems(mAccount->id(), mapped));
    QByteArray fetches;
    for (const QByteArray &result : results.split(';')) {
        const QList<QByteArray> fields = result.split('/');
        fetches += "<Fetch><Status>" + fields.at(3) + "</Status>";
        if (!fields.at(0).isEmpty())
            fetches += "<airsync:CollectionId>" + fields.at(0) + "</airsync:CollectionId>";
        fetches += "<airsync:ServerId>" + fields.at(1) + "</airsync:ServerId><airsync:Class>Email</airsync:Class>"
                   "<Properties><email:Subject>" + fields.at(2) + "</email:Subject></Properties></Fetch>";
    }
    expect(*mServer, {{QStringLiteral("ItemOperations"), document("<Status>1</Status><Response>" + fetches + "</Response>")}});
    RequestManager *manager = RequestManager::instance();
    QSignalSpy ended(manager, &RequestManager::requestFinished);
    manager->onDownloadMessagesRequest(mAccount->id(), {kMessage, kOtherMessage}, false, 45);
    QCOMPARE(finished(ended, 45), status);
    QStringList handed;
    for (const EasEmailItem &mail : store()->changed)
        handed.append(mail.localId() + QLatin1Char(' ') + mail.subject());
    QCOMPARE(handed, changed);
}

// The server's ContentType becomes the part's Content-Type header: a line
// break in it would add a header line of the server's making.
void tst_FetchRequests::serverContentTypeAddsNoHeaderLine()
{
    expect(*mServer, EasTest::Script{{QStringLiteral("ItemOperations"),
                                      fileResult("<base:ContentType>application/pdf&#13;&#10;Content-Transfer-Encoding: "
                                                 "7bit</base:ContentType><Data>"
                                                 + content(10).toBase64() + "</Data>")}});
    RequestManager *manager = RequestManager::instance();
    QSignalSpy ended(manager, &RequestManager::requestFinished);
    manager->onDownloadMessagePartRequest(mAccount->id(), kMessage, kAttachment, 43);
    QCOMPARE(finished(ended, 43), 0);
    QCOMPARE(store()->storedTypes.size(), 1);
    const QString type = store()->storedTypes.first();
    QVERIFY2(!type.contains(QLatin1Char('\r')) && !type.contains(QLatin1Char('\n')), type.toUtf8().toPercentEncoding().constData());
}

// The screen asks for the same attachment twice before the first arrives:
// both end, once each, and the file and the part hold the whole content.
void tst_FetchRequests::secondDownloadOfAPartWhileTheFirstRuns()
{
    const QByteArray file = content(150000);
    expect(*mServer, rangedScript(file) + rangedScript(file));
    RequestManager *manager = RequestManager::instance();
    QSignalSpy ended(manager, &RequestManager::requestFinished);
    manager->onDownloadMessagePartRequest(mAccount->id(), kMessage, kAttachment, 51);
    manager->onDownloadMessagePartRequest(mAccount->id(), kMessage, kAttachment, 52);
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 2, EasTest::CommandTimeout);
    QTest::qWait(50);
    QCOMPARE(ended.size(), 2);
    QMap<qulonglong, int> statuses;
    for (const QList<QVariant> &end : ended)
        statuses.insert(end.at(1).toULongLong(), end.at(2).toInt());
    QCOMPARE(statuses, (QMap<qulonglong, int>{{51, 0}, {52, 0}}));
    QCOMPARE(store()->stored.value(kAttachment), file);
    QFile downloaded(FetchItemRequest::filePath(mAccount->id(), kMessage, kAttachment));
    QVERIFY(downloaded.open(QIODevice::ReadOnly));
    QCOMPARE(downloaded.readAll(), file);
    QCOMPARE(QDir(downloads()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}


void tst_FetchRequests::messageNotAskedForIsNotReportedFetched_data()
{
    QTest::addColumn<QString>("otherId"); // message 8's server id in the store
    QTest::addColumn<bool>("fullContent");

    QTest::newRow("id-with-a-control-byte") << QStringLiteral("m8\x01") << false;
    QTest::newRow("no-server-id") << QString() << false;
    QTest::newRow("no-server-id-full-content") << QString() << true;
}

// Message 8 cannot be asked for: the download of messages 7 and 8 fetches 7
// and ends failed, not as a download of both.
void tst_FetchRequests::messageNotAskedForIsNotReportedFetched()
{
    QFETCH(QString, otherId);
    QFETCH(bool, fullContent);

    store()->setServerUid(kOtherMessage, otherId);
    store()->missing.clear();
    expect(*mServer, {messagesStep({{"m7", 1}})});
    RequestManager *manager = RequestManager::instance();
    QSignalSpy ended(manager, &RequestManager::requestFinished);
    manager->onDownloadMessagesRequest(mAccount->id(), {kMessage, kOtherMessage}, fullContent, 48);
    const int status = finished(ended, 48);
    QVERIFY(status != INT_MIN);
    QCOMPARE(mServer->requests().size(), 1);
    QCOMPARE(mServer->requests().first().bodyXml().count(QLatin1String("<Fetch>")), 1);
    QCOMPARE(store()->changed.size(), 1);
    QCOMPARE(store()->changed.first().localId(), QStringLiteral("7"));
    QVERIFY2(status != 0, "message 8 was never asked for, yet the download ended as done");
}

void tst_FetchRequests::messagesNoneOfWhichCanBeAskedForSendNothing_data()
{
    QTest::addColumn<QString>("firstId");
    QTest::addColumn<QString>("otherId");

    QTest::newRow("control-bytes") << QStringLiteral("m7\x01") << QStringLiteral("m8\x02");
    QTest::newRow("no-server-ids") << QString() << QString();
    QTest::newRow("control-byte-and-no-server-id") << QStringLiteral("m7\x01") << QString();
}

// Nothing to ask for: no ItemOperations without a Fetch reaches the
// server, and the download ends failed.
void tst_FetchRequests::messagesNoneOfWhichCanBeAskedForSendNothing()
{
    QFETCH(QString, firstId);
    QFETCH(QString, otherId);

    store()->setServerUid(kMessage, firstId);
    store()->setServerUid(kOtherMessage, otherId);
    RequestManager *manager = RequestManager::instance();
    QSignalSpy ended(manager, &RequestManager::requestFinished);
    manager->onDownloadMessagesRequest(mAccount->id(), {kMessage, kOtherMessage}, false, 49);
    const int status = finished(ended, 49);
    QVERIFY(status != INT_MIN);
    QVERIFY(status != 0);
    QVERIFY(store()->changed.isEmpty());
    QStringList sent;
    for (const FakeEasServer::Request &request : mServer->requests())
        sent.append(request.bodyXml());
    QVERIFY2(sent.isEmpty(), qPrintable(sent.join(QLatin1Char('\n'))));
}

// The attachment's file reference is held with a control byte: nothing
// reaches the server, nothing is stored, and the caller hears of a failure.
void tst_FetchRequests::attachmentWhoseReferenceCannotGoEndsFailedUnsent()
{
    store()->fileReferences.insert(kAttachment, QStringLiteral("mail/7/\x01" "1"));
    RequestManager *manager = RequestManager::instance();
    QSignalSpy ended(manager, &RequestManager::requestFinished);
    manager->onDownloadMessagePartRequest(mAccount->id(), kMessage, kAttachment, 50);
    const int status = finished(ended, 50);
    QVERIFY(status != INT_MIN);
    QVERIFY(status != 0);
    QVERIFY(mServer->requests().isEmpty());
    QVERIFY(store()->stored.isEmpty());
}

QTEST_MAIN(tst_FetchRequests)
#include "tst_fetchrequests.moc"
