#ifndef QMAILTIMESTAMP_H
#define QMAILTIMESTAMP_H

#include <QDateTime>
#include <QString>

// A moment with the UTC offset it was given in, as mail headers carry it.
class QMailTimeStamp
{
public:
    QMailTimeStamp() = default;
    explicit QMailTimeStamp(const QDateTime &dateTime);
    // An RFC 2822 date ("Tue, 1 Dec 2026 10:00:00 +0100"); anything else
    // gives a null time stamp.
    explicit QMailTimeStamp(const QString &rfc2822Text);

    static QMailTimeStamp currentDateTime();

    bool isNull() const { return !mDateTime.isValid(); }
    bool isValid() const { return mDateTime.isValid(); }
    QDateTime toUTC() const { return mDateTime.toUTC(); }
    QDateTime toLocalTime() const { return mDateTime.toLocalTime(); }
    // The moment in the offset it was given in.
    QDateTime dateTime() const { return mDateTime; }
    // RFC 2822 text; "" when null.
    QString toString() const;

    bool operator==(const QMailTimeStamp &other) const { return toUTC() == other.toUTC(); }
    bool operator!=(const QMailTimeStamp &other) const { return !(*this == other); }

private:
    QDateTime mDateTime;
};

#endif // QMAILTIMESTAMP_H
