/*
 * Checks which XML elements the sync options and body preferences write at protocol versions 12.0,
 * 12.1, 14.0 and 14.1. Each data row carries a small function that sets up a fresh object; the
 * test encodes that object for the row's version and compares the WBXML with the expected XML. Two
 * further tests cover how AirSyncOptions holds its preferences: null ones are dropped, and shared
 * ones live until the last holder lets go.
 */
#include "airsyncoptions.h"
#include "eastags.h"
#include "requestbodies.h"

#include <QtTest>

using namespace RequestBodies;

namespace {

using Build = void (*)(AirSyncOptions &);
using BuildPreference = void (*)(AirSyncBasePreference &);

// The same class writes both elements, and the token given to its constructor decides which one,
// along with the versions that get it.
const unsigned int kBodyPreference = EasTag::token(EasTag::AirSyncBaseBodyPreference);
const unsigned int kBodyPartPreference = EasTag::token(EasTag::AirSyncBaseBodyPartPreference);

// Made on the heap because the options it is appended to take over its lifetime; the callers never
// delete it.
AirSyncBasePreference *plainText()
{
    auto *preference = new AirSyncBasePreference(kBodyPreference);
    preference->setType(EasBodyContainer::PlainTextBody);
    return preference;
}

// An empty expected text means that nothing is written.
void compareWritten(const QByteArray &body, const QByteArray &expectedXml)
{
    // The empty case needs its own branch, since COMPARE_WBXML fails on an expected document
    // without bytes. Comparing as hex keeps a mismatch readable.
    if (expectedXml.isEmpty())
        QCOMPARE(body.toHex(' '), QByteArray());
    else
        COMPARE_WBXML(body, document(expectedXml));
}

} // namespace

// Lets the test table store these function pointers in its columns and QFETCH read them back.
Q_DECLARE_METATYPE(Build)
Q_DECLARE_METATYPE(BuildPreference)

class tst_AirSyncOptions : public QObject
{
    Q_OBJECT

private slots:
    void optionsFollowVersionGates_data();
    void optionsFollowVersionGates();
    void preferenceFollowsVersionGates_data();
    void preferenceFollowsVersionGates();
    void nullPreferenceIsIgnored();
    void preferencesLiveWhileShared();
};

void tst_AirSyncOptions::optionsFollowVersionGates_data()
{
    QTest::addColumn<Build>("build");
    QTest::addColumn<EasAccount::ProtocolVersion>("version");
    QTest::addColumn<QByteArray>("expected");

    // Options with nothing to say still write their element, so the server sees it empty rather
    // than missing.
    const QByteArray empty = "<Options xmlns=\"AirSync:\"/>";
    addVersionRows("defaults", Build([](AirSyncOptions &) {}), sameForAll(empty));
    addVersionRows("filter-and-mime",
                   Build([](AirSyncOptions &o) {
                       o.setFilter(AirSyncOptions::OneWeekFilter);
                       // Set before the truncation but expected after it: the order of the
                       // elements is fixed by the encoder, not by the order of the calls.
                       o.setMimeSupport(AirSyncOptions::AlwaysSendMime);
                       o.setMimeTruncation(AirSyncOptions::NoMimeTruncation);
                   }),
                   sameForAll("<Options xmlns=\"AirSync:\"><FilterType>3</FilterType>"
                              "<MIMETruncation>8</MIMETruncation><MIMESupport>2</MIMESupport></Options>"));
    // No filter is a value of its own, sent as 0. An unset filter writes nothing, as the defaults
    // row shows.
    addVersionRows("no-filter-is-sent", Build([](AirSyncOptions &o) { o.setFilter(AirSyncOptions::NoFilter); }),
                   sameForAll("<Options xmlns=\"AirSync:\"><FilterType>0</FilterType></Options>"));
    // Expected from 14.0 on. The two earlier versions leave both elements out and write the empty
    // one.
    const QByteArray classAndMaxItems = "<Options xmlns=\"AirSync:\"><Class>Email</Class><MaxItems>50</MaxItems></Options>";
    addVersionRows("class-and-max-items",
                   Build([](AirSyncOptions &o) {
                       o.setClass(QStringLiteral("Email"));
                       o.setMaxItems(50);
                   }),
                   {empty, empty, classAndMaxItems, classAndMaxItems});
    addVersionRows("client-wins",
                   Build([](AirSyncOptions &o) {
                       // Appended first, yet written last. The row also shows that the zeros of
                       // MIMESupport and Conflict are sent, not taken for unset.
                       o.appendBodyPreference(plainText());
                       o.setConflicts(ClientObjectWinsConflict);
                       o.setMimeSupport(AirSyncOptions::NeverSendMime);
                       o.setFilter(AirSyncOptions::OneDayFilter);
                   }),
                   sameForAll("<Options xmlns=\"AirSync:\" xmlns:base=\"AirSyncBase:\"><FilterType>1</FilterType>"
                              "<MIMESupport>0</MIMESupport><Conflict>0</Conflict>"
                              "<base:BodyPreference><base:Type>1</base:Type></base:BodyPreference></Options>"));
    // The opposite choice is left out, so the result equals that of options whose conflict rule
    // was never set.
    addVersionRows("server-wins-is-not-sent",
                   Build([](AirSyncOptions &o) { o.setConflicts(ServerObjectWinsConflict); }), sameForAll(empty));
    addVersionRows("rights-management", Build([](AirSyncOptions &o) { o.setRightsManagmentSupport(true); }),
                   {empty, empty, empty,
                    "<Options xmlns=\"AirSync:\" xmlns:rm=\"RightsManagement:\">"
                    "<rm:RightsManagementSupport>1</rm:RightsManagementSupport></Options>"});
}

void tst_AirSyncOptions::optionsFollowVersionGates()
{
    QFETCH(Build, build);
    QFETCH(EasAccount::ProtocolVersion, version);
    QFETCH(QByteArray, expected);

    AirSyncOptions options;
    build(options);
    WbxmlEncoder encoder;
    options.encode(encoder, version);
    // No current node means every element that was opened has been closed again; an open one would
    // swallow whatever is written next.
    QVERIFY(!encoder.currentNode());
    compareWritten(encoder.encoded(), expected);
}

void tst_AirSyncOptions::preferenceFollowsVersionGates_data()
{
    QTest::addColumn<BuildPreference>("build");
    QTest::addColumn<EasAccount::ProtocolVersion>("version");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<unsigned int>("token");

    // The truncation size of 0 is written, so zero counts as a set value here too.
    const QByteArray withoutPreview = "<BodyPreference xmlns=\"AirSyncBase:\"><Type>2</Type>"
                                      "<TruncationSize>0</TruncationSize></BodyPreference>";
    const QByteArray withPreview = "<BodyPreference xmlns=\"AirSyncBase:\"><Type>2</Type><Preview>255</Preview>"
                                   "<TruncationSize>0</TruncationSize></BodyPreference>";
    addVersionRows("preview-from-14.0",
                   BuildPreference([](AirSyncBasePreference &p) {
                       p.setType(EasBodyContainer::HtmlBody);
                       p.setPreview(255);
                       p.setTruncationSize(0);
                   }),
                   {withoutPreview, withoutPreview, withPreview, withPreview}, kBodyPreference);
    // 255 is the longest preview accepted, as the row before shows. A length of 256 is dropped as
    // a whole, not cut down to 255, so even 14.0 and 14.1 write only the type.
    addVersionRows("preview-too-long",
                   BuildPreference([](AirSyncBasePreference &p) {
                       p.setType(EasBodyContainer::HtmlBody);
                       p.setPreview(256);
                   }),
                   sameForAll("<BodyPreference xmlns=\"AirSyncBase:\"><Type>2</Type></BodyPreference>"),
                   kBodyPreference);
    // Without a type the whole element is left out, whatever else is set.
    addVersionRows("unset-type-writes-nothing",
                   BuildPreference([](AirSyncBasePreference &p) {
                       p.setPreview(100);
                       p.setAllOrNone(true);
                       p.setTruncationSize(200);
                   }),
                   sameForAll(QByteArray()), kBodyPreference);
    // AllOrNone is written only together with a truncation size; alone it disappears without a
    // trace, while the next row has both.
    addVersionRows("all-or-none-needs-truncation",
                   BuildPreference([](AirSyncBasePreference &p) {
                       p.setType(EasBodyContainer::MimeBody);
                       p.setAllOrNone(true);
                   }),
                   sameForAll("<BodyPreference xmlns=\"AirSyncBase:\"><Type>4</Type></BodyPreference>"),
                   kBodyPreference);
    addVersionRows("all-or-none",
                   BuildPreference([](AirSyncBasePreference &p) {
                       p.setType(EasBodyContainer::MimeBody);
                       p.setAllOrNone(true);
                       p.setTruncationSize(100);
                   }),
                   sameForAll("<BodyPreference xmlns=\"AirSyncBase:\"><Type>4</Type><AllOrNone>1</AllOrNone>"
                              "<TruncationSize>100</TruncationSize></BodyPreference>"),
                   kBodyPreference);
    // The gate covers the whole element: 12.0 to 14.0 write nothing at all, not an element short
    // of its preview.
    addVersionRows("part-preference-only-at-14.1",
                   BuildPreference([](AirSyncBasePreference &p) {
                       p.setType(EasBodyContainer::HtmlBody);
                       p.setPreview(100);
                       p.setTruncationSize(0);
                   }),
                   {QByteArray(), QByteArray(), QByteArray(),
                    "<BodyPartPreference xmlns=\"AirSyncBase:\"><Type>2</Type><Preview>100</Preview>"
                    "<TruncationSize>0</TruncationSize></BodyPartPreference>"},
                   kBodyPartPreference);
}

void tst_AirSyncOptions::preferenceFollowsVersionGates()
{
    QFETCH(BuildPreference, build);
    QFETCH(EasAccount::ProtocolVersion, version);
    QFETCH(QByteArray, expected);
    QFETCH(unsigned int, token);

    AirSyncBasePreference preference(token);
    build(preference);
    WbxmlEncoder encoder;
    preference.encode(encoder, version);
    QVERIFY(!encoder.currentNode());
    compareWritten(encoder.encoded(), expected);
}

// A null must not enter the lists, where code that walks them would have to expect it.
void tst_AirSyncOptions::nullPreferenceIsIgnored()
{
    AirSyncOptions options;
    options.appendBodyPreference(nullptr);
    options.appendBodyPartPreference(nullptr);
    QVERIFY(options.bodyPreference().isEmpty());
    QVERIFY(options.bodyPartPreference().isEmpty());
}

// Two options objects hold the same preference. Deleting the first must leave it alive for the
// second, and it goes only when the second clears its list.
void tst_AirSyncOptions::preferencesLiveWhileShared()
{
    auto *options = new AirSyncOptions;
    AirSyncBasePreference *preference = plainText();
    QPointer<AirSyncBasePreference> watch(preference);
    options->appendBodyPreference(preference);

    AirSyncOptions sharing;
    sharing.appendBodyPreferences(options->bodyPreference());
    // Compares addresses: the list was shared and the preference itself not copied.
    QCOMPARE(sharing.bodyPreference().first().data(), preference);

    delete options;
    QVERIFY(watch);
    // Drops the last reference. The preference has to be gone at once, since no event loop runs
    // here that could carry out a deferred deletion.
    sharing.clearBodyPreferences();
    QVERIFY(!watch);
}

QTEST_GUILESS_MAIN(tst_AirSyncOptions)
#include "tst_airsyncoptions.moc"
