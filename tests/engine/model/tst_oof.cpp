/*
 * Checks the reading of out-of-office settings and the container that carries them between
 * threads. Replies go through OofResponseParser, which gives a state, a start and end time as
 * text, and a list of messages; numbers it cannot read and foreign elements are skipped without
 * losing the reply. The last test sends an EasOofContainer to a worker thread and back through
 * queued signals, which works only once its type is registered with Qt.
 */
#include "easoofcontainer.h"
#include "oofresponseparser.h"
#include "requestbodies.h"

#include <QtTest>

using namespace RequestBodies;

namespace {

OofMessageItem message(OofMessageItem::MessageType type, bool enabled, const QString &reply, const QString &bodyType)
{
    OofMessageItem item;
    item.setMessageType(type);
    item.setEnabled(enabled);
    item.setReplyMessage(reply);
    item.setBodyType(bodyType);
    return item;
}

// Wraps the content of a Get in a reply whose two statuses are both 1, so that a test writes only
// the part it is about.
QByteArray settings(const QByteArray &oof)
{
    return document("<Settings xmlns=\"Settings:\"><Status>1</Status><Oof><Status>1</Status><Get>" + oof
                    + "</Get></Oof></Settings>");
}

// Sends a container from its own thread back to whoever connects.
class OofSender : public QObject
{
    Q_OBJECT
public slots:
    // The current thread is read while the slot runs, so the value sent back tells where the slot
    // was really executed.
    void echo(const EasOofContainer &oof) { emit sent(oof, QThread::currentThread()); }
signals:
    void sent(const EasOofContainer &oof, QThread *thread);
};

} // namespace

namespace QTest {
// The message type and the enabled flag are printed as numbers, so a difference in a list can be
// read without a debugger.
template<>
char *toString(const OofMessageItem &item)
{
    return qstrdup(QStringLiteral("{type %1, enabled %2, \"%3\", \"%4\"}")
                       .arg(item.getMessageType())
                       .arg(item.getEnabled())
                       .arg(item.getReplyMessage(), item.getBodyType())
                       .toUtf8()
                       .constData());
}
} // namespace QTest

using Messages = QList<OofMessageItem>;
Q_DECLARE_METATYPE(Messages)

class tst_Oof : public QObject
{
    Q_OBJECT

signals:
    void toSender(const EasOofContainer &oof);
    // The test's own relay for the sender's signal. QSignalSpy records in the thread that emits,
    // so a spy set on the sender itself would be filled from the worker while the main thread
    // reads it.
    void backOnMain(const EasOofContainer &oof, QThread *sentFrom);

private slots:
    void readsReplies_data();
    void readsReplies();
    void emptyReplyIsComplete();
    void unreadableNumbersAreSkipped();
    void foreignElementsAreSkipped();
    void replyWithoutSettingsIsNotReady();
    void newAndClearedMessageItems();
    void newContainerIsAllOff();
    void containerCrossesThreads();
};

void tst_Oof::readsReplies_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("state");
    // The times stay text exactly as the server wrote them, milliseconds and zone included. The
    // parser does not turn them into dates.
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    QTest::addColumn<Messages>("messages");

    const QString away = QStringLiteral("Thank you for your message. I will answer after 15 July.");
    // The third message is switched off but still has its text: the enabled flag does not decide
    // whether the rest is read.
    QTest::newRow("time-range")
        << EasTest::fixtureWbxml(QStringLiteral("settings/oof-get-time-range.xml")) << 1 << 2
        << "2024-07-01T07:00:00.000Z" << "2024-07-15T07:00:00.000Z"
        << Messages{message(OofMessageItem::InternalMessage, true,
                            QStringLiteral("I am on holiday until 15 July. Please contact Carl Dahl."),
                            QStringLiteral("TEXT")),
                    message(OofMessageItem::ExternalKnownMessage, true, away, QStringLiteral("TEXT")),
                    message(OofMessageItem::ExternalUnknownMessage, false, away, QStringLiteral("TEXT"))};
    // The server's text for a message never written is kept as it came.
    QTest::newRow("disabled-with-null-message")
        << EasTest::fixtureWbxml(QStringLiteral("settings/oof-get-disabled.xml")) << 1 << 0 << QString() << QString()
        << Messages{message(OofMessageItem::InternalMessage, false, QStringLiteral("(null)"), QString()),
                    message(OofMessageItem::ExternalKnownMessage, false, QString(), QString()),
                    message(OofMessageItem::ExternalUnknownMessage, false, QString(), QString())};
    // The status 2 here belongs to Settings, while the parser reports the one inside Oof. None
    // came, so 0 is expected, and the reply is still complete.
    QTest::newRow("settings-status-only")
        << document("<Settings xmlns=\"Settings:\"><Status>2</Status></Settings>") << 0 << 0 << QString()
        << QString() << Messages();
    // Of "true", "0", an empty element and "1", only the last switches a message on. All four
    // apply to the same audience and still come out as four items in their order, neither merged
    // nor overwritten.
    QTest::newRow("only-1-enables")
        << settings("<OofState>1</OofState>"
                    "<OofMessage><AppliesToInternal/><Enabled>true</Enabled></OofMessage>"
                    "<OofMessage><AppliesToInternal/><Enabled>0</Enabled></OofMessage>"
                    "<OofMessage><AppliesToInternal/><Enabled/></OofMessage>"
                    "<OofMessage><AppliesToInternal/><Enabled>1</Enabled></OofMessage>")
        << 1 << 1 << QString() << QString()
        << Messages{message(OofMessageItem::InternalMessage, false, QString(), QString()),
                    message(OofMessageItem::InternalMessage, false, QString(), QString()),
                    message(OofMessageItem::InternalMessage, false, QString(), QString()),
                    message(OofMessageItem::InternalMessage, true, QString(), QString())};
}

void tst_Oof::readsReplies()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, status);
    QFETCH(int, state);
    QFETCH(QString, start);
    QFETCH(QString, end);
    QFETCH(Messages, messages);

    // An empty reply would give just what the "settings-status-only" row expects, zeros and null
    // texts, so that row could pass on a document that was never built.
    QVERIFY(!reply.isEmpty());
    OofResponseParser parser;
    parser.parse(reply);
    QVERIFY(parser.ready());
    QCOMPARE(parser.status(), status);
    QCOMPARE(parser.getOofState(), state);
    QCOMPARE(parser.getOofStartTime(), start);
    QCOMPARE(parser.getOofEndTime(), end);
    QCOMPARE(parser.getOofResponseMessages(), messages);
}

void tst_Oof::emptyReplyIsComplete()
{
    OofResponseParser parser;
    parser.parse(QByteArray());
    QVERIFY(parser.ready());
    QCOMPARE(parser.status(), 0);
    QCOMPARE(parser.getOofState(), 0);
    QVERIFY(parser.getOofResponseMessages().isEmpty());
}

void tst_Oof::unreadableNumbersAreSkipped()
{
    OofResponseParser parser;
    // Both lines have to come, but not in this order: in the reply the "ok" stands ahead of the
    // "x".
    QTest::ignoreMessage(QtWarningMsg, "Cannot convert to int: x");
    QTest::ignoreMessage(QtWarningMsg, "Cannot convert to int: ok");
    parser.parse(document("<Settings xmlns=\"Settings:\"><Oof><Status>ok</Status><Get><OofState>x</OofState>"
                          "</Get></Oof></Settings>"));
    // A number that cannot be read leaves its field at 0 and does not refuse the reply, unlike a
    // bad status in a MoveItems reply.
    QVERIFY(parser.ready());
    QCOMPARE(parser.status(), 0);
    QCOMPARE(parser.getOofState(), 0);
}

void tst_Oof::foreignElementsAreSkipped()
{
    OofResponseParser parser;
    QTest::ignoreMessage(QtWarningMsg, "Unexpected element, page: 0, token: 14");
    QTest::ignoreMessage(QtWarningMsg, "Unexpected page: 0, token: 14, content: 3");
    // The same text as the first line, because the end of the element is reported like its start.
    // It needs an entry of its own, since each one is used up by a single message.
    QTest::ignoreMessage(QtWarningMsg, "Unexpected element, page: 0, token: 14");
    // The foreign Status sits inside OofState, after its text. The state must stay 2: neither the
    // 3 nor the end of the inner element may change it.
    parser.parse(settings("<OofState xmlns:as=\"AirSync:\">2<as:Status>3</as:Status></OofState>"));
    QVERIFY(parser.ready());
    QCOMPARE(parser.getOofState(), 2);
}

void tst_Oof::replyWithoutSettingsIsNotReady()
{
    OofResponseParser parser;
    // Status and state are well formed, but Oof is the root here. Without the Settings element
    // around it the reply is not accepted.
    parser.parse(document("<Oof xmlns=\"Settings:\"><Status>1</Status><Get><OofState>1</OofState></Get></Oof>"));
    QVERIFY(!parser.ready());
}

void tst_Oof::newAndClearedMessageItems()
{
    OofMessageItem item;
    QCOMPARE(item.getMessageType(), OofMessageItem::MessageTypeUnset);
    QVERIFY(!item.getEnabled());
    QVERIFY(item.getReplyMessage().isEmpty());
    QCOMPARE(item.getBodyType(), QStringLiteral("Text"));

    item = message(OofMessageItem::ExternalKnownMessage, true, QStringLiteral("Away"), QStringLiteral("HTML"));
    item.clear();
    // A cleared item is not the same as a new one: clear() leaves the body type empty, while a new
    // item starts with "Text".
    QCOMPARE(item, message(OofMessageItem::MessageTypeUnset, false, QString(), QString()));
}

void tst_Oof::newContainerIsAllOff()
{
    const EasOofContainer oof;
    QVERIFY(!oof.oofEnabled());
    QVERIFY(!oof.timeRangeEnabled());
    QVERIFY(!oof.internalMessageEnabled());
    QVERIFY(!oof.externalMessageEnabled());
    QVERIFY(!oof.externalMessageToAnyone());
    // A container without a time range has invalid times, so callers must check isValid() before
    // using them.
    QVERIFY(!oof.startTime().isValid());
    QVERIFY(!oof.endTime().isValid());
    QVERIFY(oof.internalMessage().isEmpty());
    QVERIFY(oof.externalMessage().isEmpty());
}

void tst_Oof::containerCrossesThreads()
{
    // A connection made by signature finds its argument types by name at run time. Without this
    // the container could not be queued from one thread to another.
    qRegisterMetaType<EasOofContainer>("EasOofContainer");
    QVERIFY(QMetaType::type("EasOofContainer") != QMetaType::UnknownType);

    QThread thread;
    OofSender sender;
    // Puts the object in the worker's thread, so its slot is run by that thread's event loop and
    // not by the emit below.
    sender.moveToThread(&thread);
    thread.start();
    // Connected by signature, as across the D-Bus service thread.
    QVERIFY(connect(this, SIGNAL(toSender(EasOofContainer)), &sender, SLOT(echo(EasOofContainer))));
    // Connected by function pointer, which lets Qt find the argument types at compile time. The
    // signal comes from the worker, so it is queued for the main thread.
    connect(&sender, &OofSender::sent, this, &tst_Oof::backOnMain);
    QSignalSpy received(this, &tst_Oof::backOnMain);

    EasOofContainer oof;
    oof.setOofEnabled(true);
    oof.setTimeRangeEnabled(true);
    oof.setInternalMessageEnabled(true);
    oof.setExternalMessageEnabled(true);
    oof.setExternalMessageToAnyone(true);
    oof.setStartTime(QDateTime(QDate(2024, 7, 1), QTime(7, 0), Qt::UTC));
    oof.setEndTime(QDateTime(QDate(2024, 7, 15), QTime(7, 0), Qt::UTC));
    oof.setInternalMessage(QStringLiteral("On holiday"));
    oof.setExternalMessage(QStringLiteral("Back on 15 July"));
    emit toSender(oof);
    // The queued call took its copy of the container at the emit, so this change must not be seen
    // on the other side.
    oof.setInternalMessage(QStringLiteral("changed after sending"));

    // wait() also runs the event loop that delivers the queued signal to this thread. It returns
    // as soon as the signal comes; the 20 seconds are only the upper bound.
    QVERIFY(received.wait(20000));
    thread.quit();
    // The thread must have ended before the QThread object goes out of scope, because destroying
    // one that still runs aborts the program.
    QVERIFY(thread.wait(20000));
    // Shows that the container really went through the worker and was not handed over by a direct
    // call in the main thread.
    QCOMPARE(received.first().at(1).value<QThread *>(), &thread);
    const EasOofContainer arrived = received.first().at(0).value<EasOofContainer>();
    QCOMPARE(arrived.internalMessage(), QStringLiteral("On holiday"));
    // Takes back the change made after sending, so that the whole containers can be compared, with
    // flags and times as well.
    oof.setInternalMessage(QStringLiteral("On holiday"));
    QVERIFY(arrived == oof);
}

// A core application is enough: its event loop is what the queued signals above depend on.
QTEST_GUILESS_MAIN(tst_Oof)
#include "tst_oof.moc"
