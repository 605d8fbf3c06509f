/*
 * Checks the value behaviour of the body, body part and attachment containers: what counts as
 * empty, which fields take part in comparison and copying, and what clearing leaves behind. Most
 * cases are small functions that change a container through a setter. A data slot lists them, and
 * the matching test slot applies the fetched one to a fresh container or hands it to the shared
 * check from valuechecks.h.
 */
#include "easattachmentcontainer.h"
#include "easbodycontainer.h"
#include "easbodypartcontainer.h"

#include "valuechecks.h"

#include <QtTest>

using BodyChange = void (*)(EasBodyContainer &);
using BodyPartChange = void (*)(EasBodyPartContainer &);
using AttachmentChange = void (*)(EasAttachmentContainer &);
// Function pointers can be used as a test data column only once their type is known to Qt's meta
// type system. The declarations have to stand at global scope, before the first addColumn or
// QFETCH that uses them.
Q_DECLARE_METATYPE(BodyChange)
Q_DECLARE_METATYPE(BodyPartChange)
Q_DECLARE_METATYPE(AttachmentChange)

class tst_EasBodyContainer : public QObject
{
    Q_OBJECT

private slots:
    void bodyIsEmptyOnlyWithoutAnyValue_data();
    void bodyIsEmptyOnlyWithoutAnyValue();
    void bodyFieldsAreComparedAndCopied_data();
    void bodyFieldsAreComparedAndCopied();
    void nullAndEmptyTextsCompareEqual();
    void bodyPartSaysPlainTextUntilCleared();
    void bodyPartFieldsAreComparedAndCopied_data();
    void bodyPartFieldsAreComparedAndCopied();
    void attachmentFieldsAreComparedAndCopied_data();
    void attachmentFieldsAreComparedAndCopied();
};

// Each lambda captures nothing and so converts to a plain function pointer. The conversion is
// spelled out because streaming the lambda itself would store its own unnamed type, which does not
// match the column.
void tst_EasBodyContainer::bodyIsEmptyOnlyWithoutAnyValue_data()
{
    QTest::addColumn<BodyChange>("change");
    QTest::addColumn<bool>("empty");

    QTest::newRow("new") << BodyChange([](EasBodyContainer &) {}) << true;
    QTest::newRow("empty-non-null-data")
            << BodyChange([](EasBodyContainer &b) { b.setData(QLatin1String("")); }) << true;
    // Emptiness is not just about text: a type, a flag, a size or a part number on its own is
    // enough to make the body count as filled.
    QTest::newRow("type-without-data")
            << BodyChange([](EasBodyContainer &b) { b.setType(EasBodyContainer::PlainTextBody); }) << false;
    QTest::newRow("smart-mime-only")
            << BodyChange([](EasBodyContainer &b) { b.setSmartMimeData(true); }) << false;
    QTest::newRow("data") << BodyChange([](EasBodyContainer &b) { b.setData(QStringLiteral("x")); }) << false;
    QTest::newRow("preview") << BodyChange([](EasBodyContainer &b) { b.setPreview(QStringLiteral("x")); }) << false;
    QTest::newRow("size") << BodyChange([](EasBodyContainer &b) { b.setEstimatedDataSize(1); }) << false;
    QTest::newRow("part") << BodyChange([](EasBodyContainer &b) { b.setPart(1); }) << false;
    QTest::newRow("truncated") << BodyChange([](EasBodyContainer &b) { b.setTruncated(true); }) << false;
}

void tst_EasBodyContainer::bodyIsEmptyOnlyWithoutAnyValue()
{
    QFETCH(BodyChange, change);
    QFETCH(bool, empty);

    // Every row starts from a new body, so the result depends on that row's change alone. Clearing
    // afterwards must give an empty body whether or not the change had filled it.
    EasBodyContainer body;
    change(body);
    QCOMPARE(body.isEmpty(), empty);
    body.clear();
    QVERIFY(body.isEmpty());
}

// Each row moves a single field away from its initial value. A row that set the initial value
// again would leave two equal bodies and could not show that the field is compared. A new field in
// the container needs a row here.
void tst_EasBodyContainer::bodyFieldsAreComparedAndCopied_data()
{
    QTest::addColumn<BodyChange>("change");
    QTest::newRow("data") << BodyChange([](EasBodyContainer &b) { b.setData(QStringLiteral("Hello")); });
    QTest::newRow("preview") << BodyChange([](EasBodyContainer &b) { b.setPreview(QStringLiteral("He")); });
    QTest::newRow("type") << BodyChange([](EasBodyContainer &b) { b.setType(EasBodyContainer::MimeBody); });
    QTest::newRow("size") << BodyChange([](EasBodyContainer &b) { b.setEstimatedDataSize(4096); });
    QTest::newRow("part") << BodyChange([](EasBodyContainer &b) { b.setPart(2); });
    QTest::newRow("truncated") << BodyChange([](EasBodyContainer &b) { b.setTruncated(true); });
    QTest::newRow("smart-mime") << BodyChange([](EasBodyContainer &b) { b.setSmartMimeData(true); });
}

void tst_EasBodyContainer::bodyFieldsAreComparedAndCopied()
{
    QFETCH(BodyChange, change);
    // The pointer's type tells the helper which container to check, so the same call serves
    // bodies, body parts and attachments.
    verifyFieldIsCompared(change);
}

// A text that was set to nothing must not make a container differ from an untouched one, for
// bodies and attachments alike.
void tst_EasBodyContainer::nullAndEmptyTextsCompareEqual()
{
    EasBodyContainer withEmpty;
    withEmpty.setData(QLatin1String(""));
    withEmpty.setPreview(QLatin1String(""));
    QVERIFY(withEmpty == EasBodyContainer());

    EasAttachmentContainer attachment;
    attachment.setDisplayName(QLatin1String(""));
    QVERIFY(attachment == EasAttachmentContainer());
}

// A new part already has the plain text type, while a cleared one has no type at all, so clearing
// does not bring back the initial state. The status does return to success in both cases.
void tst_EasBodyContainer::bodyPartSaysPlainTextUntilCleared()
{
    EasBodyPartContainer part;
    QCOMPARE(part.type(), EasBodyContainer::PlainTextBody);
    QCOMPARE(part.status(), EasBodyPartContainer::BodyPartStatusSuccess);

    // Status and data are moved off their initial values first; otherwise the checks after clear()
    // would pass even if it did nothing to them.
    part.setStatus(EasBodyPartContainer::BodyPartStatusConversationTooLarge);
    part.setData(QStringLiteral("part"));
    part.clear();
    QCOMPARE(part.type(), EasBodyContainer::BodyTypeUnset);
    QCOMPARE(part.status(), EasBodyPartContainer::BodyPartStatusSuccess);
    QVERIFY(part.data().isNull());
}

void tst_EasBodyContainer::bodyPartFieldsAreComparedAndCopied_data()
{
    QTest::addColumn<BodyPartChange>("change");
    QTest::newRow("data") << BodyPartChange([](EasBodyPartContainer &p) { p.setData(QStringLiteral("Hi")); });
    QTest::newRow("preview") << BodyPartChange([](EasBodyPartContainer &p) { p.setPreview(QStringLiteral("H")); });
    QTest::newRow("truncated") << BodyPartChange([](EasBodyPartContainer &p) { p.setTruncated(true); });
    QTest::newRow("status") << BodyPartChange([](EasBodyPartContainer &p) {
        p.setStatus(EasBodyPartContainer::BodyPartStatusConversationTooLarge);
    });
    // HTML is chosen because plain text is what a new part starts with and would change nothing.
    QTest::newRow("type") << BodyPartChange([](EasBodyPartContainer &p) { p.setType(EasBodyContainer::HtmlBody); });
    QTest::newRow("size") << BodyPartChange([](EasBodyPartContainer &p) { p.setEstimatedDataSize(9); });
}

void tst_EasBodyContainer::bodyPartFieldsAreComparedAndCopied()
{
    QFETCH(BodyPartChange, change);
    verifyFieldIsCompared(change);
}

// The four texts get a row each, so leaving one of them out of the comparison or the copy fails
// under its own row name. Numbers are non-zero and the inline flag is true for the same reason.
void tst_EasBodyContainer::attachmentFieldsAreComparedAndCopied_data()
{
    QTest::addColumn<AttachmentChange>("change");
    QTest::newRow("display-name") << AttachmentChange([](EasAttachmentContainer &a) {
        a.setDisplayName(QStringLiteral("report.pdf"));
    });
    QTest::newRow("file-reference") << AttachmentChange([](EasAttachmentContainer &a) {
        a.setFileReference(QStringLiteral("5%3a1%3a0"));
    });
    QTest::newRow("content-id") << AttachmentChange([](EasAttachmentContainer &a) {
        a.setContentId(QStringLiteral("image001@x"));
    });
    QTest::newRow("content-location") << AttachmentChange([](EasAttachmentContainer &a) {
        a.setContentLocation(QStringLiteral("here"));
    });
    QTest::newRow("method") << AttachmentChange([](EasAttachmentContainer &a) {
        a.setMethod(EasAttachmentContainer::EmbeddedMessage);
    });
    QTest::newRow("size") << AttachmentChange([](EasAttachmentContainer &a) { a.setEstimatedDataSize(100); });
    QTest::newRow("duration") << AttachmentChange([](EasAttachmentContainer &a) { a.setAttachmentDuration(30); });
    QTest::newRow("order") << AttachmentChange([](EasAttachmentContainer &a) { a.setAttachmentOrder(2); });
    QTest::newRow("inline") << AttachmentChange([](EasAttachmentContainer &a) { a.setIsInline(true); });
}

void tst_EasBodyContainer::attachmentFieldsAreComparedAndCopied()
{
    QFETCH(AttachmentChange, change);
    verifyFieldIsCompared(change);
}

QTEST_GUILESS_MAIN(tst_EasBodyContainer)
#include "tst_easbodycontainer.moc"
