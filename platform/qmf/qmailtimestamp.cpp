/*
 * Turns RFC 2822 header dates into time stamps and back, keeping the UTC offset. Text that does
 * not parse leaves the stamp null.
 */
#include "qmailtimestamp.h"

#include <KMime/HeaderParsing>

#include <QLocale>

QMailTimeStamp::QMailTimeStamp(const QDateTime &dateTime)
    : mDateTime(dateTime)
{
}

QMailTimeStamp::QMailTimeStamp(const QString &rfc2822Text)
{
    const QByteArray text = rfc2822Text.trimmed().toLatin1();
    const char *cursor = text.constData();
    QDateTime parsed;
    if (!text.isEmpty() && KMime::HeaderParsing::parseDateTime(cursor, text.constData() + text.size(), parsed))
        mDateTime = parsed;
}

QMailTimeStamp QMailTimeStamp::currentDateTime()
{
    return QMailTimeStamp(QDateTime::currentDateTime());
}

QString QMailTimeStamp::toString() const
{
    if (!mDateTime.isValid())
        return QString();
    const QDateTime time = mDateTime.timeSpec() == Qt::LocalTime ? mDateTime.toOffsetFromUtc(mDateTime.offsetFromUtc())
                                                                 : mDateTime;
    // Minutes from UTC. The sign is split off so that hours and minutes come from the absolute
    // value: -210 gives "-", 210 / 60 = 3 and 210 % 60 = 30, so "-0330".
    const int offset = time.offsetFromUtc() / 60;
    const QChar sign = offset < 0 ? QLatin1Char('-') : QLatin1Char('+');
    const QString zone = sign + QStringLiteral("%1%2").arg(qAbs(offset) / 60, 2, 10, QLatin1Char('0'))
                                    .arg(qAbs(offset) % 60, 2, 10, QLatin1Char('0'));
    // The C locale keeps day and month names English, whatever the user's language.
    return QLocale::c().toString(time, QStringLiteral("ddd, d MMM yyyy hh:mm:ss ")) + zone;
}
