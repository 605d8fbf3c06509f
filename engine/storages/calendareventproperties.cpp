/*
 * Reads and writes custom properties on calendar incidences, with -1 standing for an absent
 * number; the QLatin1String forms pass their name on as a byte array.
 */
#include "calendareventproperties.h"

namespace CalendarEventProperties {

void set(const KCalendarCore::Incidence::Ptr &incidence, const QByteArray &name, const QString &value)
{
    // The test is for null, not for empty: an empty but non-null string takes the other branch and
    // is set.
    if (value.isNull())
        incidence->removeNonKDECustomProperty(name);
    else
        incidence->setNonKDECustomProperty(name, value, QString());
}

void set(const KCalendarCore::Incidence::Ptr &incidence, const QLatin1String &name, const QString &value)
{
    set(incidence, QByteArray(name.data(), name.size()), value);
}

void setNumber(const KCalendarCore::Incidence::Ptr &incidence, const QLatin1String &name, int value)
{
    set(incidence, name, value == -1 ? QString() : QString::number(value));
}

QString text(const KCalendarCore::Incidence::Ptr &incidence, const QLatin1String &name)
{
    return incidence->nonKDECustomProperty(QByteArray(name.data(), name.size()));
}

int number(const KCalendarCore::Incidence::Ptr &incidence, const QLatin1String &name)
{
    // An absent property gives empty text, which toInt refuses just as it refuses "12a", so both
    // end as -1.
    bool ok = false;
    const int value = text(incidence, name).toInt(&ok);
    return ok ? value : -1;
}

} // namespace CalendarEventProperties
