#ifndef DEBUGTOOLS_H
#define DEBUGTOOLS_H

#include <QByteArray>
#include <QDebug>
#include <QLoggingCategory>

const QLoggingCategory &eas();
const QLoggingCategory &easWbxml();
const QLoggingCategory &easNetwork();

// The filter that was in place before the engine's own; it decides every
// category that is not one of the engine's three.
extern QLoggingCategory::CategoryFilter defaultEasCategoryFilter;

void easCategoryFilter(QLoggingCategory *category);

class DebugTools
{
public:
    // The level names its lowest enabled message type; None is kept as QtFatalMsg.
    enum Level { Debug = QtDebugMsg, Info = QtInfoMsg, Warning = QtWarningMsg,
                 Critical = QtCriticalMsg, None = QtFatalMsg };

    // Reads the levels from the settings file and (re)installs the filter.
    static void init();

    static Level parseLogLevel(const QString &text);
    static void setCategoryLevel(QLoggingCategory *category, Level level);

    // Logs bytes as a hex dump, 16 a line, on eas at info level.
    static void dumpHexData(const QByteArray &data);

    // Whether traces show what people wrote: bodies, notes, attachment and
    // MIME data and raw reply bytes. Off unless "Tessaril.logcontent" asks
    // for it: a log is what users attach to their bug reports.
    static bool logsContent();
    // What stands in a trace for content of this many bytes.
    static QString contentSize(qint64 bytes);
    // The text itself while content is logged, else its size.
    static QString content(const QString &text);
};

#endif // DEBUGTOOLS_H
