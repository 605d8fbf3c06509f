/*
 * Checks how DebugTools::init() turns the logging keys of the settings file into the message types
 * enabled for three engine categories. Tests write keys, sync them to disk, call init() and read
 * the outcome through levelOf(). Levels and the installed category filter live on in the process
 * from one test to the next, while cleanup() empties the file in between. The order of the slots
 * therefore counts: the foreign filter goes in ahead of the first init(), and the test that needs
 * a missing file runs first.
 */
#include "debugtools.h"

#include <QSettings>
#include <QtTest>

namespace {

// One fixed place per message type: "--wc" reads as debug and info off, warning and critical on.
QString levelOf(const QLoggingCategory &category)
{
    QString flags;
    flags += category.isDebugEnabled() ? QLatin1Char('d') : QLatin1Char('-');
    flags += category.isInfoEnabled() ? QLatin1Char('i') : QLatin1Char('-');
    flags += category.isWarningEnabled() ? QLatin1Char('w') : QLatin1Char('-');
    flags += category.isCriticalEnabled() ? QLatin1Char('c') : QLatin1Char('-');
    return flags;
}

// The caller owns the returned object. Its sync() works both ways, writing pending keys and
// picking up what init() has stored, hence the calls on either side of init().
QSettings *settingsFile()
{
    return new QSettings(QSettings::UserScope, QStringLiteral("eas-tessaril"), QString());
}

// Stands for the filter of another component installed before the engine's.
int gForeignCalls = 0;
void foreignFilter(QLoggingCategory *category)
{
    if (qstrcmp(category->categoryName(), "other.component") == 0) {
        ++gForeignCalls;
        category->setEnabled(QtDebugMsg, true);
    }
}

} // namespace

class tst_DebugTools : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void firstRunCreatesSettingsFile();
    void logfileOnlyKeepsFileAndDefaults();
    void parsesLevelLetters_data();
    void parsesLevelLetters();
    void levelsApplyPerCategory();
    void listValueIsReadAsText();
    void reconfigRereadsLevels();
    void otherCategoriesKeepPreviousFilter();
};

void tst_DebugTools::initTestCase()
{
    // Has to precede the first init(), which is expected to keep the filter it finds in
    // defaultEasCategoryFilter.
    QLoggingCategory::installFilter(foreignFilter);
}

// Runs after each test. The keys go but the file stays, and the levels already in force are not
// reset.
void tst_DebugTools::cleanup()
{
    QScopedPointer<QSettings> settings(settingsFile());
    settings->clear();
    settings->sync();
}

void tst_DebugTools::firstRunCreatesSettingsFile()
{
    QScopedPointer<QSettings> settings(settingsFile());
    // Holds in a configuration folder where no earlier run has left the file, since cleanup() does
    // not delete it.
    QVERIFY(!QFile::exists(settings->fileName()));

    DebugTools::init();

    settings->sync();
    QVERIFY(QFile::exists(settings->fileName()));
    QCOMPARE(settings->allKeys(), QStringList{QStringLiteral("logging/Tessaril.eas")});
    QCOMPARE(settings->value(QStringLiteral("logging/Tessaril.eas")).toString(), QStringLiteral("w"));
    QCOMPARE(levelOf(eas()), QStringLiteral("--wc"));
    QCOMPARE(levelOf(easWbxml()), QStringLiteral("--wc"));
    QCOMPARE(levelOf(easNetwork()), QStringLiteral("--wc"));
}

void tst_DebugTools::logfileOnlyKeepsFileAndDefaults()
{
    QScopedPointer<QSettings> settings(settingsFile());
    // One unrelated key is enough for the file to count as set up: init() adds no default level
    // key, yet the three categories still end at warning.
    settings->setValue(QStringLiteral("logging/Tessaril.logfile"), QStringLiteral("/tmp/x.log"));
    settings->sync();

    DebugTools::init();

    settings->sync();
    QCOMPARE(settings->allKeys(), QStringList{QStringLiteral("logging/Tessaril.logfile")});
    QCOMPARE(levelOf(eas()), QStringLiteral("--wc"));
    QCOMPARE(levelOf(easWbxml()), QStringLiteral("--wc"));
    QCOMPARE(levelOf(easNetwork()), QStringLiteral("--wc"));
}

void tst_DebugTools::parsesLevelLetters_data()
{
    // The rows look for level letters anywhere in the text, in lower case, and a more verbose one
    // wins: "dw" gives Debug, "critical" holds both c and i and gives Info, "none" holds no such
    // letter and gives None.
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("level");
    QTest::newRow("d") << "d" << int(DebugTools::Debug);
    QTest::newRow("debug") << "debug" << int(DebugTools::Debug);
    QTest::newRow("dw") << "dw" << int(DebugTools::Debug);
    QTest::newRow("i") << "i" << int(DebugTools::Info);
    QTest::newRow("warning-has-i") << "warning" << int(DebugTools::Info);
    QTest::newRow("critical-has-i") << "critical" << int(DebugTools::Info);
    QTest::newRow("crit") << "crit" << int(DebugTools::Info);
    QTest::newRow("w") << "w" << int(DebugTools::Warning);
    QTest::newRow("c") << "c" << int(DebugTools::Critical);
    QTest::newRow("upper-W") << "W" << int(DebugTools::None);
    QTest::newRow("empty") << "" << int(DebugTools::None);
    QTest::newRow("none") << "none" << int(DebugTools::None);
}

void tst_DebugTools::parsesLevelLetters()
{
    QFETCH(QString, text);
    QFETCH(int, level);
    QCOMPARE(int(DebugTools::parseLogLevel(text)), level);
}

void tst_DebugTools::levelsApplyPerCategory()
{
    QScopedPointer<QSettings> settings(settingsFile());
    settings->setValue(QStringLiteral("logging/Tessaril.eas"), QStringLiteral("i"));
    settings->setValue(QStringLiteral("logging/Tessaril.easwbxml"), QStringLiteral("d"));
    settings->setValue(QStringLiteral("logging/Tessaril.easnetwork"), QStringLiteral("c"));
    settings->sync();

    // Info on eas names the settings file.
    QTest::ignoreMessage(QtInfoMsg, (QStringLiteral("Filename: ") + settings->fileName()).toUtf8().constData());
    // The ignored message must really arrive or the test fails, so eas has to be at info by the
    // time init() reports the file name.
    DebugTools::init();

    QCOMPARE(levelOf(eas()), QStringLiteral("-iwc"));
    QCOMPARE(levelOf(easWbxml()), QStringLiteral("diwc"));
    QCOMPARE(levelOf(easNetwork()), QStringLiteral("---c"));

    // An upper case letter is no level letter, and that silences even critical messages.
    settings->setValue(QStringLiteral("logging/Tessaril.easnetwork"), QStringLiteral("W"));
    settings->sync();
    DebugTools::init();
    QCOMPARE(levelOf(easNetwork()), QStringLiteral("----"));
}

void tst_DebugTools::listValueIsReadAsText()
{
    // Written by hand: an unquoted value with a comma comes back as a list.
    const QString fileName = QScopedPointer<QSettings>(settingsFile())->fileName();
    QDir().mkpath(QFileInfo(fileName).path());
    QFile file(fileName);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // QSettings splits "w, d" into a list of two, and toString() on such a list gives an empty
    // text, which would mean None. The d is found only if the items are joined again.
    file.write("[logging]\nTessaril.eas=w\nTessaril.easwbxml=w, d\n");
    file.close();

    DebugTools::init();

    QCOMPARE(levelOf(easWbxml()), QStringLiteral("diwc"));
}

void tst_DebugTools::reconfigRereadsLevels()
{
    QScopedPointer<QSettings> settings(settingsFile());
    settings->setValue(QStringLiteral("logging/Tessaril.eas"), QStringLiteral("d"));
    settings->setValue(QStringLiteral("logging/Tessaril.easwbxml"), QStringLiteral("d"));
    settings->sync();
    DebugTools::init();
    QCOMPARE(levelOf(eas()), QStringLiteral("diwc"));

    // A removed eas key keeps its last level; a removed trace key falls back to warning.
    settings->remove(QStringLiteral("logging/Tessaril.eas"));
    settings->remove(QStringLiteral("logging/Tessaril.easwbxml"));
    // Keeps the file from being empty, which would send init() down the first-run path tested
    // below.
    settings->setValue(QStringLiteral("logging/Tessaril.logfile"), QString());
    settings->sync();
    DebugTools::init();
    QCOMPARE(levelOf(eas()), QStringLiteral("diwc"));
    QCOMPARE(levelOf(easWbxml()), QStringLiteral("--wc"));

    // An emptied file is written anew and everything goes back to warning.
    settings->clear();
    settings->sync();
    DebugTools::init();
    settings->sync();
    QCOMPARE(settings->value(QStringLiteral("logging/Tessaril.eas")).toString(), QStringLiteral("w"));
    QCOMPARE(levelOf(eas()), QStringLiteral("--wc"));
}

void tst_DebugTools::otherCategoriesKeepPreviousFilter()
{
    QVERIFY(defaultEasCategoryFilter == &foreignFilter);
    // Repeated calls must not take the engine's own filter for the previous one, or it would call
    // itself without end.
    for (int i = 0; i < 3; ++i)
        DebugTools::init();
    QVERIFY(defaultEasCategoryFilter == &foreignFilter);

    gForeignCalls = 0;
    // Constructing a category runs the installed filter on it, which hands it on to the foreign
    // one: the first counted call.
    QLoggingCategory other("other.component");
    QCOMPARE(gForeignCalls, 1);
    QVERIFY(other.isDebugEnabled());
    // Our filter does not chain into itself: one reconfig, one call of the other filter.
    DebugTools::init();
    // The category is still registered, so init() filters it once more: 1 + 1 = 2.
    QCOMPARE(gForeignCalls, 2);
}

QTEST_GUILESS_MAIN(tst_DebugTools)
#include "tst_debugtools.moc"
