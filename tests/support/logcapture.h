#ifndef LOGCAPTURE_H
#define LOGCAPTURE_H

#include <QByteArray>
#include <QList>
#include <QString>

// Turns on every level of the engine's categories and of the default one, and
// records every message while it lives. Debug and info messages are kept from
// the test's output; warnings and worse still reach it (and
// QTest::ignoreMessage). One at a time.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();

    struct Message
    {
        QtMsgType type;
        QByteArray category;
        QString text;
    };

    QList<Message> messages() const;
    // The messages that contain the text, whatever their level.
    QList<Message> containing(const QString &text) const;
    bool contains(const QString &text) const;
    void clear();
};

#endif // LOGCAPTURE_H
