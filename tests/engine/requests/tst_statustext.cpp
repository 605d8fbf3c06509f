#include "statustext.h"

#include <QtTest>

// The words a user reads beside a request's end status: the failures met
// first (an untrusted certificate, a refused password, an unreachable
// server) must not be told as one another.
class tst_StatusText : public QObject
{
    Q_OBJECT
private slots:
    void describe_data();
    void describe();
};

void tst_StatusText::describe_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("text");
    QTest::newRow("success") << 0 << "success (0)";
    QTest::newRow("untrusted certificate") << 10006
                                           << "the secure connection failed: the server's certificate is not trusted (10006)";
    QTest::newRow("password refused") << 10204 << "the password was refused (10204)";
    QTest::newRow("connection refused") << 10001 << "the server is unreachable: it refused the connection (10001)";
    QTest::newRow("unknown host") << 10003 << "the server is unreachable: its name is not known (10003)";
    QTest::newRow("other network error") << 10205 << "network error ContentReSendError (10205)";
    QTest::newRow("refused or redirected")
            << 10299 << "the server refused the request, or sent it to another address (10299)";
    QTest::newRow("message refused")
            << -11
            << "refused: the message named is not the account's, or not one the request may take (any longer) (-11)";
    QTest::newRow("unknown folder") << -13 << "the account has none of the folders named (-13)";
    // Not the server's statuses 126 and 131, which speak of the server.
    QTest::newRow("switched off on the device")
            << -16
            << "the account, or the service asked for, is switched off on the device: nothing was synchronised (-16)";
    QTest::newRow("no network") << -9 << "no network (-9)";
    QTest::newRow("not wbxml") << -20 << "the server answered with something that is not ActiveSync data (-20)";
    // Whether the mail goes again by itself hangs on the copy kept.
    QTest::newRow("send may have gone") << -10
                                        << "the mail may have gone out: where the server keeps a copy in Sent Items, "
                                           "it is looked for there before the mail goes again; where it keeps none, "
                                           "the mail leaves the Outbox and goes again only when the user sends it (-10)";
    QTest::newRow("provisioning wanted") << 142 << "the server asks for provisioning (142)";
    QTest::newRow("command status") << 3 << "a status of the server's command (3)";
}

void tst_StatusText::describe()
{
    QFETCH(int, status);
    QFETCH(QString, text);
    QCOMPARE(StatusText::describe(status), text);
}

QTEST_GUILESS_MAIN(tst_StatusText)
#include "tst_statustext.moc"
