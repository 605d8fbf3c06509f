/*
 * Checks the value behaviour of a mail item and of the flag and meeting request containers it
 * carries: defaults, clear(), comparison, copying and assignment. The mail's plain texts are
 * driven by one table of getter and setter pairs, and a test row is just an index into it. The
 * container fields use rows that hold a small function changing one field, which the test slot
 * hands to verifyFieldIsCompared. The tests build their own objects and share only constant
 * tables, so they don't depend on the order they run in.
 */
#include "easemailitem.h"
#include "eastags.h"

#include "valuechecks.h"

#include <QtTest>

using FlagChange = void (*)(EasFlagContainer &);
using MeetingChange = void (*)(EasMeetingRequestContainer &);
// Registers the function pointer type with Qt's meta type system, which lets a test table hold it
// as a column and QFETCH read it back. It must stand outside the namespace below, because the
// macro specializes a template in the global namespace.
Q_DECLARE_METATYPE(FlagChange)
Q_DECLARE_METATYPE(MeetingChange)

namespace {

// Drives three checks: the null texts of a new mail, the one-row-per-text test and the assignment
// test inside it. A text property added to the mail gets covered by all three once it has an entry
// here. longId can't be listed, because the assignment check expects the target to take over the
// source's value, and the target keeps its own longId.
const TextField<EasEmailItem> kTexts[] = {
    {"recipientsTo", &EasEmailItem::recipientsTo, &EasEmailItem::setRecipientsTo},
    {"recipientsCc", &EasEmailItem::recipientsCc, &EasEmailItem::setRecipientsCc},
    {"fromAddress", &EasEmailItem::fromAddress, &EasEmailItem::setFromAddress},
    {"subject", &EasEmailItem::subject, &EasEmailItem::setSubject},
    {"replyTo", &EasEmailItem::replyTo, &EasEmailItem::setReplyTo},
    {"dateReceived", &EasEmailItem::dateReceived, &EasEmailItem::setDateReceived},
    {"displayTo", &EasEmailItem::displayTo, &EasEmailItem::setDisplayTo},
    {"threadTopic", &EasEmailItem::threadTopic, &EasEmailItem::setThreadTopic},
    {"messageClass", &EasEmailItem::messageClass, &EasEmailItem::setMessageClass},
    {"contentClass", &EasEmailItem::contentClass, &EasEmailItem::setContentClass},
    {"sender", &EasEmailItem::sender, &EasEmailItem::setSender},
    {"internetCPID", &EasEmailItem::internetCPID, &EasEmailItem::setInternetCPID},
    {"callerId", &EasEmailItem::callerId, &EasEmailItem::setCallerId},
    {"userNotes", &EasEmailItem::userNotes, &EasEmailItem::setUserNotes},
    {"lastVerbExecutedTime", &EasEmailItem::lastVerbExecutedTime, &EasEmailItem::setLastVerbExecutedTime},
    {"accountId", &EasEmailItem::accountId, &EasEmailItem::setAccountId},
    {"sourceFolderId", &EasEmailItem::sourceFolderId, &EasEmailItem::setSourceFolderId},
    {"destinationFolderId", &EasEmailItem::destinationFolderId, &EasEmailItem::setDestinationFolderId},
    {"previousServerId", &EasEmailItem::previousServerId, &EasEmailItem::setPreviousServerId},
    {"replyToId", &EasEmailItem::replyToId, &EasEmailItem::setReplyToId},
    {"replyToCollectionId", &EasEmailItem::replyToCollectionId, &EasEmailItem::setReplyToCollectionId},
};

// Each call builds a separate rule with the same values, so a test can store one and compare it
// with the result of a later call. It serves both the mail's own recurrences and those of a
// meeting request.
EasRecurrenceContainer weeklyRule()
{
    EasRecurrenceContainer rule;
    rule.setType(EasRecurrenceContainer::RecursWeekly);
    rule.setDayOfWeek(2);
    return rule;
}

} // namespace

// Qt Test runs the private slots in the order of their declaration. A slot whose name ends in
// _data isn't run as a test: it fills the table for the slot with the same name before the suffix,
// so the two must be renamed together.
class tst_EasEmailItem : public QObject
{
    Q_OBJECT

private slots:
    void newMailIsReadAndNormal();
    void eachTextHasItsOwnField_data();
    void eachTextHasItsOwnField();
    void clearResetsIdsAndContent();
    void assignmentCopiesContainersButKeepsLongId();
    void copyKeepsOpaqueBytes();
    void flagIsEmptyUntilMarked();
    void flagFieldsAreComparedAndCopied_data();
    void flagFieldsAreComparedAndCopied();
    void meetingRequestDefaultsAndClear();
    void meetingRequestFieldsAreComparedAndCopied_data();
    void meetingRequestFieldsAreComparedAndCopied();
};

// These defaults are also the baseline for the clear() test, which sets the opposite values first
// and expects most of these back.
void tst_EasEmailItem::newMailIsReadAndNormal()
{
    const EasEmailItem mail;
    QVERIFY(mail.read());
    QVERIFY(!mail.receivedAsBcc());
    QCOMPARE(mail.importance(), EasEmailItem::NormalImportance);
    QCOMPARE(mail.nativeBodyType(), EasItemsCommon::NativeBodyTypeUnspecified);
    QCOMPARE(mail.lastVerbExecuted(), EasEmailItem::LastVerbUnset);
    QVERIFY(mail.flag().isEmptyContainer());
    // The two body containers start out differently: the body part already says plain text, while
    // the body has no type until one is set.
    QCOMPARE(mail.bodyPart().type(), EasBodyContainer::PlainTextBody);
    QCOMPARE(mail.body().type(), EasBodyContainer::BodyTypeUnset);
    QVERIFY(mail.attachments().isEmpty());
    QVERIFY(mail.recurrences().isEmpty());
    QVERIFY(mail.categories().isEmpty());
    QVERIFY(mail.conversationId().isNull());
    verifyTextsNull(mail, kTexts);
}

void tst_EasEmailItem::eachTextHasItsOwnField_data()
{
    addTextRows(kTexts);
}

// Runs once per entry of kTexts. The parentheses around source.*kTexts[index].set are required,
// since a call binds tighter than the .* operator.
void tst_EasEmailItem::eachTextHasItsOwnField()
{
    QFETCH(int, index);
    verifyTextHasItsOwnField(kTexts, index);

    // Assignment takes every text; only two ids stay with the target.
    EasEmailItem source;
    (source.*kTexts[index].set)(QStringLiteral("value"));
    EasEmailItem assigned;
    assigned = source;
    QCOMPARE((assigned.*kTexts[index].get)(), QStringLiteral("value"));
}

// Moves the ids, lists and enumerations away from their defaults before clearing, because a member
// still at its default would pass the later checks even if clear() skipped it.
void tst_EasEmailItem::clearResetsIdsAndContent()
{
    EasAttachmentContainer attachment;
    attachment.setDisplayName(QStringLiteral("a.txt"));
    EasFlagContainer flag;
    flag.setStatus(EasFlagContainer::FlagActive);
    // Setting a status doesn't lift the empty mark, so it is lifted by hand. Otherwise the flag
    // would still report itself empty and the check after clear() would prove nothing.
    flag.setIsEmptyContainer(false);

    EasEmailItem mail;
    mail.setServerId(QStringLiteral("5:1"));
    mail.setCollectionId(QStringLiteral("5"));
    mail.setLongId(QStringLiteral("RgAAAA"));
    mail.setLocalStorageAccountId(4);
    mail.appendChangedField(EasTag::EmailRead);
    mail.setAttachments({attachment});
    mail.setRecurrences({weeklyRule()});
    mail.setCategories({QStringLiteral("Red")});
    mail.setFlag(flag);
    mail.setConversationId(QByteArray("\x01\x02", 2));
    mail.setImportance(EasEmailItem::HighImportance);
    mail.setNativeBodyType(EasItemsCommon::HTMLNativeBodyType);
    mail.setLastVerbExecuted(EasEmailItem::LastVerbForward);
    // A new mail counts as read, so false is the value that clear() has to undo; for receivedAsBcc
    // it is the other way round.
    mail.setRead(false);
    mail.setReceivedAsBcc(true);

    mail.clear();
    // isNull() is stricter than isEmpty(): a text reset to \"\" would be empty but not null, and
    // would fail here.
    QVERIFY(mail.serverId().isNull());
    QVERIFY(mail.collectionId().isNull());
    QVERIFY(mail.longId().isNull());
    QCOMPARE(mail.localStorageAccountId(), quint64(0));
    QVERIFY(mail.changedFields().isEmpty());
    QVERIFY(mail.attachments().isEmpty());
    QVERIFY(mail.recurrences().isEmpty());
    QVERIFY(mail.categories().isEmpty());
    QVERIFY(mail.flag().isEmptyContainer());
    // Only emptiness is asked for after clear(), whereas a new mail must return a null id.
    QVERIFY(mail.conversationId().isEmpty());
    QCOMPARE(mail.importance(), EasEmailItem::NormalImportance);
    QCOMPARE(mail.nativeBodyType(), EasItemsCommon::NativeBodyTypeUnspecified);
    QCOMPARE(mail.lastVerbExecuted(), EasEmailItem::LastVerbUnset);
    QVERIFY(mail.read());
    QVERIFY(!mail.receivedAsBcc());
    // A cleared body part has no type, where a new one says plain text.
    QCOMPARE(mail.bodyPart().type(), EasBodyContainer::BodyTypeUnset);
}

// The containers are compared with the local originals or a fresh rule, except for the
// attachments, which are compared with the source. A value lost in the source's setter would
// therefore show up as well as one lost in the assignment.
void tst_EasEmailItem::assignmentCopiesContainersButKeepsLongId()
{
    EasAttachmentContainer attachment;
    attachment.setFileReference(QStringLiteral("5%3a1%3a0"));
    EasMeetingRequestContainer request;
    request.setOrganizer(QStringLiteral("boss@x"));
    request.setRecurrences({weeklyRule()});
    EasFlagContainer flag;
    flag.setFlagType(QStringLiteral("Follow up"));
    flag.setIsEmptyContainer(false);
    EasBodyContainer body;
    body.setData(QStringLiteral("Hello"));
    EasBodyPartContainer bodyPart;
    bodyPart.setData(QStringLiteral("Hel"));

    EasEmailItem source;
    source.setLongId(QStringLiteral("RgAAAA"));
    // The same attachment is added twice on purpose: list comparison includes the length, so an
    // assignment that merged equal entries would fail.
    source.setAttachments({attachment, attachment});
    source.setRecurrences({weeklyRule()});
    source.setMeetingRequest(request);
    source.setFlag(flag);
    source.setBody(body);
    source.setBodyPart(bodyPart);

    EasEmailItem target;
    // The target needs a longId of its own before the assignment; with a null one, the check
    // couldn't tell a kept id from a cleared one.
    target.setLongId(QStringLiteral("own"));
    target = source;
    QCOMPARE(target.longId(), QStringLiteral("own"));
    QCOMPARE(target.attachments(), source.attachments());
    QCOMPARE(target.recurrences(), QList<EasRecurrenceContainer>{weeklyRule()});
    QVERIFY(target.meetingRequest() == request);
    QVERIFY(target.flag() == flag);
    QVERIFY(target.body() == body);
    QVERIFY(target.bodyPart() == bodyPart);
}

void tst_EasEmailItem::copyKeepsOpaqueBytes()
{
    // The explicit length matters because the id starts with a zero byte. Without the 4,
    // QByteArray would stop at that byte and the id would be empty, leaving nothing to lose in the
    // copy. Appending the id to itself gives an index of 8 bytes with zeros in the middle.
    const QByteArray id("\x00\x7f\x00\xff", 4);
    EasEmailItem mail;
    mail.setConversationId(id);
    mail.setConversationIndex(id + id);

    const EasEmailItem copy(mail);
    QCOMPARE(copy.conversationId(), id);
    QCOMPARE(copy.conversationId().size(), 4);
    QCOMPARE(copy.conversationIndex(), id + id);
}

void tst_EasEmailItem::flagIsEmptyUntilMarked()
{
    EasFlagContainer flag;
    QVERIFY(flag.isEmptyContainer());
    QCOMPARE(flag.status(), EasFlagContainer::FlagStatusUnset);

    // Only the reader decides that a flag has content.
    flag.setStatus(EasFlagContainer::FlagComplete);
    QVERIFY(flag.isEmptyContainer());

    // The status is still FlagComplete from above, so clear() has two things to reset here: the
    // mark and the status.
    flag.setIsEmptyContainer(false);
    flag.clear();
    QVERIFY(flag.isEmptyContainer());
    QCOMPARE(flag.status(), EasFlagContainer::FlagStatusUnset);
}

void tst_EasEmailItem::flagFieldsAreComparedAndCopied_data()
{
    // Each row's lambda captures nothing and so converts to a plain function pointer. The
    // FlagChange(...) around it makes that conversion happen: a bare lambda would reach the row
    // with its own closure type, which doesn't match the column.
    QTest::addColumn<FlagChange>("change");
    QTest::newRow("subject") << FlagChange([](EasFlagContainer &f) { f.setSubject(QStringLiteral("s")); });
    QTest::newRow("flag-type") << FlagChange([](EasFlagContainer &f) { f.setFlagType(QStringLiteral("t")); });
    QTest::newRow("date-completed") << FlagChange([](EasFlagContainer &f) { f.setDateCompleted(QStringLiteral("d")); });
    QTest::newRow("complete-time") << FlagChange([](EasFlagContainer &f) { f.setCompleteTime(QStringLiteral("c")); });
    QTest::newRow("start-date") << FlagChange([](EasFlagContainer &f) { f.setStartDate(QStringLiteral("s")); });
    QTest::newRow("due-date") << FlagChange([](EasFlagContainer &f) { f.setDueDate(QStringLiteral("d")); });
    QTest::newRow("utc-start-date") << FlagChange([](EasFlagContainer &f) { f.setUtcStartDate(QStringLiteral("u")); });
    QTest::newRow("utc-due-date") << FlagChange([](EasFlagContainer &f) { f.setUtcDueDate(QStringLiteral("u")); });
    QTest::newRow("reminder-time") << FlagChange([](EasFlagContainer &f) { f.setReminderTime(QStringLiteral("r")); });
    QTest::newRow("ordinal-date") << FlagChange([](EasFlagContainer &f) { f.setOrdinalDate(QStringLiteral("o")); });
    QTest::newRow("sub-ordinal-date") << FlagChange([](EasFlagContainer &f) { f.setSubOrdinalDate(QStringLiteral("o")); });
    QTest::newRow("status") << FlagChange([](EasFlagContainer &f) { f.setStatus(EasFlagContainer::FlagActive); });
    QTest::newRow("reminder-set") << FlagChange([](EasFlagContainer &f) { f.setReminderSet(1); });
    // The mark starts as true, so false is the value that makes a difference.
    QTest::newRow("empty-mark") << FlagChange([](EasFlagContainer &f) { f.setIsEmptyContainer(false); });
}

void tst_EasEmailItem::flagFieldsAreComparedAndCopied()
{
    QFETCH(FlagChange, change);
    verifyFieldIsCompared(change);
}

void tst_EasEmailItem::meetingRequestDefaultsAndClear()
{
    EasMeetingRequestContainer request;
    // An untouched reminder is -1, which keeps it distinct from a reminder explicitly set to 0.
    QCOMPARE(request.reminder(), -1);
    QCOMPARE(request.sensitivity(), EasCalendarItemCommon::SensitivityUnset);
    QCOMPARE(request.busyStatus(), EasCalendarItemCommon::BusyStatusUnset);
    QCOMPARE(request.instanceType(), EasMeetingRequestContainer::SingleMeeting);
    QCOMPARE(request.meetingMessageType(), EasMeetingRequestContainer::SilentUpdateMessage);
    QVERIFY(!request.elementValid());

    request.setRecurrenceId(QStringLiteral("20240101T090000Z"));
    request.setRecurrences({weeklyRule(), weeklyRule()});
    request.clear();
    QVERIFY(request.recurrenceId().isNull());
    QVERIFY(request.recurrences().isEmpty());
}

void tst_EasEmailItem::meetingRequestFieldsAreComparedAndCopied_data()
{
    using R = EasMeetingRequestContainer;
    QTest::addColumn<MeetingChange>("change");
    QTest::newRow("element-valid") << MeetingChange([](R &r) { r.setElementValid(true); });
    QTest::newRow("recurrence-id") << MeetingChange([](R &r) { r.setRecurrenceId(QStringLiteral("x")); });
    QTest::newRow("start-time") << MeetingChange([](R &r) { r.setStartTime(QStringLiteral("x")); });
    QTest::newRow("dt-stamp") << MeetingChange([](R &r) { r.setDtStamp(QStringLiteral("x")); });
    QTest::newRow("end-time") << MeetingChange([](R &r) { r.setEndTime(QStringLiteral("x")); });
    QTest::newRow("location") << MeetingChange([](R &r) { r.setLocation(QStringLiteral("x")); });
    QTest::newRow("organizer") << MeetingChange([](R &r) { r.setOrganizer(QStringLiteral("x")); });
    QTest::newRow("time-zone") << MeetingChange([](R &r) { r.setTimeZone(QStringLiteral("x")); });
    // The length keeps the trailing zero byte; without it the id would be the single byte 04.
    QTest::newRow("global-obj-id") << MeetingChange([](R &r) { r.setGlobalObjId(QByteArray("\x04\x00", 2)); });
    QTest::newRow("all-day") << MeetingChange([](R &r) { r.setAllDayEvent(1); });
    QTest::newRow("response-requested") << MeetingChange([](R &r) { r.setResponseRequested(1); });
    QTest::newRow("no-new-time") << MeetingChange([](R &r) { r.setDisallowNewTimeProposal(1); });
    QTest::newRow("reminder") << MeetingChange([](R &r) { r.setReminder(15); });
    QTest::newRow("sensitivity") << MeetingChange([](R &r) { r.setSensitivity(EasCalendarItemCommon::SensitivityPrivate); });
    QTest::newRow("instance-type") << MeetingChange([](R &r) { r.setInstanceType(R::SeriesException); });
    QTest::newRow("busy-status") << MeetingChange([](R &r) { r.setBusyStatus(EasCalendarItemCommon::BusyStatusBusy); });
    QTest::newRow("message-type") << MeetingChange([](R &r) { r.setMeetingMessageType(R::InitialRequestMessage); });
    QTest::newRow("recurrences") << MeetingChange([](R &r) { r.setRecurrences({weeklyRule()}); });
}

void tst_EasEmailItem::meetingRequestFieldsAreComparedAndCopied()
{
    QFETCH(MeetingChange, change);
    verifyFieldIsCompared(change);
}

// The guiless variant creates a QCoreApplication, so the test runs without a display. The moc
// output is included below because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(tst_EasEmailItem)
#include "tst_easemailitem.moc"
