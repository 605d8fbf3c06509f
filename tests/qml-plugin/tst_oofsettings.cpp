/*
 * Checks what OofSettings sends to a scripted daemon and how it takes the answers. A test makes
 * the object with settings(), starts a request from QML and waits with answered(), after which
 * lastId() names the request. With that id the test plays the daemon's part: sendOof() delivers
 * values and finishRequest() ends the request with a status, where 0 is success. The state
 * property and the completion signals show whether the object took them as its own.
 */
#include "scripteddaemon.h"

#include <QtTest>

// The out-of-office settings against a daemon that the test plays: what
// goes to it, what comes back, one request at a time.
namespace {
// The numbers are those that the state property gives to QML.
enum State { Idle = 0, Getting = 1, Setting = 2 };
} // namespace

class tst_OofSettings : public ScriptedDaemonTest
{
    Q_OBJECT

private slots:
    void timesGoAsUtcText_data();
    void timesGoAsUtcText();
    void readSettingsNotifyOnlyChanges();
    void secondRequestIsRefusedWhileOneRuns();
    void endsOfOtherRequestsAreIgnored();
    void cancelEndsTheRequestAtOnce();

private:
    // The bindings are QML text put between the braces as it stands, so strings in them need their
    // own quotes.
    QObject *settings(const QString &bindings = QString());
};

QObject *tst_OofSettings::settings(const QString &bindings)
{
    return mQml->create(QStringLiteral("OofSettings { %1 }").arg(bindings));
}

void tst_OofSettings::timesGoAsUtcText_data()
{
    QTest::addColumn<QDateTime>("start");
    QTest::addColumn<QString>("text");
    // An invalid time goes out as empty text.
    QTest::newRow("none") << QDateTime() << QString();
    // 10:00:30.500 at 7200 seconds ahead of UTC becomes 08:00:30Z: the offset is taken off and the
    // half second is dropped.
    QTest::newRow("two-hours-ahead") << QDateTime(QDate(2027, 3, 1), QTime(10, 0, 30, 500), Qt::OffsetFromUTC, 7200)
                                     << QStringLiteral("2027-03-01T08:00:30Z");
}

void tst_OofSettings::timesGoAsUtcText()
{
    QFETCH(QDateTime, start);
    QFETCH(QString, text);
    // The dash and the umlaut show that text beyond ASCII reaches the daemon unchanged.
    QObject *oof = settings(QStringLiteral("oofEnabled: true; internalMessage: \"Bin weg – zurück am Montag\""));
    QVERIFY(oof);
    oof->setProperty("startTime", start);
    QSignalSpy completed(oof, SIGNAL(sendSettingsCompleted(bool)));
    mQml->evaluate(oof, QStringLiteral("sendOofSettings(7)"));
    // The object is busy as soon as the call returns, before the daemon's answer has been waited
    // for.
    QCOMPARE(oof->property("state").toInt(), int(Setting));
    QVERIFY(answered(oof));
    QCOMPARE(mDaemon->oofWrites().size(), 1);
    const QVariantList sent = mDaemon->oofWrites().first();
    QCOMPARE(sent.at(3).toString(), text);
    // No end time was set, so its text is empty in both rows.
    QCOMPARE(sent.at(4).toString(), QString());
    QCOMPARE(sent.at(5).toString(), QStringLiteral("Bin weg – zurück am Montag"));
    QVERIFY(mDaemon->finishRequest(ScriptedDaemon::Account, mDaemon->lastId(), 0));
    QCOMPARE(completed.count(), 1);
    QCOMPARE(completed.first().first().toBool(), true);
    QCOMPARE(oof->property("state").toInt(), int(Idle));
}

// The values come before the end; those equal to what is shown notify
// nothing.
void tst_OofSettings::readSettingsNotifyOnlyChanges()
{
    QObject *oof = settings(QStringLiteral("internalMessage: \"Away\""));
    QVERIFY(oof);
    QSignalSpy message(oof, SIGNAL(internalMessageChanged()));
    QSignalSpy enabled(oof, SIGNAL(oofEnabledChanged()));
    QSignalSpy completed(oof, SIGNAL(retrieveOofSettingsCompleted(bool)));
    mQml->evaluate(oof, QStringLiteral("retrieveOofSettings(7)"));
    QVERIFY(answered(oof));
    const qulonglong id = mDaemon->lastId();
    QVERIFY(mDaemon->sendOof(id, {true, true, QStringLiteral("2027-03-01T08:00:00Z"), QString(), QStringLiteral("Away"),
                                  false, false, QString()}));
    // The message was "Away" already and stays silent, while oofEnabled goes from false to true
    // and notifies once.
    QCOMPARE(message.count(), 0);
    QCOMPARE(enabled.count(), 1);
    QCOMPARE(oof->property("startTime").toDateTime(), QDateTime(QDate(2027, 3, 1), QTime(8, 0), Qt::UTC));
    // The values alone do not complete the read; that takes the end of the request.
    QCOMPARE(completed.count(), 0);
    QVERIFY(mDaemon->finishRequest(ScriptedDaemon::Account, id, 0));
    QCOMPARE(completed.count(), 1);
    QCOMPARE(completed.first().first().toBool(), true);
}

void tst_OofSettings::secondRequestIsRefusedWhileOneRuns()
{
    QObject *oof = settings();
    QVERIFY(oof);
    QSignalSpy read(oof, SIGNAL(retrieveOofSettingsCompleted(bool)));
    QSignalSpy written(oof, SIGNAL(sendSettingsCompleted(bool)));
    mQml->evaluate(oof, QStringLiteral("sendOofSettings(7)"));
    QVERIFY(answered(oof));
    const qulonglong id = mDaemon->lastId();
    // Announced before the second call, which prints the warning as it is refused.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Ongoing request")));
    mQml->evaluate(oof, QStringLiteral("retrieveOofSettings(7)"));
    // The refusal is reported within the call, with no event loop run. The daemon's last id is
    // unchanged, so the read never reached it, and the state still belongs to the write.
    QCOMPARE(read.count(), 1);
    QCOMPARE(read.first().first().toBool(), false);
    QCOMPARE(mDaemon->lastId(), id);
    QCOMPARE(oof->property("state").toInt(), int(Setting));
    // A status other than 0 ends the write with false.
    QVERIFY(mDaemon->finishRequest(ScriptedDaemon::Account, id, -2));
    QCOMPARE(written.count(), 1);
    QCOMPARE(written.first().first().toBool(), false);
}

void tst_OofSettings::endsOfOtherRequestsAreIgnored()
{
    QObject *oof = settings();
    QVERIFY(oof);
    QSignalSpy completed(oof, SIGNAL(retrieveOofSettingsCompleted(bool)));
    mQml->evaluate(oof, QStringLiteral("retrieveOofSettings(7)"));
    QVERIFY(answered(oof));
    const qulonglong id = mDaemon->lastId();
    // Each of these three misses in one respect: values with another id, an end with the right id
    // but for account 8, and an end for the right account with another id. Account and id both
    // have to match before the object takes an end as its own.
    QVERIFY(mDaemon->sendOof(id + 1, {true, false, QString(), QString(), QStringLiteral("Other"), false, false,
                                      QString()}));
    QVERIFY(mDaemon->finishRequest(8, id, 0));
    QVERIFY(mDaemon->finishRequest(ScriptedDaemon::Account, id + 1, 0));
    QCOMPARE(completed.count(), 0);
    QCOMPARE(oof->property("oofEnabled").toBool(), false);
    QCOMPARE(oof->property("state").toInt(), int(Getting));
}

void tst_OofSettings::cancelEndsTheRequestAtOnce()
{
    QObject *oof = settings();
    QVERIFY(oof);
    QSignalSpy completed(oof, SIGNAL(retrieveOofSettingsCompleted(bool)));
    // With no request running there is nothing to end, so no signal comes.
    mQml->evaluate(oof, QStringLiteral("cancel()"));
    QCOMPARE(completed.count(), 0);
    // The cancel follows in the same script, before the event loop can bring the daemon's answer
    // with the id. The failure is signalled at once all the same.
    mQml->evaluate(oof, QStringLiteral("retrieveOofSettings(7); cancel()"));
    QCOMPARE(completed.count(), 1);
    QCOMPARE(completed.first().first().toBool(), false);
    QVERIFY(answered(oof));
    const qulonglong id = mDaemon->lastId();
    // The daemon is still told to cancel, with the account and the id that it gave the request.
    QTRY_COMPARE_WITH_TIMEOUT(mDaemon->cancels(), (QList<QPair<qulonglong, qulonglong>>{{7, id}}), 20000);
    // The late end of the cancelled request, though successful, must not signal a second time.
    QVERIFY(mDaemon->finishRequest(ScriptedDaemon::Account, id, 0));
    QCOMPARE(completed.count(), 1);
}

QTEST_GUILESS_MAIN(tst_OofSettings)
#include "tst_oofsettings.moc"
