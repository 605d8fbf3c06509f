#include "accountsfixture.h"

#include "sqlitefile.h"

#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

// The program's exit status over accounts of this service and of others.
// Accounts are written as their provider's name; a leading "-" stores the
// account disabled, a leading "~" enabled with every service of it disabled.
class tst_AccountsCheck : public QObject
{
    Q_OBJECT

private slots:
    void exitStatusSaysWhetherAnEnabledAccountExists_data();
    void exitStatusSaysWhetherAnEnabledAccountExists();
    void unreadableDatabaseCannotTell_data();
    void unreadableDatabaseCannotTell();
    void linksOnlyQtCoreAndTheAccountsLibrary();

private:
    // The program's exit status and what it wrote; -1 when it did not end.
    // Over the accounts database of the folder when one is given.
    static int runCheck(QString *output, const QString &accountsFolder = QString());
};

int tst_AccountsCheck::runCheck(QString *output, const QString &accountsFolder)
{
    QProcess check;
    check.setProcessChannelMode(QProcess::MergedChannels);
    if (!accountsFolder.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ACCOUNTS"), accountsFolder);
        check.setProcessEnvironment(environment);
    }
    check.start(QStringLiteral(EAS_ACCOUNTS_CHECK_PATH), QStringList());
    if (!check.waitForFinished(20000) || check.exitStatus() != QProcess::NormalExit)
        return -1;
    *output = QString::fromLocal8Bit(check.readAll());
    return check.exitCode();
}

void tst_AccountsCheck::exitStatusSaysWhetherAnEnabledAccountExists_data()
{
    QTest::addColumn<QStringList>("accounts");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("found");

    QTest::newRow("no-account") << QStringList() << 1 << QString();
    QTest::newRow("password-account") << QStringList{QStringLiteral("tessarileas")} << 0
                                      << QStringLiteral("tessarileas");
    QTest::newRow("disabled-accounts")
            << QStringList{QStringLiteral("-tessarileas"), QStringLiteral("-tessarileas-oauth")} << 1 << QString();
    QTest::newRow("oauth-account") << QStringList{QStringLiteral("tessarileas-oauth")} << 0
                                   << QStringLiteral("tessarileas-oauth");
    QTest::newRow("services-disabled") << QStringList{QStringLiteral("~tessarileas")} << 0
                                       << QStringLiteral("tessarileas");
    QTest::newRow("names-differing-in-case")
            << QStringList{QStringLiteral("Tessarileas"), QStringLiteral("TESSARILEAS-OAUTH")} << 1 << QString();
    QTest::newRow("other-providers-first")
            << QStringList{QStringLiteral("otherprovider"), QStringLiteral("-tessarileas"),
                           QStringLiteral("tessarileas-oauth")}
            << 0 << QStringLiteral("tessarileas-oauth");
}

void tst_AccountsCheck::exitStatusSaysWhetherAnEnabledAccountExists()
{
    QFETCH(QStringList, accounts);
    QFETCH(int, status);
    QFETCH(QString, found);

    AccountsFixture fixture;
    QVERIFY(fixture.isValid());
    for (QString provider : accounts) {
        const QChar mark = provider.isEmpty() ? QChar() : provider.at(0);
        if (mark == QLatin1Char('-') || mark == QLatin1Char('~'))
            provider.remove(0, 1);
        const Accounts::AccountId id = fixture.createAccount(provider, mark != QLatin1Char('-'));
        QVERIFY(id);
        if (mark == QLatin1Char('~')) {
            for (const char *kind : {"-email", "-calendar", "-contacts"})
                fixture.setServiceEnabled(id, provider + QLatin1String(kind), false);
        }
    }

    QString output;
    QCOMPARE(runCheck(&output), status);
    QVERIFY2(output.contains(QLatin1String("checking accounts in the system")), qPrintable(output));
    if (found.isEmpty()) {
        QVERIFY2(output.contains(QLatin1String("no tessaril-eas account found")), qPrintable(output));
    } else {
        // The fixture names an account after its provider.
        QVERIFY2(output.contains(QStringLiteral("found tessaril-eas account \"%1\"").arg(found)), qPrintable(output));
        // Accounts of other providers pass without a word.
        QVERIFY2(!output.contains(QLatin1String("otherprovider")), qPrintable(output));
    }
}

void tst_AccountsCheck::unreadableDatabaseCannotTell_data()
{
    QTest::addColumn<QString>("damage");

    QTest::newRow("locked-by-another-process") << QStringLiteral("lock");
    QTest::newRow("garbage-file") << QStringLiteral("garbage");
    QTest::newRow("header-overwritten") << QStringLiteral("header");
}

// Neither "there is one" nor "there is none": whoever starts the daemon on
// the answer must not take a database it cannot read for an empty one.
void tst_AccountsCheck::unreadableDatabaseCannotTell()
{
    QFETCH(QString, damage);

    AccountsFixture fixture;
    QVERIFY(fixture.isValid());
    QVERIFY(fixture.createAccount(QStringLiteral("tessarileas")));
    // A copy no manager of this process holds open, as the platform's file
    // is when the check runs.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("accounts.db"));
    {
        SqliteFile original(QFile::decodeName(qgetenv("ACCOUNTS")) + QStringLiteral("/accounts.db"));
        QVERIFY2(original.exec(QStringLiteral("VACUUM INTO '%1'").arg(path)), qPrintable(original.lastError()));
    }

    // Another process of the platform holds the database for writing.
    QScopedPointer<SqliteFile> holder;
    if (damage == QLatin1String("lock")) {
        holder.reset(new SqliteFile(path));
        QVERIFY2(holder->exec(QStringLiteral("PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; "
                                             "UPDATE Accounts SET name = name;")),
                 qPrintable(holder->lastError()));
    } else {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        QVERIFY(bytes.size() > 100);
        if (damage == QLatin1String("garbage"))
            bytes = QByteArray(bytes.size(), '\x5a');
        else
            bytes.replace(0, 100, QByteArray(100, '\xff'));
        QVERIFY(file.seek(0));
        QCOMPARE(file.write(bytes), qint64(bytes.size()));
    }

    QString output;
    QCOMPARE(runCheck(&output, folder.path()), 2);
    QVERIFY2(output.contains(QLatin1String("cannot tell whether an account exists")), qPrintable(output));
    QVERIFY2(!output.contains(QLatin1String("no tessaril-eas account found")), qPrintable(output));
}

// The platform runs it where nothing else of the service may be installed.
void tst_AccountsCheck::linksOnlyQtCoreAndTheAccountsLibrary()
{
    QProcess readelf;
    readelf.start(QStringLiteral("readelf"), {QStringLiteral("-d"), QStringLiteral(EAS_ACCOUNTS_CHECK_PATH)});
    if (!readelf.waitForFinished(20000) || readelf.exitCode() != 0)
        QSKIP("readelf cannot read the program");
    static const QRegularExpression needed(QStringLiteral("\\(NEEDED\\).*\\[(.+)\\]"));
    QStringList libraries;
    for (const QString &line : QString::fromLocal8Bit(readelf.readAll()).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = needed.match(line);
        if (match.hasMatch())
            libraries.append(match.captured(1).section(QLatin1String(".so"), 0, 0));
    }
    const QStringList allowed{QStringLiteral("libQt5Core"), QStringLiteral("libaccounts-qt5"),
                              QStringLiteral("libstdc++"), QStringLiteral("libgcc_s"), QStringLiteral("libc"),
                              QStringLiteral("libm")};
    QVERIFY2(libraries.contains(QLatin1String("libaccounts-qt5")), qPrintable(libraries.join(QLatin1Char(' '))));
    for (const QString &library : qAsConst(libraries))
        QVERIFY2(allowed.contains(library), qPrintable(library));
}

QTEST_GUILESS_MAIN(tst_AccountsCheck)
#include "tst_accountscheck.moc"
