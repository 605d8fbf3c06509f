/*
 * Tests what the account base classes do on top of the values their implementations supply. Two
 * in-memory implementations hold those values in public members, which the tests set directly
 * before they call the base: version text, supported commands, sync times, the push flag, the
 * login cookie and the connection scheme. The last test works on the real file system instead. It
 * builds an attachments folder, plants links, files, a pipe or deep folders in it, and checks what
 * the removal takes away and what it leaves.
 */
#include "connectionaccountconfiguration.h"
#include "easaccount.h"
#include "logcapture.h"
#include "plantedlink.h"
#include "stubaccount.h"

#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Stores the secure flag and the domain; the other settings answer with constants and ignore
// writes. mWrites counts calls of setSecureConnection(), so that a refused change can be told from
// one that writes the same value again.
class FakeConnection : public ConnectionAccountConfiguration
{
public:
    using ConnectionAccountConfiguration::ConnectionAccountConfiguration;
    bool acceptAllCertificates() const override { return false; }
    QString acceptedCertificate() const override { return QString(); }
    void setAcceptedCertificate(const QString &) override {}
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

    // Setting these members emits no signal. A test that wants the account to notice a change
    // emits the configuration signal itself.
    bool mEnabled = true;
    bool mOAuth = false;
    QString mUser;
    QString mPassword;
    QString mToken;
    // Null until a test fills it, which is the case of an account without connection settings.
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
    // The code carries the major number in its high byte and the minor in its low one, digit for
    // digit in hex: "14.1" is 0x1401. The text has to match exactly, so a trailing blank or an
    // extra digit gives 0, and 0 is encoded as an empty text.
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
    // Back from number to text, first by the static function and then through a version stored in
    // an account; both must agree.
    QCOMPARE(EasAccount::encodedProtocolVersion(EasAccount::ProtocolVersion(code)), encoded);

    FakeAccount account;
    account.setProtocolVersion(EasAccount::toProtocolVersion(text));
    QCOMPARE(account.encodedProtocolVersion(), encoded);
}

void tst_EasAccount::commandsCompareWithoutCase()
{
    FakeAccount account;
    // Stored in mixed case, then asked for in lower and in upper case.
    account.setSupportedCommands({QStringLiteral("Sync"), QStringLiteral("FolderSync")});
    QVERIFY(account.commandIsSupported(QStringLiteral("sync")));
    QVERIFY(account.commandIsSupported(QStringLiteral("FOLDERSYNC")));
    QVERIFY(!account.commandIsSupported(QStringLiteral("Ping")));
}

void tst_EasAccount::lastSyncTimeKeepsOneTimePerFlag()
{
    FakeAccount account;
    const QDateTime time(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC);
    // 3 is the flags 1 and 2 together. The time is stored under each of them, so asking for 1 or 2
    // finds it, while 4 was not set and the combination 3 is no key of its own.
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
    // The account has to react before emit returns, since the flag is checked on the very next
    // line. The calendar signal is used here and the e-mail signal below, so both are seen to be
    // handled without turning push on.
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

    // The domain goes before the user name with a backslash, and the whole "CORP\jo:..." is then
    // put in Base64. The ä in the password makes the character encoding count: the bytes have to
    // be those of this source text.
    QTest::newRow("domain") << true << false << QStringLiteral("CORP")
                            << QByteArray("CORP\\jo:pä55").toBase64();
    QTest::newRow("no-domain") << true << false << QString() << QByteArray("jo:pä55").toBase64();
    // The token comes back as it is, without the domain and without Base64. Its slash, plus and
    // equals signs would show up a stray encoding.
    QTest::newRow("oauth-bare-token") << true << true << QStringLiteral("CORP") << QByteArray("tok/en+=");
    // Without a connection configuration the cookie is empty and a critical message is logged.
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
        // The shared pointer takes ownership of the connection, so nothing is deleted by hand.
        account.mConnection.reset(connection);
    }
    if (!withConnection)
        QTest::ignoreMessage(QtCriticalMsg, "No connection config");

    QCOMPARE(account.authenticationCookie(), cookie);
}

void tst_EasAccount::connectionSchemeFollowsSecureFlag()
{
    FakeConnection connection(1);
    QCOMPARE(connection.scheme(), QStringLiteral("http"));
    QCOMPARE(connection.serverPath(), QStringLiteral("/Microsoft-Server-ActiveSync"));

    // Goes through setSecureConnection(), which makes this the one write that mWrites counts at
    // the end.
    connection.setScheme(QStringLiteral("https"));
    QVERIFY(connection.secureConnection());
    QCOMPARE(connection.scheme(), QStringLiteral("https"));

    // The scheme is compared with case. "HTTPS" is refused with a message and without a write: the
    // flag stays on from the call before and the count stays at 1.
    QTest::ignoreMessage(QtCriticalMsg, "unexpected scheme \"HTTPS\"");
    connection.setScheme(QStringLiteral("HTTPS"));
    QVERIFY(connection.secureConnection());
    QCOMPARE(connection.mWrites, 1);
}

void tst_EasAccount::attachmentsFolderRemoval_data()
{
    // The place is relative to the account's folder: "." is that folder itself and ".." its
    // parent, mail_attachments.
    QTest::addColumn<QString>("at"); // where something is planted, empty for nothing
    QTest::addColumn<QString>("what"); // "link-to-a-file", "link-to-a-folder", "file", "pipe", "deep-folders"

    QTest::newRow("real-files-and-folders") << QString() << QString();
    // Whatever stands inside, in the account's folder's place or in that of
    // mail_attachments goes itself; a link's target stays.
    QTest::newRow("link-inside-to-a-file") << QStringLiteral("1-report.pdf") << QStringLiteral("link-to-a-file");
    QTest::newRow("link-inside-to-a-folder") << QStringLiteral("1-report.pdf") << QStringLiteral("link-to-a-folder");
    QTest::newRow("link-in-a-subfolder") << QStringLiteral("old/2-notes.txt") << QStringLiteral("link-to-a-folder");
    QTest::newRow("pipe-inside") << QStringLiteral("1-report.pdf") << QStringLiteral("pipe");
    QTest::newRow("account-folder-link-to-a-file") << QStringLiteral(".") << QStringLiteral("link-to-a-file");
    QTest::newRow("account-folder-link-to-a-folder") << QStringLiteral(".") << QStringLiteral("link-to-a-folder");
    QTest::newRow("account-folder-a-file") << QStringLiteral(".") << QStringLiteral("file");
    QTest::newRow("mail_attachments-link-to-a-file") << QStringLiteral("..") << QStringLiteral("link-to-a-file");
    QTest::newRow("mail_attachments-link-to-a-folder") << QStringLiteral("..") << QStringLiteral("link-to-a-folder");
    QTest::newRow("mail_attachments-a-file") << QStringLiteral("..") << QStringLiteral("file");
    // Folders no download makes, nested past any sense: they stay, said so,
    // and all else goes.
    QTest::newRow("folders-nested-too-deep") << QStringLiteral("old/deep") << QStringLiteral("deep-folders");
}

// Another app may plant links and files in the shared Downloads folder: the
// removal of an account's attachments (on a wipe, on the account's removal)
// removes them, never what a link leads to, and nothing of another account.
// Names are bytes: a folder whose name is no valid UTF-8 goes too.
void tst_EasAccount::attachmentsFolderRemoval()
{
    QFETCH(QString, at);
    QFETCH(QString, what);

    const quint64 account = 17;
    const QString folder = EasAccount::attachmentsFolder(account);
    // The parent is shared by the accounts: the folder of 17 and that of 18, used below, both lie
    // in it.
    const QString parent = QFileInfo(folder).path();
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/old")));
    // Covers a plain file, a hidden one and one in a subfolder. If the hidden file were passed
    // over, the folder would not be empty and could not be removed.
    for (const QString &name : {QStringLiteral("1-report.pdf"), QStringLiteral(".1-report.pdf.a1b2c3"),
                                QStringLiteral("old/2-notes.txt")}) {
        QFile file(folder + QLatin1Char('/') + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // Unless the account's folder makes way for what is planted: "café" in
    // Latin-1, holding a file named so and a link, which moves there by the
    // bytes of its name.
    const bool inPlace = at != QLatin1String(".") && at != QLatin1String("..");
    QScopedPointer<PlantedLink> inLatin1;
    if (inPlace) {
        // A lone byte e9 is not valid UTF-8, so a QString cannot carry this name faithfully under
        // a UTF-8 locale. The folder and its file are therefore made with POSIX calls on the raw
        // bytes.
        const QByteArray latin1 = QFile::encodeName(folder) + "/caf\xe9";
        QCOMPARE(mkdir(latin1.constData(), 0700), 0);
        const QByteArray resume = latin1 + "/r\xe9sum\xe9.pdf";
        const int file = ::open(resume.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(file >= 0);
        ::close(file);
        // PlantedLink takes a QString path, so the link is first made under a plain name. rename()
        // then moves the link itself, not its target, to a name of the single byte ff, which does
        // not occur in UTF-8. The object is kept to check the target later.
        const QString moving = folder + QStringLiteral("/moving");
        inLatin1.reset(new PlantedLink(moving, PlantedLink::Folder));
        QVERIFY(inLatin1->planted());
        const QByteArray moved = latin1 + "/\xff";
        QCOMPARE(rename(QFile::encodeName(moving).constData(), moved.constData()), 0);
    }
    // Another account's folder, unless mail_attachments itself is planted.
    const QString other = EasAccount::attachmentsFolder(account + 1) + QStringLiteral("/kept.pdf");
    // With ".." the whole parent is replaced during the set-up, and a neighbour's file in it would
    // be lost before the removal even starts.
    if (at != QLatin1String("..")) {
        QVERIFY(QDir().mkpath(QFileInfo(other).path()));
        QFile kept(other);
        QVERIFY(kept.open(QIODevice::WriteOnly));
    }

    // cleanPath() works on the text alone: "/.." gives the parent, "/." the folder itself. An
    // empty place also gives the folder, so the final check on place then asks whether the
    // account's folder is gone.
    const QString place = QDir::cleanPath(folder + QLatin1Char('/') + at);
    QScopedPointer<PlantedLink> link;
    if (what.startsWith(QLatin1String("link"))) {
        link.reset(new PlantedLink(place, what == QLatin1String("link-to-a-file") ? PlantedLink::File
                                                                                  : PlantedLink::Folder));
        QVERIFY(link->planted());
    } else if (what == QLatin1String("deep-folders")) {
        // Forty folders, one inside the other, below old/deep.
        QVERIFY(QDir().mkpath(place + QStringLiteral("/d").repeated(40)));
    } else if (!what.isEmpty()) {
        // Clears the spot first, be it a folder with its contents or a single file, so that the
        // pipe or file can take its name.
        QVERIFY(QFileInfo(place).isDir() ? QDir(place).removeRecursively() : QFile::remove(place));
        if (what == QLatin1String("pipe")) {
            // Nobody writes to this pipe, so a removal that opened it for reading in the ordinary
            // blocking way would hang here.
            QCOMPARE(mkfifo(QFile::encodeName(place).constData(), 0600), 0);
        } else {
            QFile planted(place);
            QVERIFY(planted.open(QIODevice::WriteOnly));
        }
    }

    // Starts after the set-up, so the messages checked below come from the removal.
    LogCapture capture;
    if (what == QLatin1String("deep-folders")) {
        // Refusing the deep folders makes the call fail as a whole, but it must not stop there:
        // the checks below expect the other files, the hidden one and the Latin-1 folder to be
        // gone, with old left because it still holds deep.
        QVERIFY(!EasAccount::removeAttachmentsFolder(account));
        QVERIFY(capture.contains(QStringLiteral("folders nested too deep")));
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("old")});
        QVERIFY(QDir(folder + QStringLiteral("/old")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
                == QStringList{QStringLiteral("deep")});
        QVERIFY(inLatin1->targetUntouched());
        // The removal under test leaves these folders standing, so the test clears them away for
        // the next row.
        QVERIFY(QDir(parent).removeRecursively());
        return;
    }
    QVERIFY(EasAccount::removeAttachmentsFolder(account));
    QVERIFY(!capture.contains(QStringLiteral("Cannot")));
    // Set in the link rows alone; what the link pointed to must have survived the removal.
    if (link)
        QVERIFY(link->targetUntouched());
    if (inLatin1)
        QVERIFY(inLatin1->targetUntouched());
    // exists() follows links and reports a dangling one as missing, so a link left behind has to
    // be looked for separately.
    QVERIFY(!QFileInfo(place).isSymLink() && !QFileInfo::exists(place));
    QVERIFY(!QFileInfo::exists(folder));
    // When something else stands in for mail_attachments, the planted thing itself is removed and
    // a message says so. In the other rows the parent stays, and the neighbour's file with it.
    if (at == QLatin1String("..")) {
        QVERIFY(capture.contains(QStringLiteral("a link or a file stands in the place of the folder")));
    } else {
        QVERIFY(QFileInfo(parent).isDir());
        QVERIFY(QFileInfo::exists(other));
    }
    // Gone is gone.
    QVERIFY(EasAccount::removeAttachmentsFolder(account));
    // Lets go of the planted link before the shared folder is swept away, so that the next row
    // starts from nothing. In the ".." rows the parent is already gone by now.
    link.reset();
    QDir(parent).removeRecursively();
}

QTEST_GUILESS_MAIN(tst_EasAccount)
#include "tst_easaccount.moc"
