#ifndef CALENDAREVENTPROPERTIES_H
#define CALENDAREVENTPROPERTIES_H

#include <KCalendarCore/Incidence>

#include <QByteArray>
#include <QString>

// The iCalendar X- properties the calendar store keeps on events for values
// the calendar model has no place for.
namespace CalendarEventProperties {

// A null value removes the property.
void set(const KCalendarCore::Incidence::Ptr &incidence, const QByteArray &name, const QString &value);
void set(const KCalendarCore::Incidence::Ptr &incidence, const QLatin1String &name, const QString &value);
// A number, removed when it is -1.
void setNumber(const KCalendarCore::Incidence::Ptr &incidence, const QLatin1String &name, int value);
QString text(const KCalendarCore::Incidence::Ptr &incidence, const QLatin1String &name);
// The property as a decimal number; -1 when absent or not a number.
int number(const KCalendarCore::Incidence::Ptr &incidence, const QLatin1String &name);

} // namespace CalendarEventProperties

#endif // CALENDAREVENTPROPERTIES_H
