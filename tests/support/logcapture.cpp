/*
 * Replaces Qt's process-wide message handler while a LogCapture lives and keeps the messages in
 * one global list. The object itself holds no state: list, previous handler and lock are shared,
 * so a second live instance would clear the first one's messages and take capture() for the
 * previous handler.
 */
#include "logcapture.h"

#include <QLoggingCategory>
#include <QMutexLocker>
#include <QRecursiveMutex>

namespace {
QList<LogCapture::Message> gMessages;
QtMessageHandler gPrevious = nullptr;
// Threads of the code under test log too; the test's own handler is passed
// one message at a time as well. Recursive: that handler may log.
QRecursiveMutex gLock;

void capture(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    QMutexLocker locker(&gLock);
    // The category is copied, since the context's pointer need not outlive this call.
    gMessages.append({type, QByteArray(context.category), text});
    if (type != QtDebugMsg && type != QtInfoMsg && gPrevious)
        gPrevious(type, context, text);
}
} // namespace

LogCapture::LogCapture()
{
    QMutexLocker locker(&gLock);
    gMessages.clear();
    // Installed under the lock, so a thread that logs at once waits in capture() until gPrevious
    // is set.
    gPrevious = qInstallMessageHandler(capture);
    QLoggingCategory::setFilterRules(QStringLiteral("Tessaril.*=true\ndefault=true"));
}

LogCapture::~LogCapture()
{
    QLoggingCategory::setFilterRules(QString());
    QMutexLocker locker(&gLock);
    qInstallMessageHandler(gPrevious);
    gPrevious = nullptr;
    gMessages.clear();
}

QList<LogCapture::Message> LogCapture::messages() const
{
    QMutexLocker locker(&gLock);
    return gMessages;
}

QList<LogCapture::Message> LogCapture::containing(const QString &text) const
{
    QList<Message> found;
    // Searches a copy, so the lock is not held during the search.
    for (const Message &message : messages()) {
        if (message.text.contains(text))
            found.append(message);
    }
    return found;
}

bool LogCapture::contains(const QString &text) const
{
    return !containing(text).isEmpty();
}

void LogCapture::clear()
{
    QMutexLocker locker(&gLock);
    gMessages.clear();
}
