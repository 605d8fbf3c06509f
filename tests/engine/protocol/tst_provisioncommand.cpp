/*
 * Plays provisioning exchanges between the command and a scripted server: the request for a policy
 * key, the remote wipe, and the acknowledgement of each. Every step is a command object of its own
 * whose kind decides which body and policy key header go out, so a key from one reply has to be
 * carried to the next command by the caller. The other tests separate a complete answer, which is
 * a success even with an error status, from replies that cannot be read, failed exchanges and
 * commands that never send.
 */
#include "baseprotocolcommand.h"
#include "commandtestbase.h"
#include "fakeeasserver.h"
#include "provisioncommand.h"
#include "wbxmlfixtures.h"

#include <QtTest>

namespace {
// What the account holds from the start, and also the final key the server grants in the
// acknowledgement reply.
const QString kStoredPolicyKey = QStringLiteral("3942919513");
const QString kTemporaryPolicyKey = QStringLiteral("1307199584");

QString fixture(const char *name)
{
    return QStringLiteral("provision/") + QLatin1String(name);
}
} // namespace

class tst_ProvisionCommand : public CommandTestBase
{
    Q_OBJECT

private slots:
    void policyKeyIsRequestedAndAcknowledged();
    void remoteWipeIsAnsweredAndAcknowledged();
    void deviceInformationOnlyAt14_1_data();
    void deviceInformationOnlyAt14_1();
    void serverVerdictIsHandedOn_data();
    void serverVerdictIsHandedOn();
    void unreadableRepliesFail_data();
    void unreadableRepliesFail();
    void failedExchangeKeepsEarlierResults();
    void nothingSentIsAFailure_data();
    void nothingSentIsAFailure();
    void secondStartWhileRunningIsRefused();

private:
    // The account at that version, holding a policy key of its own.
    EasAccount *startAccount(EasAccount::ProtocolVersion version = EasAccount::ProtocolVersion14_0);
};

// Changes mAccount in place and returns that same pointer, so no ownership passes to the caller.
// Version and key have to be set before a command runs, as both can show up in its headers.
EasAccount *tst_ProvisionCommand::startAccount(EasAccount::ProtocolVersion version)
{
    mAccount->setProtocolVersion(version);
    mAccount->setPolicyKey(kStoredPolicyKey);
    return mAccount;
}

void tst_ProvisionCommand::policyKeyIsRequestedAndAcknowledged()
{
    EasAccount *account = startAccount();
    QVERIFY(account);

    // The first request asks without a key, whatever the account holds.
    mServer->expect(QStringLiteral("Provision"))
            .withHeader("X-MS-PolicyKey", "0")
            .withBody(fixture("request-policy.xml"))
            .reply(fixture("response-policy.xml"));
    ProvisionCommand request(account->id(), nullptr, ProvisionCommand::InitialPolicyKeyCommand);
    QVERIFY(runToEnd(request));
    QCOMPARE(request.status(), 1);
    // Read from the reply alone: at version 14.0 the request carries no device information block.
    QCOMPARE(request.deviceInformationStatus(), 1);
    QCOMPARE(request.policies().size(), 1);
    const EasPolicyContainer policy = request.policies().first();
    QCOMPARE(policy.policyType(), QStringLiteral("MS-EAS-Provisioning-WBXML"));
    QCOMPARE(policy.policyKey(), kTemporaryPolicyKey);
    QCOMPARE(policy.status(), EasPolicyContainer::StatusSuccess);
    QVERIFY(policy.data().devicePasswordEnabled());
    QCOMPARE(policy.data().minDevicePasswordLength(), 6u);
    QVERIFY(!request.remoteWipeTagPresence());

    // The temporary key travels in the header and in the body.
    mServer->expect(QStringLiteral("Provision"))
            .withHeader("X-MS-PolicyKey", kTemporaryPolicyKey.toUtf8())
            .withBody(fixture("request-acknowledge.xml"))
            .reply(fixture("response-acknowledged.xml"));
    ProvisionCommand acknowledgement(account->id(), nullptr, ProvisionCommand::AcknowledgePolicyKeyCommand);
    // The key is handed over by hand: startAccount gave the account a different one, and this kind
    // sends the key set here.
    acknowledgement.setPolicyKey(policy.policyKey());
    acknowledgement.setResultStatus(QStringLiteral("2"));
    QVERIFY(runToEnd(acknowledgement));
    QCOMPARE(acknowledgement.status(), 1);
    QCOMPARE(acknowledgement.policies().size(), 1);
    QCOMPARE(acknowledgement.policies().first().policyKey(), kStoredPolicyKey);
    QCOMPARE(acknowledgement.policies().first().status(), EasPolicyContainer::StatusSuccess);
    // Reads 0 here, against 1 after the first exchange: the two objects share no results.
    QCOMPARE(acknowledgement.deviceInformationStatus(), 0);
}

void tst_ProvisionCommand::remoteWipeIsAnsweredAndAcknowledged()
{
    EasAccount *account = startAccount();
    QVERIFY(account);

    // Both remote-wipe requests carry the key the account holds.
    mServer->expect(QStringLiteral("Provision"))
            .withHeader("X-MS-PolicyKey", kStoredPolicyKey.toUtf8())
            .withBody(fixture("request-remote-wipe.xml"))
            .reply(fixture("response-remote-wipe.xml"));
    ProvisionCommand request(account->id(), nullptr, ProvisionCommand::InitialRemoteWipeCommand);
    QVERIFY(runToEnd(request));
    QCOMPARE(request.status(), 1);
    QVERIFY(request.remoteWipeTagPresence());
    // A wipe order comes without policies, so a caller must look at the flag before it reaches for
    // a first policy.
    QVERIFY(request.policies().isEmpty());

    mServer->expect(QStringLiteral("Provision"))
            .withHeader("X-MS-PolicyKey", kStoredPolicyKey.toUtf8())
            .withBody(fixture("request-acknowledge-remote-wipe.xml"))
            .reply(fixture("response-remote-wipe-acknowledged.xml"));
    ProvisionCommand acknowledgement(account->id(), nullptr, ProvisionCommand::AcknowledgeRemoteWipeCommand);
    acknowledgement.setResultStatus(QStringLiteral("1"));
    QVERIFY(runToEnd(acknowledgement));
    QCOMPARE(acknowledgement.status(), 1);
    // The flag belongs to the object and its own reply; that the first command saw a wipe order
    // does not show here.
    QVERIFY(!acknowledgement.remoteWipeTagPresence());
}

void tst_ProvisionCommand::deviceInformationOnlyAt14_1_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<QByteArray>("versionHeader");
    QTest::addColumn<QString>("body");

    QTest::newRow("12.0") << int(EasAccount::ProtocolVersion12_0) << QByteArray("12.0") << fixture("request-policy.xml");
    QTest::newRow("12.1") << int(EasAccount::ProtocolVersion12_1) << QByteArray("12.1") << fixture("request-policy.xml");
    QTest::newRow("14.0") << int(EasAccount::ProtocolVersion14_0) << QByteArray("14.0") << fixture("request-policy.xml");
    // The one version whose body differs. Its fixture holds an empty Set element where the
    // device's values would be.
    QTest::newRow("14.1") << int(EasAccount::ProtocolVersion14_1) << QByteArray("14.1")
                          << fixture("request-policy-14.1.xml");
}

void tst_ProvisionCommand::deviceInformationOnlyAt14_1()
{
    QFETCH(int, version);
    QFETCH(QByteArray, versionHeader);
    QFETCH(QString, body);

    EasAccount *account = startAccount(EasAccount::ProtocolVersion(version));
    QVERIFY(account);
    mServer->expect(QStringLiteral("Provision"))
            .withHeader("X-MS-PolicyKey", "0")
            .withHeader("MS-ASProtocolVersion", versionHeader)
            .reply(fixture("response-policy.xml"));
    ProvisionCommand command(account->id(), nullptr, ProvisionCommand::InitialPolicyKeyCommand);
    QVERIFY(runToEnd(command));
    QCOMPARE(command.status(), 1);

    // The device's own values differ from machine to machine: the block is
    // compared without them, and its fixed values on their own.
    QString sent = mServer->requests().value(0).bodyXml();
    // The option lets the dot match line breaks too, so a block spread over several lines is still
    // found. Being static, the expression is compiled once for all rows.
    static const QRegularExpression setBlock(QStringLiteral("<Set>(.*)</Set>"),
                                             QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch set = setBlock.match(sent);
    // Fails both ways: for a block sent at an older version and for one missing at 14.1.
    QCOMPARE(set.hasMatch(), version == EasAccount::ProtocolVersion14_1);
    if (set.hasMatch()) {
        QVERIFY2(set.captured(1).contains(QStringLiteral("<UserAgent>VodaziraZE/2.0-EAS-0.5.18.3</UserAgent>")),
                 qPrintable(sent));
        // Trimmed because white space may stand before the closing tag; the check also fixes this
        // element as the last one in the block.
        QVERIFY2(set.captured(1).trimmed().endsWith(QStringLiteral("<EnableOutboundSMS>0</EnableOutboundSMS>")),
                 qPrintable(sent));
        // Start and length without an argument cover the whole match, tags included. Both refer to
        // the text as it was matched, so sent must not be altered between the match and this line.
        sent.replace(set.capturedStart(), set.capturedLength(), QStringLiteral("<Set/>"));
    }
    QCOMPARE(sent, EasTest::fixtureXml(body));
}

void tst_ProvisionCommand::serverVerdictIsHandedOn_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("policyStatus");

    // The command decides nothing: each of these is a complete answer.
    QTest::newRow("no-policy-for-client") << int(ProvisionCommand::InitialPolicyKeyCommand)
                                          << fixture("response-no-policy.xml") << 1 << 2;
    // Status 2 with no policy is still an answer that could be read, so the run ends in success;
    // the caller has to look at status.
    QTest::newRow("protocol-error") << int(ProvisionCommand::InitialPolicyKeyCommand)
                                    << fixture("response-protocol-error.xml") << 2 << -1;
    // Two policies come back, but the test looks at the first only, whose status is 1.
    QTest::newRow("unknown-policy-type") << int(ProvisionCommand::AcknowledgePolicyKeyCommand)
                                         << fixture("response-two-policies.xml") << 1 << 1;
}

void tst_ProvisionCommand::serverVerdictIsHandedOn()
{
    QFETCH(int, kind);
    QFETCH(QString, reply);
    QFETCH(int, status);
    QFETCH(int, policyStatus);

    EasAccount *account = startAccount();
    QVERIFY(account);
    mServer->expect(QStringLiteral("Provision")).reply(reply);
    ProvisionCommand command(account->id(), nullptr, ProvisionCommand::ProvisionCommandType(kind));
    command.setPolicyKey(kTemporaryPolicyKey);
    command.setResultStatus(QStringLiteral("1"));
    FinishedSpy finished(&command);
    command.start();
    QVERIFY(finished.waitForEnd());
    QVERIFY(finished.success());
    QCOMPARE(command.status(), status);
    // first must not be called on an empty list, so that case gets the -1 of the protocol-error
    // row.
    QCOMPARE(command.policies().isEmpty() ? -1 : int(command.policies().first().status()), policyStatus);
}

void tst_ProvisionCommand::unreadableRepliesFail_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");

    const QByteArray policy = EasTest::fixtureWbxml(fixture("response-policy.xml"));
    const QByteArray wipe = EasTest::fixtureWbxml(fixture("response-remote-wipe.xml"));
    // Unlike a Ping, for which an empty body is a success with status 0, provisioning needs an
    // answer.
    QTest::newRow("empty-body") << int(ProvisionCommand::InitialPolicyKeyCommand) << QByteArray() << -2;
    QTest::newRow("html") << int(ProvisionCommand::InitialPolicyKeyCommand)
                          << QByteArray("<html><body>Provisioning is not enabled</body></html>")
                          << int(BaseProtocolCommand::NotWbxmlReplyStatus);
    // A WBXML document ends with the token that closes its outermost element; one byte less leaves
    // Provision open, though every value stands before the cut.
    QTest::newRow("provision-not-closed") << int(ProvisionCommand::InitialPolicyKeyCommand)
                                          << policy.left(policy.size() - 1) << -2;
    // A wipe order in a damaged reply must not be reported, or the caller might erase the device
    // on half a message.
    QTest::newRow("remote-wipe-cut") << int(ProvisionCommand::InitialRemoteWipeCommand) << wipe.left(wipe.size() - 2)
                                     << -2;
    QTest::newRow("acknowledgement-empty") << int(ProvisionCommand::AcknowledgeRemoteWipeCommand) << QByteArray()
                                           << -2;
}

void tst_ProvisionCommand::unreadableRepliesFail()
{
    QFETCH(int, kind);
    QFETCH(QByteArray, body);
    QFETCH(int, status);

    EasAccount *account = startAccount();
    QVERIFY(account);
    mServer->expect(QStringLiteral("Provision")).replyBody(body);
    ProvisionCommand command(account->id(), nullptr, ProvisionCommand::ProvisionCommandType(kind));
    command.setResultStatus(QStringLiteral("1"));
    FinishedSpy finished(&command);
    command.start();
    QVERIFY(finished.waitForEnd());
    QVERIFY(!finished.success());
    // Never 0: the caller would read that as success.
    QCOMPARE(command.status(), status);
    // Nothing read before the break may come out, even where the policy itself had been complete.
    QVERIFY(command.policies().isEmpty());
    QVERIFY(!command.remoteWipeTagPresence());
}

void tst_ProvisionCommand::failedExchangeKeepsEarlierResults()
{
    EasAccount *account = startAccount();
    QVERIFY(account);
    mServer->expect(QStringLiteral("Provision")).reply(fixture("response-policy.xml"));
    // Meets the second run of the same object.
    mServer->expect(QStringLiteral("Provision")).replyStatus(500);
    ProvisionCommand command(account->id(), nullptr, ProvisionCommand::InitialPolicyKeyCommand);
    QVERIFY(runToEnd(command));
    QCOMPARE(command.status(), 1);

    FinishedSpy finished(&command);
    command.start();
    QVERIFY(finished.waitForEnd());
    QVERIFY(!finished.success());
    // InternalServerError is 401 in Qt, which gives 10401.
    QCOMPARE(command.status(), 10000 + int(QNetworkReply::InternalServerError));
    // The policies and the device information status still are those of the first run, so a caller
    // has to look at success or status before using them.
    QCOMPARE(command.policies().size(), 1);
    QCOMPARE(command.deviceInformationStatus(), 1);
}

void tst_ProvisionCommand::nothingSentIsAFailure_data()
{
    QTest::addColumn<int>("kind");

    QTest::newRow("policy-request") << int(ProvisionCommand::InitialPolicyKeyCommand);
    QTest::newRow("acknowledgement") << int(ProvisionCommand::AcknowledgePolicyKeyCommand);
    QTest::newRow("remote-wipe") << int(ProvisionCommand::InitialRemoteWipeCommand);
}

void tst_ProvisionCommand::nothingSentIsAFailure()
{
    QFETCH(int, kind);

    // No account of that id: nothing can be composed, nothing goes out.
    ProvisionCommand command(mAccount->id() + 1000, nullptr, ProvisionCommand::ProvisionCommandType(kind));
    // The spy must be there before start, since with nothing to send the end may come without any
    // wait.
    FinishedSpy finished(&command);
    command.start();
    EAS_VERIFY_ENDED_UNSENT(finished, command, *mServer);
}

void tst_ProvisionCommand::secondStartWhileRunningIsRefused()
{
    EasAccount *account = startAccount();
    QVERIFY(account);
    // The delay keeps the first exchange open while start is called again.
    mServer->expect(QStringLiteral("Provision")).delay(200).reply(fixture("response-remote-wipe.xml"));
    ProvisionCommand command(account->id(), nullptr, ProvisionCommand::InitialRemoteWipeCommand);
    FinishedSpy finished(&command);
    command.start();
    // Announced before the call that logs it; if the second start were accepted, the message would
    // not come and the test would fail.
    QTest::ignoreMessage(QtCriticalMsg, "Cannot begin");
    command.start();
    // The refused call does not disturb the first exchange: it ends in success with its own
    // result.
    QVERIFY(finished.waitForEnd());
    QVERIFY(finished.success());
    QVERIFY(command.remoteWipeTagPresence());
}

QTEST_GUILESS_MAIN(tst_ProvisionCommand)
#include "tst_provisioncommand.moc"
