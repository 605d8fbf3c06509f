#include "daemonprocess.h"
#include "easdbusinterfaceproxy.h"
#include "realserver.h"
#include "realserverdaemon.h"
#include "servicesignals.h"

#include <qmailaccount.h>
#include <qmailmessage.h>
#include <qmailmessagekey.h>
#include <qmailstore.h>

#include <QDateTime>
#include <QSettings>
#include <QtTest>

// The daemon's log at every level, as a user attaches it to a bug report,
// after a synchronisation of carol's calendar and inbox, the download of a
// mail, a send and an out-of-office reply: what people wrote (a mail's body,
// an event's description, the text sent, the reply) shows only when the
// developer's setting asks for it.
// Carol's mailbox and calendar hold items of other tests too: this one makes
// and removes only items with its own token.
namespace {
const int kTimeout = 120000;
} // namespace

class tst_DaemonLogs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void contentShowsOnlyWhenAsked_data();
    void contentShowsOnlyWhenAsked();

private:
    int run(const QDBusPendingCall &call);
    // Synchronises the inbox until the mail of the subject is there.
    QMailMessageId syncUntilStored(const QString &subject);

    RealServer mServer;
    RealServerDaemon mDaemon;
    RealServer::User mCarol;
    QStringList mTokens;
    QStringList mEvents;
};

void tst_DaemonLogs::initTestCase()
{
    EAS_REQUIRE_REAL_SERVER(mServer);
    mCarol = mServer.user(QStringLiteral("3"));
    QVERIFY(!mCarol.name.isEmpty() && !mCarol.address.isEmpty());
}

void tst_DaemonLogs::cleanup()
{
    mDaemon.stop();
    mServer.deleteMail({mCarol.name}, mTokens);
    mTokens.clear();
    mServer.deleteEvents({mCarol.name}, mEvents);
    mEvents.clear();
}

int tst_DaemonLogs::run(const QDBusPendingCall &call)
{
    return mDaemon.service()->finish(call, kTimeout);
}

QMailMessageId tst_DaemonLogs::syncUntilStored(const QString &subject)
{
    const QMailAccountId account(mDaemon.accountId());
    const QMailFolderId inbox = QMailStore::instance()->account(account).standardFolder(QMailFolder::InboxFolder);
    const QMailMessageKey key = QMailMessageKey::parentAccountId(account) & QMailMessageKey::subject(subject);
    QElapsedTimer timer;
    timer.start();
    while (inbox.isValid() && timer.elapsed() < kTimeout) {
        if (run(mDaemon.proxy()->syncFolders(mDaemon.accountId(), QList<qulonglong>{inbox.toULongLong()})) != 0)
            return QMailMessageId();
        const QMailMessageIdList found = QMailStore::instance()->queryMessages(key);
        if (!found.isEmpty())
            return found.first();
        QTest::qWait(500);
    }
    return QMailMessageId();
}

void tst_DaemonLogs::contentShowsOnlyWhenAsked_data()
{
    QTest::addColumn<bool>("shown");
    QTest::newRow("by-default") << false;
    QTest::newRow("asked-for") << true;
}

void tst_DaemonLogs::contentShowsOnlyWhenAsked()
{
    QFETCH(bool, shown);

    const QString token = RealServer::newToken("dlog");
    mTokens.append(token);
    const QString mailText = token + QStringLiteral("mailbody");
    const QString eventText = token + QStringLiteral("eventnotes");
    const QString sentText = token + QStringLiteral("senttext");
    const QString oofText = token + QStringLiteral("awaytext");

    // A mail from alice and an event with a description in carol's calendar.
    const QString from = mServer.value(QStringLiteral("EAS_EMAIL1"));
    const QByteArray mail = "From: " + from.toUtf8() + "\r\nTo: " + mCarol.address.toUtf8() + "\r\nSubject: Mail "
            + token.toUtf8() + "\r\nDate: " + QDateTime::currentDateTimeUtc().toString(Qt::RFC2822Date).toUtf8()
            + "\r\nMessage-ID: <" + token.toUtf8()
            + "@example.test>\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nDear Carol,\r\n" + mailText.toUtf8()
            + "\r\n";
    QString why;
    QVERIFY2(mServer.sendMail(from, mCarol.address, mail, &why), qPrintable(why));
    const QString uid = QStringLiteral("tessaril-logs-") + token;
    mEvents.append(uid);
    const QString start = QDateTime::currentDateTimeUtc().addDays(1).toString(QStringLiteral("yyyyMMdd'T'100000'Z'"));
    const QByteArray ics =
            QStringLiteral("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//tessaril-eas//logs test//EN\r\n"
                           "BEGIN:VEVENT\r\nUID:%1\r\nDTSTAMP:%2\r\nDTSTART:%2\r\nDTEND:%2\r\nSUMMARY:Event %3\r\n"
                           "DESCRIPTION:Agenda\\n%4\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n")
                    .arg(uid, start, token, eventText)
                    .toUtf8();
    QString output;
    QVERIFY2(mServer.putCalendar(mCarol.name, uid, ics, &output), qPrintable(output));

    // Every level of every category, and the content as the row says.
    {
        QSettings settings(QStringLiteral("eas-tessaril"), QString());
        settings.clear();
        settings.beginGroup(QStringLiteral("logging"));
        for (const char *category : {"Tessaril.eas", "Tessaril.easwbxml", "Tessaril.easnetwork"})
            settings.setValue(QLatin1String(category), QStringLiteral("d"));
        settings.setValue(QStringLiteral("Tessaril.logcontent"), shown);
    }
    QVERIFY2(mDaemon.start(mServer, QStringLiteral("3"), &why), qPrintable(why));
    const quint64 account = mDaemon.accountId();
    QCOMPARE(run(mDaemon.proxy()->foldersSync(account)), 0);
    QCOMPARE(run(mDaemon.proxy()->sync(account)), 0);
    const QMailMessageId received = syncUntilStored(QStringLiteral("Mail ") + token);
    QVERIFY(received.isValid());
    QCOMPARE(run(mDaemon.proxy()->downloadMessages(account, QList<qulonglong>{received.toULongLong()}, true)), 0);
    QVERIFY(QMailStore::instance()->message(received).body().data().contains(mailText));

    QMailMessage message;
    message.setMessageType(QMailMessage::Email);
    message.setParentAccountId(QMailAccountId(account));
    message.setFrom(QMailAddress(QStringLiteral("Carol"), mCarol.address));
    message.setTo(QMailAddress(QStringLiteral("Carol"), mCarol.address));
    message.setSubject(QStringLiteral("Sent ") + token);
    message.setDate(QMailTimeStamp::currentDateTime());
    // Waiting in the Outbox, as the message server hands mail over.
    message.setStatus(QMailMessage::Outbox | QMailMessage::Outgoing | QMailMessage::ContentAvailable, true);
    message.setPlainTextBody(QMailMessageBody::fromData(QStringLiteral("Hello,\n") + sentText,
                                                        QMailMessageContentType("text/plain; charset=UTF-8"),
                                                        QMailMessageBody::QuotedPrintable));
    QVERIFY(QMailStore::instance()->addMessage(&message));
    QCOMPARE(run(mDaemon.proxy()->sendMail(account, message.id().toULongLong())), 0);

    // An out-of-office reply set, read back and switched off again.
    QCOMPARE(run(mDaemon.proxy()->setOofState(account, true, false, QString(), QString(), oofText, false, false,
                                              QString())),
             0);
    QCOMPARE(run(mDaemon.proxy()->getOofState(account)), 0);
    QCOMPARE(run(mDaemon.proxy()->setOofState(account, false, false, QString(), QString(), QString(), false, false,
                                              QString())),
             0);
    QCOMPARE(mDaemon.quit(), 0);

    const QString log = mDaemon.process()->errorOutput();
    // The traces were written: the mail's download and the send among them.
    QVERIFY(log.contains(QLatin1String("ItemOperations")));
    QVERIFY(log.contains(QLatin1String("<SendMail>")));
    QVERIFY(log.contains(QLatin1String("<ReplyMessage>")));
    for (const QString &text : {mailText, eventText, sentText, oofText})
        QVERIFY2(log.contains(text) == shown, qPrintable(text + QLatin1String(shown ? " missing" : " logged")));
}

QTEST_MAIN(tst_DaemonLogs)
#include "tst_daemonlogs.moc"
