/*
 * Decides which messages of the engine's three logging categories are shown, and whether logs may
 * hold content. init() reads the levels from the settings into atomics and installs a filter; Qt
 * then runs that filter on the categories, and it turns the stored level into the enabled message
 * types. Categories of other code go to the filter that was there before. The remaining functions
 * format bytes and text for the log.
 */
#include "debugtools.h"

#include <QSettings>
#include <atomic>

namespace {

const char kEasName[] = "Tessaril.eas";
const char kWbxmlName[] = "Tessaril.easwbxml";
const char kNetworkName[] = "Tessaril.easnetwork";
const char kContentKey[] = "Tessaril.logcontent";

// Read by the filter under Qt's registry lock, from any thread.
std::atomic<int> gEasLevel{DebugTools::Warning};
std::atomic<int> gWbxmlLevel{DebugTools::Warning};
std::atomic<int> gNetworkLevel{DebugTools::Warning};
std::atomic<bool> gLogContent{false};

// Tells the first init() from later ones.
bool gFilterInstalled = false;

// An unquoted INI value with a comma reads back as a list, whose plain
// conversion to text is empty and would switch the category off.
QString levelText(const QVariant &value)
{
    // The value d,w comes back as a list of two and is joined to "d,w" again, which
    // parseLogLevel() reads as Debug.
    if (value.userType() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

} // namespace

QLoggingCategory::CategoryFilter defaultEasCategoryFilter = nullptr;

const QLoggingCategory &eas()
{
    // Built at the first call, when Qt runs the installed filter on it; until init() has installed
    // ours, the warning level given here is the starting point.
    static const QLoggingCategory category(kEasName, QtWarningMsg);
    return category;
}

const QLoggingCategory &easWbxml()
{
    static const QLoggingCategory category(kWbxmlName, QtWarningMsg);
    return category;
}

const QLoggingCategory &easNetwork()
{
    static const QLoggingCategory category(kNetworkName, QtWarningMsg);
    return category;
}

void easCategoryFilter(QLoggingCategory *category)
{
    // Qt runs this for categories of the whole process, at their registration and when the filter
    // is installed, so names other than ours must be passed on.
    const char *name = category->categoryName();
    if (qstrcmp(name, kEasName) == 0) {
        DebugTools::setCategoryLevel(category, DebugTools::Level(gEasLevel.load()));
    } else if (qstrcmp(name, kWbxmlName) == 0) {
        DebugTools::setCategoryLevel(category, DebugTools::Level(gWbxmlLevel.load()));
    } else if (qstrcmp(name, kNetworkName) == 0) {
        DebugTools::setCategoryLevel(category, DebugTools::Level(gNetworkLevel.load()));
    } else if (defaultEasCategoryFilter) {
        defaultEasCategoryFilter(category);
    }
}

DebugTools::Level DebugTools::parseLogLevel(const QString &text)
{
    // The first of these letters found anywhere decides, so "warning" means info.
    static const struct { QChar letter; Level level; } letters[] = {
        {QLatin1Char('d'), Debug}, {QLatin1Char('i'), Info},
        {QLatin1Char('w'), Warning}, {QLatin1Char('c'), Critical},
    };
    // Tried in the order d, i, w, c and in lower case only: "critical" contains an i and gives
    // Info, "c" gives Critical, and "W" or an empty text gives None.
    for (const auto &entry : letters) {
        if (text.contains(entry.letter, Qt::CaseSensitive))
            return entry.level;
    }
    return None;
}

void DebugTools::setCategoryLevel(QLoggingCategory *category, Level level)
{
    // The values are Qt's message types, which are not in order of severity: debug 0, warning 1,
    // critical 2, fatal 3, info 4. Info is therefore tested by equality. For level Info, 4 <= 0
    // fails and debug is off, while the other three types are on.
    category->setEnabled(QtDebugMsg, level <= Debug);
    category->setEnabled(QtInfoMsg, level == Debug || level == Info);
    category->setEnabled(QtWarningMsg, level != Critical && level != None);
    category->setEnabled(QtCriticalMsg, level != None);
}

void DebugTools::init()
{
    const QString easKey = QString::fromLatin1(kEasName);
    QSettings settings(QSettings::UserScope, QStringLiteral("eas-tessaril"), QString());
    // With no settings yet, the default level is written out at once, which leaves an entry that
    // can be edited.
    if (settings.allKeys().isEmpty()) {
        settings.setValue(QStringLiteral("logging/") + easKey, QStringLiteral("w"));
        settings.sync();
    }
    settings.beginGroup(QStringLiteral("logging"));
    // A missing key leaves this level as it was, while the two below fall back to "w".
    if (settings.contains(easKey))
        gEasLevel = parseLogLevel(levelText(settings.value(easKey)));
    // The levels must all be stored before the filter is installed, since installing applies them
    // at once.
    gWbxmlLevel = parseLogLevel(levelText(settings.value(QString::fromLatin1(kWbxmlName), QStringLiteral("w"))));
    gNetworkLevel = parseLogLevel(levelText(settings.value(QString::fromLatin1(kNetworkName), QStringLiteral("w"))));
    gLogContent = settings.value(QString::fromLatin1(kContentKey), false).toBool();

    // Installing again makes Qt re-apply the filter to every existing category;
    // the previous filter is kept from the first run only, never our own.
    QLoggingCategory::CategoryFilter previous = QLoggingCategory::installFilter(easCategoryFilter);
    // On a later run the previous filter is easCategoryFilter itself; kept as the default, it
    // would call itself without end for a foreign category.
    if (!gFilterInstalled) {
        defaultEasCategoryFilter = previous;
        gFilterInstalled = true;
    }

    qCInfo(eas).nospace().noquote() << "Filename: " << settings.fileName();
    settings.endGroup();
}

void DebugTools::dumpHexData(const QByteArray &data)
{
    QString line;
    for (int i = 0; i < data.size(); ++i) {
        // A line starts with the offset of its first byte: 20 bytes give a line at 00000000 with
        // 16 values and one at 00000010 with 4.
        if (i % 16 == 0)
            line += QString::asprintf("%8.8x ", i);
        // Where char is signed, the byte 0xff would print as 0xffffffff without the step through
        // quint8.
        line += QString::asprintf("0x%2.2x", uint(quint8(data.at(i))));
        if (i % 16 == 15) {
            line += QLatin1Char(',');
            qCInfo(eas) << line;
            line.clear();
        } else {
            line += QLatin1String(", ");
        }
    }
    // Logs the last, shorter line; empty data logs nothing.
    if (!line.isEmpty())
        qCInfo(eas) << line;
}

bool DebugTools::logsContent()
{
    return gLogContent;
}

QString DebugTools::contentSize(qint64 bytes)
{
    return QStringLiteral("(%1 bytes)").arg(bytes);
}

QString DebugTools::content(const QString &text)
{
    // The size counts UTF-8 bytes, not characters, so "Grüße" becomes "(7 bytes)". Empty text is
    // returned as it is and so stays distinct from withheld content.
    return gLogContent || text.isEmpty() ? text : contentSize(text.toUtf8().size());
}
