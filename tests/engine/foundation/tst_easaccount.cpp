#include "connectionaccountconfiguration.h"
#include "easaccount.h"
#include "logcapture.h"
#include "plantedlink.h"
#include "stubaccount.h"

#include <QtTest>

namespace {

class FakeConnection : public ConnectionAccountConfiguration
{
public:
    using ConnectionAccountConfiguration::ConnectionAccountConfiguration;
    bool acceptAllCertificates() const override { return false; }
    bool secureConnection() const override { return mSecure; }
    void setSecureConnection(bool secure) override { mSecure = secure; ++mWrites; }
    int portNumber() const override { return 0; }
    void setPortNumber(int) override {}
    QString serverAddress() const override { return QString(); }
    void setServerAddress(const QString &) override {}
    QString domainName() const override { return mDomain; }
    QString userCertificatePath() const override { return QString(); }

    bool mSecure = false;
    int mWrites = 0;
    QString mDomain;
};

// The account object with only what the base asks of its implementation.
class FakeAccount : public StubAccount
{
public:
    bool enabled() const override { return mEnabled; }
    QString userName() const override { return mUser; }
    QString password() const override { return mPassword; }
    QString accessToken() const override { return mToken; }
    bool useOAuth() const override { return mOAuth; }
    QSharedPointer<ConnectionAccountConfiguration> connectionConfiguration() const override { return mConnection; }
    bool firstSyncCompleted() const override { return false; }

    bool mEnabled = true;
    bool mOAuth = false;
    QString mUser;
    QString mPassword;
    QString mToken;
    QSharedPointer<ConnectionAccountConfiguration> mConnection;
};

} // namespace

class tst_EasAccount : public QObject
{
    Q_OBJECT

private slots:
    void protocolVersionText_data();
    void protocolVersionText();
    void commandsCompareWithoutCase();
    void lastSyncTimeKeepsOneTimePerFlag();
    void disabledAccountSwitchesAlwaysOnOffOnConfigChange();
    void authenticationCookie_data();
    void authenticationCookie();
    void connectionSchemeFollowsSecureFlag();
    void attachmentsFolderRemoval_data();
    void attachmentsFolderRemoval();
};

void tst_EasAccount::protocolVersionText_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("encoded");

    QTest::newRow("12.0") << QByteArray("12.0") << 0x1200 << QByteArray("12.0");
    QTest::newRow("12.1") << QByteArray("12.1") << 0x1201 << QByteArray("12.1");
    QTest::newRow("14.0") << QByteArray("14.0") << 0x1400 << QByteArray("14.0");
    QTest::newRow("14.1") << QByteArray("14.1") << 0x1401 << QByteArray("14.1");
    QTest::newRow("major-only") << QByteArray("14") << 0 << QByteArray();
    QTest::newRow("trailing-blank") << QByteArray("14.1 ") << 0 << QByteArray();
    QTest::newRow("extra-digit") << QByteArray("14.10") << 0 << QByteArray();
    QTest::newRow("empty") << QByteArray() << 0 << QByteArray();
}

void tst_EasAccount::protocolVersionText()
{
    QFETCH(QByteArray, text);
    QFETCH(int, code);
    QFETCH(QByteArray, encoded);

    QCOMPARE(int(EasAccount::toProtocolVersion(text)), code);
    QCOMPARE(EasAccount::encodedProtocolVersion(EasAccount::ProtocolVersion(code)), encoded);

    FakeAccount account;
    account.setProtocolVersion(EasAccount::toProtocolVersion(text));
    QCOMPARE(account.encodedProtocolVersion(), encoded);
}

void tst_EasAccount::commandsCompareWithoutCase()
{
    FakeAccount account;
    account.setSupportedCommands({QStringLiteral("Sync"), QStringLiteral("FolderSync")});
    QVERIFY(account.commandIsSupported(QStringLiteral("sync")));
    QVERIFY(account.commandIsSupported(QStringLiteral("FOLDERSYNC")));
    QVERIFY(!account.commandIsSupported(QStringLiteral("Ping")));
}

void tst_EasAccount::lastSyncTimeKeepsOneTimePerFlag()
{
    FakeAccount account;
    const QDateTime time(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC);
    account.setLastSyncTime(EasAccount::Service(3), time);

    QCOMPARE(account.lastSyncTime(EasAccount::Service(1)), time);
    QCOMPARE(account.lastSyncTime(EasAccount::Service(2)), time);
    QVERIFY(!account.lastSyncTime(EasAccount::Service(4)).isValid());
    QVERIFY(!account.lastSyncTime(EasAccount::Service(3)).isValid());
}

void tst_EasAccount::disabledAccountSwitchesAlwaysOnOffOnConfigChange()
{
    FakeAccount account;
    account.setAlwaysOn(true);
    QVERIFY(account.alwaysOn());

    account.mEnabled = false;
    emit account.calendarConfigurationChanged(account.id());
    QVERIFY(!account.alwaysOn());

    // Enabled again, the flag stays off until someone asks for push again.
    account.mEnabled = true;
    emit account.emailConfigurationChanged(account.id());
    QVERIFY(!account.alwaysOn());
}

void tst_EasAccount::authenticationCookie_data()
{
    QTest::addColumn<bool>("withConnection");
    QTest::addColumn<bool>("oauth");
    QTest::addColumn<QString>("domain");
    QTest::addColumn<QByteArray>("cookie");

    QTest::newRow("domain") << true << false << QStringLiteral("CORP")
                            << QByteArray("CORP\\jo:pä55").toBase64();
    QTest::newRow("no-domain") << true << false << QString() << QByteArray("jo:pä55").toBase64();
    QTest::newRow("oauth-bare-token") << true << true << QStringLiteral("CORP") << QByteArray("tok/en+=");
    QTest::newRow("no-connection-config") << false << false << QString() << QByteArray();
}

void tst_EasAccount::authenticationCookie()
{
    QFETCH(bool, withConnection);
    QFETCH(bool, oauth);
    QFETCH(QString, domain);
    QFETCH(QByteArray, cookie);

    FakeAccount account;
    account.mUser = QStringLiteral("jo");
    account.mPassword = QStringLiteral("pä55");
    account.mToken = QStringLiteral("tok/en+=");
    account.mOAuth = oauth;
    if (withConnection) {
        auto *connection = new FakeConnection(account.id());
        connection->mDomain = domain;
        account.mConnection.reset(connection);
    }
    if (!withConnection)
        QTest::ignoreMessage(QtCriticalMsg, "No connection config");

    account.refreshAuthenticationCache();
    QCOMPARE(account.authenticationCookie(), cookie);
}

void tst_EasAccount::connectionSchemeFollowsSecureFlag()
{
    FakeConnection connection(1);
    QCOMPARE(connection.scheme(), QStringLiteral("http"));
    QCOMPARE(connection.serverPath(), QStringLiteral("/Microsoft-Server-ActiveSync"));

    connection.setScheme(QStringLiteral("https"));
    QVERIFY(connection.secureConnection());
    QCOMPARE(connection.scheme(), QStringLiteral("https"));

    QTest::ignoreMessage(QtCriticalMsg, "unexpected scheme \"HTTPS\"");
    connection.setScheme(QStringLiteral("HTTPS"));
    QVERIFY(connection.secureConnection());
    QCOMPARE(connection.mWrites, 1);
}

void tst_EasAccount::attachmentsFolderRemoval_data()
{
    QTest::addColumn<QString>("at"); // where a link is planted, empty for none
    QTest::addColumn<int>("target");
    QTest::addColumn<bool>("removed");

    QTest::newRow("real-files-and-folders") << QString() << 0 << true;
    // A link inside goes itself, its target stays.
    QTest::newRow("link-inside-to-a-file") << QStringLiteral("1-report.pdf") << int(PlantedLink::File) << true;
    QTest::newRow("link-inside-to-a-folder") << QStringLiteral("1-report.pdf") << int(PlantedLink::Folder) << true;
    QTest::newRow("link-in-a-subfolder") << QStringLiteral("old/2-notes.txt") << int(PlantedLink::Folder) << true;
    // A link in the place of the folder, or above it, is refused.
    QTest::newRow("account-folder-to-a-file") << QStringLiteral(".") << int(PlantedLink::File) << false;
    QTest::newRow("account-folder-to-a-folder") << QStringLiteral(".") << int(PlantedLink::Folder) << false;
    QTest::newRow("mail_attachments-to-a-file") << QStringLiteral("..") << int(PlantedLink::File) << false;
    QTest::newRow("mail_attachments-to-a-folder") << QStringLiteral("..") << int(PlantedLink::Folder) << false;
}

// Another app may plant links in the shared Downloads folder: the removal of
// an account's attachments (on a wipe, on the account's removal) never
// removes what a link leads to.
void tst_EasAccount::attachmentsFolderRemoval()
{
    QFETCH(QString, at);
    QFETCH(int, target);
    QFETCH(bool, removed);

    const quint64 account = 17;
    const QString folder = EasAccount::attachmentsFolder(account);
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/old")));
    for (const QString &name : {QStringLiteral("1-report.pdf"), QStringLiteral(".1-report.pdf.a1b2c3"),
                                QStringLiteral("old/2-notes.txt")}) {
        QFile file(folder + QLatin1Char('/') + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QScopedPointer<PlantedLink> link;
    if (!at.isEmpty()) {
        link.reset(new PlantedLink(QDir::cleanPath(folder + QLatin1Char('/') + at), PlantedLink::Target(target)));
        QVERIFY(link->planted());
    }

    LogCapture capture;
    QCOMPARE(EasAccount::removeAttachmentsFolder(account), removed);
    if (link)
        QVERIFY(link->targetUntouched());
    if (removed) {
        QVERIFY(!QFileInfo::exists(folder));
        QVERIFY(QFileInfo(QFileInfo(folder).path()).isDir());
        // Gone is gone.
        QVERIFY(EasAccount::removeAttachmentsFolder(account));
    } else {
        QVERIFY(capture.contains(QStringLiteral("Refusing")));
        QVERIFY(capture.contains(QStringLiteral("failed to remove attachments directory for account")));
    }
    link.reset();
    QDir(QFileInfo(folder).path()).removeRecursively();
}

QTEST_GUILESS_MAIN(tst_EasAccount)
#include "tst_easaccount.moc"
