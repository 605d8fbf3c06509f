#include "mailtexts.h"

#include <libical/ical.h>

QList<QByteArray> MailTexts::headFieldNames(const QByteArray &mime)
{
    QList<QByteArray> names;
    for (const QByteArray &line : mime.split('\n')) {
        const QByteArray text = line.endsWith('\r') ? line.chopped(1) : line;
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
    if (!calendar)
        return events;
    for (icalcomponent *event = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT); event;
         event = icalcomponent_get_next_component(calendar, ICAL_VEVENT_COMPONENT)) {
        QStringList names;
        for (icalproperty *p = icalcomponent_get_first_property(event, ICAL_ANY_PROPERTY); p;
             p = icalcomponent_get_next_property(event, ICAL_ANY_PROPERTY))
            names.append(QString::fromUtf8(icalproperty_get_property_name(p)));
        names.sort();
        events.append(names);
    }
    icalcomponent_free(calendar);
    return events;
}
