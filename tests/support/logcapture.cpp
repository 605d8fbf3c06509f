#include "logcapture.h"

#include <QLoggingCategory>

namespace {
QList<LogCapture::Message> gMessages;
QtMessageHandler gPrevious = nullptr;

void capture(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    gMessages.append({type, QByteArray(context.category), text});
    if (type != QtDebugMsg && type != QtInfoMsg && gPrevious)
        gPrevious(type, context, text);
}
} // namespace

LogCapture::LogCapture()
{
    gMessages.clear();
    gPrevious = qInstallMessageHandler(capture);
    QLoggingCategory::setFilterRules(QStringLiteral("Tessaril.*=true\ndefault=true"));
}

LogCapture::~LogCapture()
{
    QLoggingCategory::setFilterRules(QString());
    qInstallMessageHandler(gPrevious);
    gPrevious = nullptr;
    gMessages.clear();
}

QList<LogCapture::Message> LogCapture::messages() const
{
    return gMessages;
}

QList<LogCapture::Message> LogCapture::containing(const QString &text) const
{
    QList<Message> found;
    for (const Message &message : gMessages) {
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
    gMessages.clear();
}
