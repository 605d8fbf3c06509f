/*
 * Picks out of mail and calendar texts what a test compares: field names, event property names and
 * control characters. headFieldNames() and rawControls() scan the text themselves, while
 * eventPropertyNames() has libical parse it. controlValues() makes inputs whose control characters
 * rawControls() reports.
 */
#include "mailtexts.h"

#include <libical/ical.h>

QList<QByteArray> MailTexts::headFieldNames(const QByteArray &mime)
{
    QList<QByteArray> names;
    for (const QByteArray &line : mime.split('\n')) {
        const QByteArray text = line.endsWith('\r') ? line.chopped(1) : line;
        // The first empty line ends the head; the body below it may hold lines that look like
        // fields.
        if (text.isEmpty())
            break;
        if (!text.startsWith(' ') && !text.startsWith('\t'))
            names.append(text.left(text.indexOf(':')));
    }
    return names;
}

QList<QStringList> MailTexts::eventPropertyNames(const QString &iCalendar)
{
    QList<QStringList> events;
    icalcomponent *calendar = icalparser_parse_string(iCalendar.toUtf8().constData());
    // A text that does not parse gives an empty list, as one without events does.
    if (!calendar)
        return events;
    for (icalcomponent *event = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT); event;
         event = icalcomponent_get_next_component(calendar, ICAL_VEVENT_COMPONENT)) {
        QStringList names;
        for (icalproperty *p = icalcomponent_get_first_property(event, ICAL_ANY_PROPERTY); p;
             p = icalcomponent_get_next_property(event, ICAL_ANY_PROPERTY))
            names.append(QString::fromUtf8(icalproperty_get_property_name(p)));
        // Sorted, so that a comparison does not depend on the order in the text.
        names.sort();
        events.append(names);
    }
    icalcomponent_free(calendar);
    return events;
}

QStringList MailTexts::rawControls(const QString &text)
{
    QStringList found;
    for (int i = 0; i < text.size(); ++i) {
        const ushort c = text.at(i).unicode();
        if ((c < 0x20 && c != '\r' && c != '\n' && c != '\t') || (c >= 0x7f && c <= 0x9f))
            found.append(QStringLiteral("U+%1 at %2").arg(c, 4, 16, QLatin1Char('0')).arg(i));
    }
    return found;
}

QList<QPair<QByteArray, QString>> MailTexts::controlValues()
{
    QList<QPair<QByteArray, QString>> values;
    for (ushort c = 0x01; c <= 0x9f; ++c) {
        // Leaves the same set as rawControls() finds, less NUL, as the loop starts at 0x01.
        if (c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c < 0x7f))
            continue;
        values.append({QStringLiteral("u%1").arg(c, 4, 16, QLatin1Char('0')).toLatin1(),
                       QStringLiteral("Plan") + QChar(c) + QStringLiteral("ning")});
    }
    return values;
}
