#include "easdbusinterfaceproxy.h"
#include "galitem.h"
#include "realserver.h"
#include "realserverdaemon.h"
#include "servicesignals.h"

#include <QtTest>
#include <qmailmessage.h>
#include <qmailstore.h>

// Out-of-office, mailbox search and address-book search through the daemon
// program, against the loopback ActiveSync server, as dave. Other tests mail
// dave too: the search looks only for this run's token, the mail it delivers
// goes again, and dave is always back in the office at the end.
namespace {
const int kTimeout = 30000;

QList<qulonglong> idsOf(const ServiceSignals::Heard &heard)
{
    return heard.arguments.at(2).value<QList<qulonglong>>();
}
} // namespace

class tst_DaemonSearchOof : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void outOfOfficeReadWriteRoundTrip();
    void mailboxSearchFindsDeliveredMail();
    void addressBookFindsUsersByName_data();
    void addressBookFindsUsersByName();

private:
    // The request's end signal after the call, or one with no arguments.
    ServiceSignals::Heard endOf(const QDBusPendingCall &call, QList<ServiceSignals::Heard> *all = nullptr);
    // Switches dave's out-of-office off; false when the daemon says no.
    bool setOofOff();

    RealServer mServer;
    RealServerDaemon mDaemon;
    QString mToken;
    quint64 mAccount = 0;
    // The subjects of the mails delivered to dave, for the clean-up.
    QStringList mSubjects;
};

void tst_DaemonSearchOof::initTestCase()
{
    EAS_REQUIRE_REAL_SERVER(mServer);
    mToken = RealServer::newToken("tdso");
}

void tst_DaemonSearchOof::init()
{
    QString why;
    QVERIFY2(mDaemon.start(mServer, QStringLiteral("4"), &why), qPrintable(why));
    mAccount = mDaemon.accountId();
}

void tst_DaemonSearchOof::cleanup()
{
    const bool oofOff = !mDaemon.service()
            || qstrcmp(QTest::currentTestFunction(), "outOfOfficeReadWriteRoundTrip") != 0 || setOofOff();
    mDaemon.stop();
    mServer.deleteMail({mServer.value(QStringLiteral("EAS_USER4"))}, mSubjects, {QStringLiteral("INBOX")});
    mSubjects.clear();
    QVERIFY2(oofOff, "dave's out-of-office is still on");
}

ServiceSignals::Heard tst_DaemonSearchOof::endOf(const QDBusPendingCall &call, QList<ServiceSignals::Heard> *all)
{
    const qulonglong id = ServiceSignals::idOf(call);
    const QList<ServiceSignals::Heard> heard = mDaemon.service()->waitForEnd(id, kTimeout);
    if (all)
        *all = heard;
    return mDaemon.service()->endOf(id);
}

bool tst_DaemonSearchOof::setOofOff()
{
    const ServiceSignals::Heard end = endOf(mDaemon.proxy()->setOofState(
            mAccount, false, false, QString(), QString(), QString(), false, false, QString()));
    return !end.arguments.isEmpty() && end.arguments.first().toInt() == 0;
}

// What is set is read back, times as ISO text in UTC; writing back what was
// read keeps the internal reply; switched off, it reads as off.
void tst_DaemonSearchOof::outOfOfficeReadWriteRoundTrip()
{
    const QDateTime start = QDateTime(QDate::currentDate().addDays(1), QTime(8, 0), Qt::UTC);
    const QString startText = start.toString(Qt::ISODate);
    const QString endText = start.addDays(7).toString(Qt::ISODate);
    const QString internal = mToken + QStringLiteral(" is away");
    ServiceSignals::Heard end = endOf(mDaemon.proxy()->setOofState(
            mAccount, true, true, startText, endText, internal, true, false, QStringLiteral("Away")));
    QVERIFY(!end.arguments.isEmpty());
    QCOMPARE(end.arguments.first().toInt(), 0);

    for (int round = 0; round < 2; ++round) {
        QList<ServiceSignals::Heard> heard;
        end = endOf(mDaemon.proxy()->getOofState(mAccount), &heard);
        QCOMPARE(heard.size(), 2);
        QCOMPARE(heard.first().signal, QStringLiteral("getOofFinished"));
        QCOMPARE(end.arguments.first().toInt(), 0);
        const QVariantList read = heard.first().arguments;
        QCOMPARE(read.at(0).toBool(), true);
        QCOMPARE(read.at(1).toBool(), true);
        QCOMPARE(read.at(2).toString(), startText);
        QCOMPARE(read.at(3).toString(), endText);
        QCOMPARE(read.at(4).toString(), internal);
        if (round == 1)
            break;
        // A settings screen writes back what it read.
        end = endOf(mDaemon.proxy()->setOofState(mAccount, read.at(0).toBool(), read.at(1).toBool(),
                                                 read.at(2).toString(), read.at(3).toString(),
                                                 read.at(4).toString(), read.at(5).toBool(), read.at(6).toBool(),
                                                 read.at(7).toString()));
        QCOMPARE(end.arguments.first().toInt(), 0);
    }

    QVERIFY(setOofOff());
    QList<ServiceSignals::Heard> heard;
    end = endOf(mDaemon.proxy()->getOofState(mAccount), &heard);
    QCOMPARE(heard.size(), 2);
    QCOMPARE(heard.first().arguments.at(0).toBool(), false);
}

// A mail delivered to dave is found by its token; the result is in the mail
// store under the id the daemon reports.
void tst_DaemonSearchOof::mailboxSearchFindsDeliveredMail()
{
    // The server searches only the folders a device has synchronised.
    ServiceSignals::Heard end = endOf(mDaemon.proxy()->foldersSync(mAccount));
    QVERIFY(!end.arguments.isEmpty());
    QCOMPARE(end.arguments.first().toInt(), 0);

    const QString subject = mToken + QStringLiteral(" search subject");
    mSubjects.append(subject);
    const QString from = mServer.value(QStringLiteral("EAS_EMAIL1"));
    const QString to = mDaemon.user().address;
    const QByteArray message = "From: " + from.toUtf8() + "\r\nTo: " + to.toUtf8() + "\r\nSubject: "
            + subject.toUtf8() + "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
            "The body holds " + mToken.toUtf8() + ".\r\n";
    QString why;
    QVERIFY2(mServer.sendMail(from, to, message, &why), qPrintable(why));

    // Delivery takes a moment, longer on a busy machine: the search is
    // asked once the server's mailbox holds the mail.
    const RealServer::User &user = mDaemon.user();
    int delivered = 0;
    QTRY_VERIFY_WITH_TIMEOUT(mServer.imapCount(user.name, user.password, QStringLiteral("INBOX"), subject, &delivered,
                                               &why)
                                     && delivered == 1,
                             120000);
    QList<qulonglong> ids;
    for (int attempt = 0; attempt < 50 && ids.isEmpty(); ++attempt) {
        if (attempt)
            QTest::qWait(200);
        end = endOf(mDaemon.proxy()->searchMessages(mAccount, mToken, 10));
        QCOMPARE(end.signal, QStringLiteral("searchMessagesFinished"));
        QCOMPARE(end.arguments.first().toInt(), 0);
        ids = idsOf(end);
    }
    QCOMPARE(ids.size(), 1);
    QCOMPARE(end.arguments.at(1).toUInt(), 0u);
    const QMailMessage found(QMailMessageId(ids.first()));
    QCOMPARE(found.subject(), subject);
    QCOMPARE(found.parentAccountId(), QMailAccountId(mAccount));
}

void tst_DaemonSearchOof::addressBookFindsUsersByName_data()
{
    QTest::addColumn<QString>("user");
    for (const char *user : {"alice", "bob", "carol", "dave"})
        QTest::newRow(user) << QString::fromLatin1(user);
}

// The entries reach a peer connection with matching ids from the low index
// on, and the end lists the same ids.
void tst_DaemonSearchOof::addressBookFindsUsersByName()
{
    QFETCH(QString, user);
    QVERIFY(mDaemon.service()->listenToPeer());
    QList<ServiceSignals::Heard> heard;
    const ServiceSignals::Heard end =
            endOf(mDaemon.proxy()->searchGAL(mAccount, user, 0, 9, false, false), &heard);
    QCOMPARE(end.signal, QStringLiteral("searchGALFinished"));
    QCOMPARE(end.arguments.first().toInt(), 0);
    QVERIFY(end.arguments.at(1).toInt() >= 1);
    // Entries may still follow the end.
    const auto entries = [&]() {
        int count = 0;
        for (const ServiceSignals::Heard &one : mDaemon.service()->of(end.requestId))
            count += one.signal == QLatin1String("galItemReceived");
        return count;
    };
    QTRY_COMPARE_WITH_TIMEOUT(entries(), idsOf(end).size(), kTimeout);
    QList<qulonglong> matching;
    QStringList addresses;
    for (const ServiceSignals::Heard &one : mDaemon.service()->of(end.requestId)) {
        if (one.signal != QLatin1String("galItemReceived"))
            continue;
        matching.append(one.arguments.at(0).toULongLong());
        addresses.append(one.arguments.at(1).value<GalItem>().emailAddress());
    }
    QCOMPARE(matching, idsOf(end));
    QVERIFY(!matching.isEmpty());
    QCOMPARE(matching.first(), 0ULL);
    const QString address = user + QLatin1Char('@') + mServer.value(QStringLiteral("EAS_DOMAIN"));
    QVERIFY2(addresses.contains(address), qPrintable(addresses.join(QLatin1Char(','))));
}

QTEST_GUILESS_MAIN(tst_DaemonSearchOof)
#include "tst_daemonsearchoof.moc"
