/*
 * Drives the CertificateHelper QML type through scripts run by QmlFixture and checks its
 * properties, its signals and the files on disk. The usual path is helperWithFile(), which picks
 * and opens the user's PKCS#12 file, then store(), which makes the private copy and yields an
 * identity id, then reopen(), which hands that id and the copy to a second helper. init() removes
 * the private folder and builds a new fixture before each test, so file names and modes start from
 * nothing. The user's file is made once and shared by the tests.
 */
#include "baseprotocolcommand.h"
#include "qmlfixture.h"
#include "signonfixture.h"
#include "wbxmlfixtures.h"

#include <QSslCertificate>
#include <QSslKey>
#include <QStandardPaths>
#include <QtTest>

#include <sys/stat.h>

// Client certificates attached from QML: the private copy, its pass phrase
// in single sign-on, and reopening both.
namespace {
// Has to be the phrase that client-utf8.p12 was made with, as helperWithFile() opens the file with
// it by default. Letters such as ż (U+017C) and € (U+20AC) have no place in Latin-1, so a step
// that narrows the text to Latin-1 loses them and the phrase no longer matches.
const QString kPassPhrase = QStringLiteral("Zażółć ключ €");
const int kTimeout = 20000;

QString privateDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/eas");
}

// The mask drops the file type bits and keeps the permission, set-id and sticky bits: a folder
// whose st_mode is 040700 gives 0700. A failed stat gives 0, which equals none of the expected
// modes, so a missing file fails the comparison.
mode_t modeOf(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}
} // namespace

// Qt Test runs init() and cleanup() around each test slot, and initTestCase() once before them.
class tst_CertificateHelper : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void copyIsOpenToTheUserAlone();
    void copyTakesTheFirstFreeName();
    void passPhraseBeyondLatin1RoundTrips();
    void wrongPassPhraseIsKeptAndReported();
    void missingFileLeavesNoPath();
    void cleanupRemovesOnlyThePrivateCopy();
    void passPhraseIsOpenToTheDaemonAndTheScreensAlone();

private:
    // A helper with the user's file picked and opened; null on failure.
    QObject *helperWithFile(const QString &passPhrase = kPassPhrase);
    // storeData() and the id it reports, 0 on failure.
    uint store(QObject *helper);
    // A new helper that opened the copy with the pass phrase of the identity;
    // null on failure.
    QObject *reopen(uint id, const QString &copy);

    // Lives as long as the test object, which removes the folder and the file in it at the end.
    QTemporaryDir mUserFiles;
    // Copied once in initTestCase() and used by the tests after it, so no test may change or
    // remove it.
    QString mUserFile;
    QScopedPointer<QmlFixture> mQml;
};

void tst_CertificateHelper::initTestCase()
{
    // Modes must not depend on the process's mask.
    ::umask(0);
    QVERIFY(mUserFiles.isValid());
    mUserFile = mUserFiles.filePath(QStringLiteral("client.p12"));
    // QFile::copy() does not overwrite, which is no matter in a new temporary folder. Working on a
    // copy keeps the fixture itself out of reach of cleanupData().
    QVERIFY(QFile::copy(EasTest::fixturePath(QStringLiteral("tls/client-utf8.p12")), mUserFile));
}

void tst_CertificateHelper::init()
{
    // Without this, a copy left by an earlier test would hold the name client.p12, and the next
    // store would end up at client(1).p12.
    QDir(privateDirectory()).removeRecursively();
    mQml.reset(new QmlFixture);
}

void tst_CertificateHelper::cleanup()
{
    mQml.reset();
}

// Path and phrase are pasted into single-quoted script strings, so neither may contain a quote or
// a backslash. Null means that the object could not be created or that extractCertificate() did
// not return true.
QObject *tst_CertificateHelper::helperWithFile(const QString &passPhrase)
{
    QObject *helper = mQml->create(QStringLiteral("CertificateHelper {}"));
    if (!helper)
        return nullptr;
    // The path has to be set first, since extractCertificate() is given the phrase but no file.
    mQml->evaluate(helper, QStringLiteral("setCertificatePath('%1')").arg(mUserFile));
    const QVariant opened = mQml->evaluate(helper, QStringLiteral("extractCertificate('%1', false)").arg(passPhrase));
    return opened.toBool() ? helper : nullptr;
}

uint tst_CertificateHelper::store(QObject *helper)
{
    // The spy is in place before the script runs, so a signal sent during evaluate() is recorded
    // too.
    QSignalSpy stored(helper, SIGNAL(storeDataSucceeded(int)));
    mQml->evaluate(helper, QStringLiteral("storeData()"));
    // wait() only notices signals that arrive while it runs. The isEmpty() test comes first so
    // that a store that already ended is not waited for until the timeout.
    if (stored.isEmpty() && !stored.wait(kTimeout))
        return 0;
    return stored.first().first().toUInt();
}

// The new helper is given the id and the path but not the phrase, so whatever phrase it shows
// afterwards came from the stored identity.
QObject *tst_CertificateHelper::reopen(uint id, const QString &copy)
{
    QObject *helper = mQml->create(QStringLiteral("CertificateHelper {}"));
    if (!helper)
        return nullptr;
    QSignalSpy info(helper, SIGNAL(certificateInfoChanged()));
    mQml->evaluate(helper, QStringLiteral("loadData(%1, '%2')").arg(id).arg(copy));
    // Counts only a signal that arrives after loadData() has returned to the event loop. With no
    // signal within kTimeout the result is null.
    return info.wait(kTimeout) ? helper : nullptr;
}

void tst_CertificateHelper::copyIsOpenToTheUserAlone()
{
    // A folder made before, open to all, is narrowed.
    QVERIFY(QDir().mkpath(privateDirectory()));
    // The hex digits stand for owner, user, group and others, so 0x7775 is mode 0775 on Unix. The
    // folder thus starts wider than the 0700 expected below.
    QVERIFY(QFile::setPermissions(privateDirectory(), QFileDevice::Permissions(0x7775)));
    QObject *helper = helperWithFile();
    QVERIFY(helper);
    QVERIFY(store(helper));
    const QString copy = privateDirectory() + QStringLiteral("/client.p12");
    // Storing moves the property from the user's file to the private copy.
    QCOMPARE(helper->property("certificatePath").toString(), copy);
    QCOMPARE(modeOf(privateDirectory()), mode_t(0700));
    // With the mask at 0, a file created with the usual 0666 would keep that mode, so 0600 can
    // only come from an explicit choice.
    QCOMPARE(modeOf(copy), mode_t(0600));
    QFile original(mUserFile);
    QFile copied(copy);
    QVERIFY(original.open(QIODevice::ReadOnly) && copied.open(QIODevice::ReadOnly));
    QCOMPARE(copied.readAll(), original.readAll());
}

void tst_CertificateHelper::copyTakesTheFirstFreeName()
{
    QVERIFY(QDir().mkpath(privateDirectory()));
    // Empty files are enough, since only the names count. With client.p12 and client(1).p12 taken,
    // the next free name is client(2).p12, with the number before the suffix.
    for (const char *taken : {"client.p12", "client(1).p12"}) {
        QFile file(privateDirectory() + QLatin1Char('/') + QLatin1String(taken));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QObject *helper = helperWithFile();
    QVERIFY(helper);
    QVERIFY(store(helper));
    QCOMPARE(helper->property("certificatePath").toString(), privateDirectory() + QStringLiteral("/client(2).p12"));
    QCOMPARE(modeOf(privateDirectory() + QStringLiteral("/client(2).p12")), mode_t(0600));
}

// The phrase opens the file here, in single sign-on's keeping, and in the
// daemon's reader.
void tst_CertificateHelper::passPhraseBeyondLatin1RoundTrips()
{
    QObject *helper = helperWithFile();
    QVERIFY(helper);
    // The issuer is already readable after extraction, before anything is stored.
    QCOMPARE(helper->property("certificateIssuer").toString(), QStringLiteral("Fake EAS Test CA"));
    const uint id = store(helper);
    QVERIFY(id);
    const QString copy = helper->property("certificatePath").toString();

    QObject *reopened = reopen(id, copy);
    QVERIFY(reopened);
    // reopen() never saw the phrase, so equality here shows that it came back from single sign-on
    // unchanged.
    QCOMPARE(reopened->property("certificatePassphrase").toString(), kPassPhrase);
    QCOMPARE(reopened->property("credentialsId").toUInt(), id);

    QSslCertificate certificate;
    QSslKey key;
    // The copy is opened with the phrase passed in directly, apart from the helper and single
    // sign-on. Certificate and key are both checked, as the call fills two separate objects.
    QVERIFY(BaseProtocolCommand::getSslCredentials(copy, kPassPhrase, &certificate, &key));
    QVERIFY(!certificate.isNull() && !key.isNull());
}

void tst_CertificateHelper::wrongPassPhraseIsKeptAndReported()
{
    QObject *helper = mQml->create(QStringLiteral("CertificateHelper {}"));
    QVERIFY(helper);
    mQml->evaluate(helper, QStringLiteral("setCertificatePath('%1')").arg(mUserFile));
    // The spies are made after the path was set, so they count only the signals of the extraction.
    QSignalSpy failed(helper, SIGNAL(certificateExtractionFailed()));
    QSignalSpy phrase(helper, SIGNAL(certificatePassphraseChanged()));
    // An announced message that never comes fails the test, so this also checks that the warning
    // is given.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("passphrase incorrect")));
    QCOMPARE(mQml->evaluate(helper, QStringLiteral("extractCertificate('guess')")).toBool(), false);
    QCOMPARE(failed.count(), 1);
    QCOMPARE(phrase.count(), 1);
    QCOMPARE(helper->property("certificatePassphrase").toString(), QStringLiteral("guess"));
}

void tst_CertificateHelper::missingFileLeavesNoPath()
{
    QObject *helper = mQml->create(QStringLiteral("CertificateHelper {}"));
    QVERIFY(helper);
    // The path ends as empty as it began, yet one change signal is expected, so the count matters
    // as much as the value.
    QSignalSpy path(helper, SIGNAL(certificatePathChanged()));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Certificate file not found")));
    mQml->evaluate(helper, QStringLiteral("setCertificatePath('%1')").arg(mUserFiles.filePath(QStringLiteral("no.p12"))));
    QCOMPARE(path.count(), 1);
    QCOMPARE(helper->property("certificatePath").toString(), QString());
}

// The user's own file stays; the private copy goes, also when the screen
// set its path once more after reopening it.
void tst_CertificateHelper::cleanupRemovesOnlyThePrivateCopy()
{
    QObject *helper = helperWithFile();
    QVERIFY(helper);
    const uint id = store(helper);
    QVERIFY(id);
    const QString copy = helper->property("certificatePath").toString();

    QObject *reopened = reopen(id, copy);
    QVERIFY(reopened);
    // Setting the same path again must not turn the private copy into a file of the user's in the
    // helper's eyes; cleanupData() still has to delete it.
    mQml->evaluate(reopened, QStringLiteral("setCertificatePath('%1')").arg(copy));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("removed!")));
    mQml->evaluate(reopened, QStringLiteral("cleanupData()"));
    QVERIFY(!QFile::exists(copy));
    QCOMPARE(reopened->property("certificatePath").toString(), QString());

    // This helper only picked the file and stored nothing, so its path is still the user's own
    // file when cleanupData() runs.
    QObject *own = mQml->create(QStringLiteral("CertificateHelper {}"));
    QVERIFY(own);
    mQml->evaluate(own, QStringLiteral("setCertificatePath('%1')").arg(mUserFile));
    mQml->evaluate(own, QStringLiteral("cleanupData()"));
    QVERIFY(QFile::exists(mUserFile));
}

// Single sign-on lists the installed daemon and the program running the
// screens (here the test) as the pass phrase's only readers, also once an
// identity that was open to all is stored again.
void tst_CertificateHelper::passPhraseIsOpenToTheDaemonAndTheScreensAlone()
{
    // The lists are compared in order, so the daemon has to come first and the running program
    // second.
    const QStringList readers{QStringLiteral(EAS_DAEMON_ACCESS_TOKEN), QCoreApplication::applicationFilePath()};
    QObject *helper = helperWithFile();
    QVERIFY(helper);
    const uint id = store(helper);
    QVERIFY(id);
    QCOMPARE(SignOnFixture::accessControlList(id), readers);

    // An identity made outside the helper, with "*" as its list. It holds the same phrase, so the
    // copy stored above can be opened through it.
    const quint32 open = SignOnFixture::createPasswordIdentity(QStringLiteral("eas-certificate"), kPassPhrase);
    QCOMPARE(SignOnFixture::accessControlList(open), QStringList{QStringLiteral("*")});
    QObject *reopened = reopen(open, helper->property("certificatePath").toString());
    QVERIFY(reopened);
    // The same id has to come back: storing updates the loaded identity instead of adding another,
    // and the check below then sees its list narrowed from "*" to the two readers.
    QCOMPARE(store(reopened), uint(open));
    QCOMPARE(SignOnFixture::accessControlList(open), readers);
}

// Creates a QCoreApplication, which gives the waits their event loop and applicationFilePath() its
// answer without needing a display.
QTEST_GUILESS_MAIN(tst_CertificateHelper)
#include "tst_certificatehelper.moc"
