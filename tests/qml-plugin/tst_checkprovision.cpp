/*
 * Plays the daemon's side of the CheckProvision QML type. A test calls checkSettings(account) from
 * a script, waits with answered() until the call has been replied to, reads the request id from
 * mDaemon and then sends a result with finishProvision(). outcome() wraps such a step and turns
 * the signals it causes into one number. A result counts only if both account and id belong to the
 * running check, and much of the code here tests that rule with foreign, late or cancelled
 * results.
 */
#include "scripteddaemon.h"

#include <QtTest>

// The provisioning check against a daemon that the test plays: the results
// it reports and the requests it sends.
namespace {
// Negative because 0 is itself an error code here: system-failure expects 0.
const int kDone = -1;
using Policies = ExchangeActiveSync::FailedPolicyMap;
} // namespace

class tst_CheckProvision : public ScriptedDaemonTest
{
    Q_OBJECT

private slots:
    void resultIsShown_data();
    void resultIsShown();
    void resultsOfOtherChecksAreIgnored();
    void secondCheckCancelsTheFirstUnderItsAccount();
    void failedCallIsReported();
    void cancelledCheckReportsNothing();
    void daemonThatNeverAnswersEndsTheCheck();

private:
    QObject *check();
    // The outcome of the check's one end: kDone or the error.
    int outcome(QObject *check, const std::function<bool()> &send);
};

QObject *tst_CheckProvision::check()
{
    return mQml->create(QStringLiteral("CheckProvision {}"));
}

// Returns kDone, the error code, or one of three values for what should not be mistaken for
// either: -100 if send() failed, -200 if more than one end was reported, -300 if there was none.
// Tests of ignored results expect -300.
int tst_CheckProvision::outcome(QObject *check, const std::function<bool()> &send)
{
    // Both spies exist before send() runs, so an end reported during the call itself is counted as
    // well.
    QSignalSpy done(check, SIGNAL(checkProvisionDone()));
    QSignalSpy failed(check, SIGNAL(checkProvisionFailed(int)));
    if (!send())
        return -100;
    // One pass over the pending events and no waiting, so -300 means no end so far, not that none
    // can follow.
    QCoreApplication::processEvents();
    if (done.count() + failed.count() > 1)
        return -200;
    if (!done.isEmpty())
        return kDone;
    return failed.isEmpty() ? -300 : failed.first().first().toInt();
}

void tst_CheckProvision::resultIsShown_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<Policies>("policies");
    QTest::addColumn<int>("policyStatus");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("provisionStatus");
    QTest::addColumn<QVariantList>("properties");

    // Key 1 shows up as devicePassword and key 3 as minPasswordLength, hence true and 8 in the
    // rows that use this map.
    const Policies unmet{{1, true}, {3, 8}};
    QTest::newRow("required-success") << 0 << unmet << 3 << kDone << 3
                                      << QVariantList{true, false, 8, 0, 0};
    QTest::newRow("not-required") << 0 << Policies() << 1 << kDone << 1 << QVariantList{false, false, 0, 0, 0};
    // Values of the wrong type fall back to false and 0 instead of failing the check: the list
    // under key 2 gives false, the text under key 5 gives 0. The policy status 4 is still passed
    // on.
    QTest::newRow("unreadable-values") << 0 << Policies{{2, QStringList{QStringLiteral("yes")}}, {5, QStringLiteral("long")}}
                                       << 4 << kDone << 4 << QVariantList{false, false, 0, 0, 0};
    // Each key from 1 to 5 fills the property at the same place in the list, so 300 under key 5
    // ends up last, as maxInactivityTimeDeviceLock.
    QTest::newRow("all-policies") << 0 << Policies{{1, true}, {2, true}, {3, 6}, {4, 2}, {5, 300}} << 3 << kDone << 3
                                  << QVariantList{true, true, 6, 2, 300};
    // A failure keeps the status, but its policies replace the old ones.
    QTest::newRow("system-failure") << -2 << unmet << 3 << 0 << 0 << QVariantList{true, false, 8, 0, 0};
    // The daemon's status is mapped to a smaller set of errors: -2 gives 0, -1 gives 1, and both
    // -4 and the server's 10004 give 2.
    QTest::newRow("protocol-failure") << -1 << Policies() << 0 << 1 << 0 << QVariantList{false, false, 0, 0, 0};
    QTest::newRow("cancelled") << -4 << Policies() << 0 << 2 << 0 << QVariantList{false, false, 0, 0, 0};
    QTest::newRow("server-status") << 10004 << Policies() << 0 << 2 << 0 << QVariantList{false, false, 0, 0, 0};
}

void tst_CheckProvision::resultIsShown()
{
    QFETCH(int, status);
    QFETCH(Policies, policies);
    QFETCH(int, policyStatus);
    QFETCH(int, result);
    QFETCH(int, provisionStatus);
    QFETCH(QVariantList, properties);
    QObject *provision = check();
    QVERIFY(provision);
    mQml->evaluate(provision, QStringLiteral("checkSettings(7)"));
    // The id is known only once the call has been replied to, so this has to come before lastId().
    QVERIFY(answered(provision));
    const qulonglong id = mDaemon->lastId();
    QVERIFY(id);
    // The account has to be the one given to checkSettings() above, or the result would be ignored
    // and the outcome would be -300.
    QCOMPARE(outcome(provision, [&] {
                 return mDaemon->finishProvision(ScriptedDaemon::Account, id, status, policies, policyStatus);
             }),
             result);
    QCOMPARE(provision->property("provisionStatus").toInt(), provisionStatus);
    // The order has to be that of the lists in the data rows.
    const QVariantList shown{provision->property("devicePassword"), provision->property("alphanumericDevicePassword"),
                             provision->property("minPasswordLength"),
                             provision->property("minPasswordComplexCharacters"),
                             provision->property("maxInactivityTimeDeviceLock")};
    QCOMPARE(shown, properties);
}

void tst_CheckProvision::resultsOfOtherChecksAreIgnored()
{
    QObject *provision = check();
    QVERIFY(provision);
    mQml->evaluate(provision, QStringLiteral("checkSettings(7)"));
    QVERIFY(answered(provision));
    const qulonglong id = mDaemon->lastId();
    // First a foreign account with the right id, then the right account with a foreign id; neither
    // may end the check.
    QCOMPARE(outcome(provision, [&] { return mDaemon->finishProvision(8, id, 0, {{1, true}}, 3); }), -300);
    QCOMPARE(outcome(provision, [&] { return mDaemon->finishProvision(7, id + 1, 0, {{1, true}}, 3); }), -300);
    // The ignored results carried {1, true}, so false here shows that their policies were dropped
    // too.
    QCOMPARE(provision->property("devicePassword").toBool(), false);
    // The matching result still gets through, so the foreign ones did not use up the check.
    QCOMPARE(outcome(provision, [&] { return mDaemon->finishProvision(7, id, 0, {}, 1); }), kDone);
}

void tst_CheckProvision::secondCheckCancelsTheFirstUnderItsAccount()
{
    QObject *provision = check();
    QVERIFY(provision);
    // Both calls are in one script, so the second check starts while the first is still waiting
    // for its result.
    mQml->evaluate(provision, QStringLiteral("checkSettings(7); checkSettings(9)"));
    QVERIFY(answered(provision));
    const qulonglong second = mDaemon->lastId();
    // The request ids are consecutive, so second - 1 is the first check's. The cancel has to name
    // account 7, under which that request was made, and not the new account 9. It reaches the
    // daemon later, hence the polling.
    QTRY_COMPARE_WITH_TIMEOUT(mDaemon->cancels(), (QList<QPair<qulonglong, qulonglong>>{{7, second - 1}}), 20000);
    // A late result of the replaced check changes nothing; only the one for account 9 ends the
    // check.
    QCOMPARE(outcome(provision, [&] { return mDaemon->finishProvision(7, second - 1, 0, {}, 3); }), -300);
    QCOMPARE(outcome(provision, [&] { return mDaemon->finishProvision(9, second, 0, {}, 1); }), kDone);
    QCOMPARE(provision->property("provisionStatus").toInt(), 1);
}

// The screen hears at once that no result will come.
void tst_CheckProvision::failedCallIsReported()
{
    QObject *provision = check();
    QVERIFY(provision);
    mDaemon->failNextCall();
    // The whole call runs inside send(), because the failure may be reported before answered()
    // returns and the spies have to be there by then. The expected error is 0, the same as for a
    // system failure.
    QCOMPARE(outcome(provision,
                     [&] {
                         mQml->evaluate(provision, QStringLiteral("checkSettings(7)"));
                         return answered(provision);
                     }),
             0);
}

void tst_CheckProvision::cancelledCheckReportsNothing()
{
    QObject *provision = check();
    QVERIFY(provision);
    // Nothing is running yet, so the daemon must not hear of this: the list compared below holds
    // one cancel only.
    mQml->evaluate(provision, QStringLiteral("cancelCheck()"));
    // The check is cancelled in the same script that starts it, yet the daemon still has to
    // receive a cancel with the proper id.
    mQml->evaluate(provision, QStringLiteral("checkSettings(7); cancelCheck()"));
    QVERIFY(answered(provision));
    const qulonglong id = mDaemon->lastId();
    QTRY_COMPARE_WITH_TIMEOUT(mDaemon->cancels(), (QList<QPair<qulonglong, qulonglong>>{{7, id}}), 20000);
    // Even a successful result that arrives after the cancel must not be shown.
    QCOMPARE(outcome(provision, [&] { return mDaemon->finishProvision(7, id, 0, {}, 3); }), -300);
}

// A daemon that took the request and then hangs still leaves the set-up
// screen an end, as the out-of-office settings have.
void tst_CheckProvision::daemonThatNeverAnswersEndsTheCheck()
{
    qputenv("EAS_TIME_SCALE", "0.01");
    // Restores the environment also when a QVERIFY below returns early.
    const auto restore = qScopeGuard([] { qunsetenv("EAS_TIME_SCALE"); });
    QObject *provision = check();
    QVERIFY(provision);
    QSignalSpy done(provision, SIGNAL(checkProvisionDone()));
    QSignalSpy failed(provision, SIGNAL(checkProvisionFailed(int)));
    mQml->evaluate(provision, QStringLiteral("checkSettings(7)"));
    QVERIFY(answered(provision));
    // A nonzero id shows that the daemon took the request, so the failure below comes from its
    // silence and not from a failed call.
    QVERIFY(mDaemon->lastId());
    // Counts only a failure that arrives from here on, and allows 20 seconds for it.
    QVERIFY(failed.wait(20000));
    QCOMPARE(done.count(), 0);
}

QTEST_GUILESS_MAIN(tst_CheckProvision)
#include "tst_checkprovision.moc"
