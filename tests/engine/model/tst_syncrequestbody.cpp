/*
 * Builds SyncCollection objects with fixed content, encodes them as WBXML and compares the result
 * with stored fixtures or an inline document. A builder function fills an empty collection, the
 * kCases table pairs it with the fixture expected at each of four protocol versions, and the data
 * method turns that table into test rows. The tests open Sync and Collections themselves before
 * calling encode, because a collection writes its own element at the encoder's current position. A
 * further test puts two collections through one encoder to check that they come out as siblings.
 */
#include "airsyncoptions.h"
#include "eastags.h"
#include "requestbodies.h"
#include "synccollection.h"
#include "synccommandadd.h"
#include "synccommandchange.h"
#include "synccommanddelete.h"

#include <QtTest>

using namespace RequestBodies;

namespace {

using Build = void (*)(SyncCollection &);

// The preview is passed on even when it is left at -1, so callers that omit it depend on how the
// preference treats that value. The tag is fixed to BodyPreference, which is why everyOption has
// to construct its BodyPartPreference directly. The object comes from new, and the builders hand
// it to the options without deleting it.
AirSyncBasePreference *bodyPreference(EasBodyContainer::BodyType type, int preview = -1)
{
    auto *preference = new AirSyncBasePreference(EasTag::token(EasTag::AirSyncBaseBodyPreference));
    preference->setType(type);
    preference->setPreview(preview);
    return preference;
}

// Without a third argument the preview is a null QString. The estimated size is not set here;
// mailChanges adds it to the returned value before attaching the body.
EasBodyContainer body(EasBodyContainer::BodyType type, const QString &data, const QString &preview = QString())
{
    EasBodyContainer body;
    body.setType(type);
    body.setData(data);
    body.setPreview(preview);
    return body;
}

// Sets all three values even when they carry nothing: the second attendee in calendarUpload has a
// null name and AttendeeStatusUnSet, so it is known by its address alone.
EasAttendeeContainer attendee(const QString &email, const QString &name,
                              EasAttendeeContainer::AttendeeStatus status)
{
    EasAttendeeContainer attendee;
    attendee.setEmail(email);
    attendee.setName(name);
    attendee.setAttendeeStatus(status);
    return attendee;
}

// The adjacent literals join into one Base64 string without line breaks. Both the meeting request
// in mailChanges and the event in calendarUpload use it, so a change here affects the fixtures of
// both cases.
const char kTimeZone[] = "xP///1cALgAgAEUAdQByAG8AcABlACAAUwB0AGEAbgBkAGEAcgBkACAAVABpAG0AZQAAAAAAAAAAAAAAAAAAAAAA"
                         "AAAAAAAAAAAKAAAABQADAAAAAAAAAAAAAABXAC4AIABFAHUAcgBvAHAAZQAgAEQAYQB5AGwAaQBnAGgAdAAgAFQA"
                         "aQBtAGUAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAwAAAAUAAgAAAAAAAAAAAMT///8=";

// A folder with a sync key, as the engine sets it up for a normal sync.
AirSyncOptions *normalSync(SyncCollection &collection, const QString &id, const QString &syncKey)
{
    // The options are attached while still empty, and the caller fills them afterwards through the
    // returned pointer. Callers must therefore go on using this object and not attach another.
    // DeletesAsMoves is left at its default; mailChanges switches it off itself.
    collection.setId(id);
    collection.setSyncKey(syncKey);
    collection.setGetChanges(true);
    auto *options = new AirSyncOptions;
    collection.setOptions(options);
    return options;
}

// Sets nothing, so the case pins down what an untouched collection encodes to. The unused
// parameter has to stay because the function must match the Build signature.
void defaults(SyncCollection &)
{
}

// What the engine sends for a folder it never synchronised.
void initialSync(SyncCollection &collection)
{
    // No options and no commands are attached. The false values are still written out:
    // collectionsFollowEachOther expects this collection to contain DeletesAsMoves and GetChanges,
    // both with the value 0.
    collection.setId(QStringLiteral("5"));
    collection.setSyncKey(QStringLiteral("0"));
    collection.setGetChanges(false);
    collection.setDeletesAsMoves(false);
}

void everyCollectionField(SyncCollection &collection)
{
    // Two tests share this builder. A changed value here has to be carried over to the
    // collection-every-field fixtures and also to the inline document in
    // collectionsFollowEachOther.
    collection.setId(QStringLiteral("1"));
    collection.setLocalId(QStringLiteral("42"));
    collection.setSyncKey(QStringLiteral("7"));
    collection.setWindowSize(25);
    collection.setClass(QStringLiteral("Email"));
    collection.setDeletesAsMoves(false);
    collection.setGetChanges(true);
    collection.setConversationMode(true);
    auto *options = new AirSyncOptions;
    options->setFilter(AirSyncOptions::OneMonthFilter);
    collection.setOptions(options);
    // A command is built completely, then appended. The builder keeps no further hold on it and
    // does not delete it.
    auto *deletion = new SyncCommandDelete;
    deletion->addServerId(QStringLiteral("1:3"));
    collection.appendCommand(deletion);
}

void everyOption(SyncCollection &collection)
{
    // The preferences below differ in which fields they set, so that one options object covers
    // several combinations. The 12.x versions share a fixture, while 14.0 and 14.1 have one each.
    AirSyncOptions *options = normalSync(collection, QStringLiteral("1"), QStringLiteral("7"));
    options->setRightsManagmentSupport(true);
    options->setConflicts(ClientObjectWinsConflict);
    options->setMaxItems(50);
    options->setClass(QStringLiteral("Email"));
    options->setFilter(AirSyncOptions::OneWeekFilter);
    options->setMimeSupport(AirSyncOptions::AlwaysSendMime);
    options->setMimeTruncation(AirSyncOptions::NoMimeTruncation);
    AirSyncBasePreference *html = bodyPreference(EasBodyContainer::HtmlBody, 255);
    // An explicit zero, in contrast to the third preference, which sets no truncation size at all.
    // The two cases must stay distinct for the fixture to cover both.
    html->setTruncationSize(0);
    options->appendBodyPreference(html);
    AirSyncBasePreference *plain = bodyPreference(EasBodyContainer::PlainTextBody);
    plain->setAllOrNone(true);
    plain->setTruncationSize(512);
    options->appendBodyPreference(plain);
    // A preference without a usable type but with a preview length; it covers the unset type next
    // to the two complete entries before it.
    options->appendBodyPreference(bodyPreference(EasBodyContainer::BodyTypeUnset, 100));
    // Uses its own tag and its own append method, so it is kept apart from the body preferences
    // above even though the class is the same.
    auto *part = new AirSyncBasePreference(EasTag::token(EasTag::AirSyncBaseBodyPartPreference));
    part->setType(EasBodyContainer::HtmlBody);
    part->setPreview(100);
    part->setTruncationSize(1024);
    options->appendBodyPartPreference(part);
}

// A mail folder as the engine synchronises it, with a read flag and a
// follow-up flag set on the device and one mail deleted there.
void mailChanges(SyncCollection &collection)
{
    AirSyncOptions *options = normalSync(collection, QStringLiteral("1"), QStringLiteral("1842613049"));
    collection.setDeletesAsMoves(false);
    options->setFilter(AirSyncOptions::OneWeekFilter);
    options->setMimeTruncation(AirSyncOptions::TruncateAllMime);
    options->setMimeSupport(AirSyncOptions::SendMimeForSMimeOnly);
    options->appendBodyPreference(bodyPreference(EasBodyContainer::PlainTextBody, 255));
    options->appendBodyPreference(bodyPreference(EasBodyContainer::HtmlBody, 255));

    // The subject is filled in, but only the read flag is listed as changed. The item thus holds
    // data it does not report as a change, and the fixture fixes what is sent in that situation.
    EasEmailItem readOnly;
    readOnly.setServerId(QStringLiteral("1:5"));
    readOnly.setSubject(QStringLiteral("Lunch?"));
    readOnly.setRead(true);
    readOnly.appendChangedField(EasTag::EmailRead);

    EasEmailItem invitation;
    invitation.setServerId(QStringLiteral("1:6"));
    // Changed fields are recorded by hand; the test does not rely on the setters below to do it.
    // Two tags are listed, although nearly the whole item is filled in.
    invitation.appendChangedField(EasTag::EmailRead);
    invitation.appendChangedField(EasTag::EmailFlag);
    invitation.setRecipientsTo(QStringLiteral("\"Anna Berg\" <anna@example.org>"));
    invitation.setFromAddress(QStringLiteral("\"Carl Dahl\" <carl@example.org>"));
    invitation.setSubject(QStringLiteral("Quarterly review"));
    invitation.setDateReceived(QStringLiteral("2024-03-01T09:15:00.000Z"));
    invitation.setDisplayTo(QStringLiteral("Anna Berg"));
    invitation.setThreadTopic(QStringLiteral("Quarterly review"));
    invitation.setImportance(EasEmailItem::HighImportance);
    invitation.setRead(false);
    invitation.setMessageClass(QStringLiteral("IPM.Schedule.Meeting.Request"));
    invitation.setContentClass(QStringLiteral("urn:content-classes:calendarmessage"));
    invitation.setInternetCPID(QStringLiteral("65001"));
    invitation.setSender(QStringLiteral("assistant@example.org"));
    invitation.setLastVerbExecuted(EasEmailItem::LastVerbReplyToSender);
    invitation.setLastVerbExecutedTime(QStringLiteral("2024-03-01T10:02:00.000Z"));
    invitation.setReceivedAsBcc(true);
    invitation.setNativeBodyType(EasItemsCommon::HTMLNativeBodyType);
    EasBodyContainer html = body(EasBodyContainer::HtmlBody, QStringLiteral("<p>See you there</p>"),
                                 QStringLiteral("See you there"));
    // Matches the data exactly: 3 characters for the opening tag, 13 for the text and 4 for the
    // closing tag make 20. Adjust it when the text changes.
    html.setEstimatedDataSize(20);
    invitation.setBody(html);

    EasFlagContainer flag;
    // The container has its own state for being empty, so it is cleared explicitly, just as the
    // meeting request below is marked valid explicitly.
    flag.setIsEmptyContainer(false);
    flag.setStatus(EasFlagContainer::FlagActive);
    flag.setFlagType(QStringLiteral("Follow up"));
    flag.setSubject(QStringLiteral("Quarterly review"));
    flag.setStartDate(QStringLiteral("2024-03-04T00:00:00.000Z"));
    flag.setDueDate(QStringLiteral("2024-03-05T00:00:00.000Z"));
    // The UTC dates lie one hour before the plain ones: midnight on 4 March becomes 23:00 on 3
    // March. Both kinds end in Z, so the suffix does not tell them apart, and swapping them would
    // shift the flag by an hour.
    flag.setUtcStartDate(QStringLiteral("2024-03-03T23:00:00.000Z"));
    flag.setUtcDueDate(QStringLiteral("2024-03-04T23:00:00.000Z"));
    flag.setReminderSet(1);
    flag.setReminderTime(QStringLiteral("2024-03-04T08:00:00.000Z"));
    invitation.setFlag(flag);
    invitation.setCategories({QStringLiteral("Work"), QStringLiteral("Urgent")});

    EasAttachmentContainer agenda;
    agenda.setDisplayName(QStringLiteral("agenda.pdf"));
    // The reference is already percent-encoded: %3a stands for a colon, so this reads 1:6:0, the
    // server id of the mail followed by an index. The other two attachments count on with 1 and 2.
    agenda.setFileReference(QStringLiteral("1%3a6%3a0"));
    agenda.setMethod(EasAttachmentContainer::NormalAttachment);
    agenda.setEstimatedDataSize(52341);
    EasAttachmentContainer logo;
    logo.setDisplayName(QStringLiteral("logo.png"));
    logo.setFileReference(QStringLiteral("1%3a6%3a1"));
    logo.setMethod(EasAttachmentContainer::NormalAttachment);
    logo.setEstimatedDataSize(2048);
    logo.setContentId(QStringLiteral("logo@example.org"));
    logo.setContentLocation(QStringLiteral("logo.png"));
    logo.setIsInline(true);
    // Has no display name but a duration and an order, whereas the inline image before it has a
    // content id and location. Together the three attachments cover different sets of optional
    // fields.
    EasAttachmentContainer voice;
    voice.setFileReference(QStringLiteral("1%3a6%3a2"));
    voice.setMethod(EasAttachmentContainer::NormalAttachment);
    voice.setEstimatedDataSize(9000);
    voice.setAttachmentDuration(12);
    voice.setAttachmentOrder(1);
    invitation.setAttachments({agenda, logo, voice});

    EasMeetingRequestContainer request;
    request.setElementValid(true);
    request.setStartTime(QStringLiteral("2024-03-05T10:00:00.000Z"));
    request.setDtStamp(QStringLiteral("2024-03-01T09:15:00.000Z"));
    request.setEndTime(QStringLiteral("2024-03-05T11:00:00.000Z"));
    request.setInstanceType(EasMeetingRequestContainer::SingleMeeting);
    request.setLocation(QStringLiteral("Room 4"));
    request.setOrganizer(QStringLiteral("\"Carl Dahl\" <carl@example.org>"));
    request.setReminder(15);
    request.setResponseRequested(1);
    request.setSensitivity(EasCalendarItemCommon::SensitivityNormal);
    request.setBusyStatus(EasCalendarItemCommon::BusyStatusTentative);
    request.setTimeZone(QString::fromLatin1(kTimeZone));
    // The value continues past an embedded NUL with 14 more bytes. Code that reads it as a C
    // string stops at the NUL, while size() counts everything, so the case depends on the byte
    // array being assembled in this way.
    request.setGlobalObjId(QByteArrayLiteral("BAAAAIIA4AB0xbcQGoLgCAAAAAAAAAAAAAAAAAAAAAAAAAAAMQAAAHZDYWwtVWlkAQAAADEyMwA=")
                           + QByteArray(1, '\0') + QByteArrayLiteral("trailing bytes"));
    request.setDisallowNewTimeProposal(0);
    request.setMeetingMessageType(EasMeetingRequestContainer::InitialRequestMessage);
    invitation.setMeetingRequest(request);

    auto *change = new SyncCommandChange;
    // Both mails travel in one change command, in list order. The deletion below is a separate
    // command appended after it.
    change->setEmailItems({readOnly, invitation});
    collection.appendCommand(change);
    auto *deletion = new SyncCommandDelete;
    deletion->setServerIds({QStringLiteral("1:7")});
    collection.appendCommand(deletion);
}

// A calendar folder with two new events, a moved one and a deleted one.
void calendarUpload(SyncCollection &collection)
{
    AirSyncOptions *options = normalSync(collection, QStringLiteral("2"), QStringLiteral("318"));
    // A constant instead of the current time keeps the collection identical on every run, which a
    // comparison with stored fixtures needs.
    collection.setQueryTime(1709283600);
    options->setFilter(AirSyncOptions::OneMonthFilter);
    options->appendBodyPreference(bodyPreference(EasBodyContainer::PlainTextBody));

    EasCalendarItem review;
    // New items carry a local id and no server id; the changed event further down has it the other
    // way round.
    review.setLocalId(QStringLiteral("b1e7c0de-0001"));
    review.setTimezone(kTimeZone);
    review.setAllDayEvent(EasCalendarItemCommon::NotAllDayEvent);
    review.setBody(body(EasBodyContainer::PlainTextBody, QStringLiteral("Agenda: figures for Q1"),
                        QStringLiteral("Agenda")));
    review.setBusyStatus(EasCalendarItemCommon::BusyStatusBusy);
    review.setOrganizerName(QStringLiteral("Anna Berg"));
    review.setOrganizerEmail(QStringLiteral("anna@example.org"));
    review.setDtStamp(QStringLiteral("20240301T091500Z"));
    review.setEndTime(QStringLiteral("20240305T110000Z"));
    review.setLocation(QStringLiteral("Room 4"));
    review.setReminder(15);
    review.setSensitivity(EasCalendarItemCommon::SensitivityNormal);
    review.setSubject(QStringLiteral("Quarterly review"));
    review.setStartTime(QStringLiteral("20240305T100000Z"));
    review.setUid(QStringLiteral("b1e7c0de-0001"));
    review.setMeetingStatus(EasCalendarItemCommon::MeetingStatusOrganized);
    review.setResponseRequested(EasItemsCommon::TTrue);
    review.setAttendees({attendee(QStringLiteral("carl@example.org"), QStringLiteral("Carl Dahl"),
                                  EasAttendeeContainer::AcceptAttendeeStatus),
                         attendee(QStringLiteral("dora@example.org"), QString(),
                                  EasAttendeeContainer::AttendeeStatusUnSet)});
    review.setCategories({QStringLiteral("Work")});
    // The series starts on Tuesday, 5 March 2024, and 4 is the protocol's bit for Tuesday. It ends
    // on 25 June, exactly 16 weeks later at the same hour. A new start date must keep the weekday,
    // the end and the exceptions below in step.
    EasRecurrenceContainer weekly;
    weekly.setType(EasRecurrenceContainer::RecursWeekly);
    weekly.setInterval(1);
    weekly.setDayOfWeek(4);
    weekly.setUntil(QStringLiteral("20240625T100000Z"));
    weekly.setFirstDayOfWeek(EasRecurrenceContainer::Monday);
    review.setRecurrence(weekly);
    // An exception is tied to its occurrence by the original start time. This one drops 12 March,
    // one week into the series, and needs nothing but that time and the deleted mark.
    EasExceptionContainer cancelled;
    cancelled.setDeleted(1);
    cancelled.setExceptionStartTime(QStringLiteral("20240312T100000Z"));
    // The occurrence of 19 March keeps its original 10:00 as the key, while the new times move it
    // to 13:00 until 14:00. Body, location and attendees replace those of the series for that day.
    EasExceptionContainer moved;
    moved.setExceptionStartTime(QStringLiteral("20240319T100000Z"));
    moved.setStartTime(QStringLiteral("20240319T130000Z"));
    moved.setEndTime(QStringLiteral("20240319T140000Z"));
    moved.setBody(body(EasBodyContainer::PlainTextBody, QStringLiteral("Moved to the afternoon")));
    moved.setLocation(QStringLiteral("Room 7"));
    moved.setAttendees({attendee(QStringLiteral("carl@example.org"), QStringLiteral("Carl Dahl"),
                                 EasAttendeeContainer::TentativeAttendeeStatus)});
    review.setExceptions({cancelled, moved});

    EasCalendarItem fair;
    fair.setLocalId(QStringLiteral("b1e7c0de-0002"));
    fair.setAllDayEvent(EasCalendarItemCommon::IsAllDayEvent);
    fair.setBusyStatus(EasCalendarItemCommon::BusyStatusFree);
    // The end is the midnight after the event, so one all-day event on 8 March spans exactly 24
    // hours. The yearly rule below repeats the same month and day, 3 and 8.
    fair.setEndTime(QStringLiteral("20240309T000000Z"));
    fair.setSubject(QStringLiteral("Trade fair"));
    fair.setStartTime(QStringLiteral("20240308T000000Z"));
    EasRecurrenceContainer yearly;
    yearly.setType(EasRecurrenceContainer::RecursYearly);
    yearly.setInterval(1);
    yearly.setMonthOfYear(3);
    yearly.setDayOfMonth(8);
    fair.setRecurrence(yearly);

    auto *add = new SyncCommandAdd;
    add->setCalendarItems({review, fair});
    collection.appendCommand(add);

    EasCalendarItem call;
    call.setServerId(QStringLiteral("2:14"));
    call.setSubject(QStringLiteral("Call with Carl"));
    call.setStartTime(QStringLiteral("20240306T150000Z"));
    call.setEndTime(QStringLiteral("20240306T153000Z"));
    auto *change = new SyncCommandChange;
    change->appendCalendarItem(call);
    collection.appendCommand(change);

    auto *deletion = new SyncCommandDelete;
    deletion->addServerId(QStringLiteral("2:9"));
    collection.appendCommand(deletion);
}

// A contacts folder with a new contact and a changed one.
void contactsUpload(SyncCollection &collection)
{
    // Uses the returned options straight away and sets no filter, unlike the mail and calendar
    // builders.
    normalSync(collection, QStringLiteral("3"), QStringLiteral("55"))
        ->appendBodyPreference(bodyPreference(EasBodyContainer::PlainTextBody));

    EasContactsItem dora;
    dora.setLocalId(QStringLiteral("17"));
    dora.setBirthday(QStringLiteral("1985-04-12T00:00:00.000Z"));
    dora.setBusinessAddressCity(QStringLiteral("Berlin"));
    dora.setCategories({QStringLiteral("Customers")});
    dora.setChildren({QStringLiteral("Fritz")});
    dora.setCompanyName(QStringLiteral("Example AG"));
    dora.setEmail1Address(QStringLiteral("\"Dora Engel\" <dora@example.org>"));
    dora.setFileAs(QStringLiteral("Engel, Dora"));
    dora.setFirstName(QStringLiteral("Dora"));
    dora.setJobTitle(QStringLiteral("Buyer"));
    dora.setLastName(QStringLiteral("Engel"));
    dora.setMobilePhoneNumber(QStringLiteral("+49 170 1234567"));
    dora.setPicture(QStringLiteral("/9j/4AAQSkZJRgABAQ=="));
    dora.setImAddress(QStringLiteral("dora@chat.example.org"));
    dora.setNickName(QStringLiteral("Do"));
    dora.setBody(body(EasBodyContainer::PlainTextBody, QStringLiteral("Met at the trade fair"),
                      QStringLiteral("Met at")));
    auto *add = new SyncCommandAdd;
    add->appendContactsItem(dora);
    collection.appendCommand(add);

    EasContactsItem carl;
    // Identified by its server id since it goes into a change command; the new contact above has a
    // local id instead.
    carl.setServerId(QStringLiteral("3:4"));
    carl.setFirstName(QStringLiteral("Carl"));
    carl.setLastName(QStringLiteral("Dahl"));
    carl.setHomePhoneNumber(QStringLiteral("+49 30 555 0101"));
    carl.setBody(body(EasBodyContainer::PlainTextBody, QStringLiteral("")));
    auto *change = new SyncCommandChange;
    change->appendContactsItem(carl);
    collection.appendCommand(change);
}

// One row of the table. A plain function pointer is enough because the builders keep no state, and
// every run starts from a fresh collection.
struct Case
{
    const char *name;
    Build build;
    // The fixture under sync/ expected at 12.0, 12.1, 14.0 and 14.1.
    PerVersion fixtures;
};

// The seven cases have 28 version entries but name only 15 different fixtures, since a name is
// repeated where the output does not differ between versions. Names have no directory or
// extension; encodesLikeFixture adds them. A new case needs an entry for all four versions.
const Case kCases[] = {
    {"defaults", defaults, sameForAll("collection-defaults")},
    {"initial-sync", initialSync, sameForAll("collection-initial")},
    {"every-collection-field", everyCollectionField,
     {"collection-every-field-12", "collection-every-field-12", "collection-every-field-14", "collection-every-field-14"}},
    {"every-option", everyOption,
     {"options-every-field-12", "options-every-field-12", "options-every-field-14.0", "options-every-field-14.1"}},
    {"mail-changes", mailChanges,
     {"mail-changes-12", "mail-changes-12", "mail-changes-14.0", "mail-changes-14.1"}},
    {"calendar-upload", calendarUpload,
     {"calendar-upload-12", "calendar-upload-12", "calendar-upload-14.0", "calendar-upload-14.1"}},
    {"contacts-upload", contactsUpload,
     {"contacts-upload-12", "contacts-upload-12", "contacts-upload-14", "contacts-upload-14"}},
};

} // namespace

// Lets Qt Test store the function pointer in a data column and fetch it again. The macro
// specialises a Qt template, so it has to stand at global scope, outside the unnamed namespace,
// and before the first use of the column.
Q_DECLARE_METATYPE(Build)

class tst_SyncRequestBody : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs private slots as tests and finds the data for one by the _data suffix, so the
    // two names must be changed together.
    void encodesLikeFixture_data();
    void encodesLikeFixture();
    void collectionsFollowEachOther();
};

void tst_SyncRequestBody::encodesLikeFixture_data()
{
    // Columns must exist before rows are added, and their names and types must match the QFETCH
    // lines in encodesLikeFixture.
    QTest::addColumn<Build>("build");
    QTest::addColumn<EasAccount::ProtocolVersion>("version");
    QTest::addColumn<QByteArray>("fixture");

    for (const Case &testCase : kCases)
        addVersionRows(testCase.name, testCase.build, testCase.fixtures);
}

void tst_SyncRequestBody::encodesLikeFixture()
{
    QFETCH(Build, build);
    QFETCH(EasAccount::ProtocolVersion, version);
    QFETCH(QByteArray, fixture);

    SyncCollection collection;
    build(collection);
    WbxmlEncoder encoder;
    encoder.appendElement(EasTag::page(EasTag::AirSyncSync), EasTag::token(EasTag::AirSyncSync), true);
    // The node is kept so that the encoder's position can be compared with it after encode has
    // run.
    WBXMLTreeNode *collections = encoder.appendElement(EasTag::page(EasTag::AirSyncCollections),
                                                       EasTag::token(EasTag::AirSyncCollections), true);
    collection.encode(encoder, version);
    // Every item leaves the insertion point where it found it.
    QCOMPARE(encoder.currentNode(), collections);
    // The row's name becomes a path here: mail-changes-14.0 is read from
    // sync/mail-changes-14.0.xml.
    COMPARE_WBXML(encoder.encoded(), EasTest::fixtureWbxml(QStringLiteral("sync/%1.xml").arg(QLatin1String(fixture))));
}

void tst_SyncRequestBody::collectionsFollowEachOther()
{
    SyncCollection first;
    initialSync(first);
    SyncCollection second;
    everyCollectionField(second);

    WbxmlEncoder encoder;
    encoder.appendElement(EasTag::page(EasTag::AirSyncSync), EasTag::token(EasTag::AirSyncSync), true);
    encoder.appendElement(EasTag::page(EasTag::AirSyncCollections), EasTag::token(EasTag::AirSyncCollections), true);
    // Nothing is reset between the two calls. If the first left the insertion point inside its own
    // element, the second Collection would be nested in it and the comparison would fail.
    first.encode(encoder, EasAccount::ProtocolVersion14_1);
    second.encode(encoder, EasAccount::ProtocolVersion14_1);

    // Element order comes from the encoder, not from the setters: the builders set the id first,
    // yet SyncKey precedes CollectionId. ConversationMode appears as an empty element for true,
    // and the local id 42 and the class Email, though set, are not expected at 14.1.
    COMPARE_WBXML(encoder.encoded(), document("<Sync xmlns=\"AirSync:\"><Collections>"
                                              "<Collection><SyncKey>0</SyncKey><CollectionId>5</CollectionId>"
                                              "<DeletesAsMoves>0</DeletesAsMoves><GetChanges>0</GetChanges></Collection>"
                                              "<Collection><SyncKey>7</SyncKey><CollectionId>1</CollectionId>"
                                              "<WindowSize>25</WindowSize><DeletesAsMoves>0</DeletesAsMoves>"
                                              "<GetChanges>1</GetChanges><ConversationMode/>"
                                              "<Options><FilterType>5</FilterType></Options>"
                                              "<Commands><Delete><ServerId>1:3</ServerId></Delete></Commands>"
                                              "</Collection></Collections></Sync>"));
}

// Runs the tests with a core application, without a GUI. The moc include after it is needed
// because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(tst_SyncRequestBody)
#include "tst_syncrequestbody.moc"
