/*
 * Declares the stream operators that make item values and time zone records readable in qDebug()
 * output. Each takes the stream by value and returns it, so calls can be chained.
 */
#ifndef DEBUGPRINTERS_H
#define DEBUGPRINTERS_H

#include "eas.h"
#include "easattendeecontainer.h"
#include "easbodycontainer.h"
#include "eascalendaritem.h"
#include "easitemscommon.h"
#include "eastimezone.h"

#include <QDebug>

// Log forms of protocol values: enumerations as Scope::Key, records as
// Name{label:value,...}.
QDebug operator<<(QDebug debug, EasItemsCommon::TBoolean value);
QDebug operator<<(QDebug debug, EasItemsCommon::NativeBodyType value);
QDebug operator<<(QDebug debug, EasItemsCommon::UserResponseType value);
QDebug operator<<(QDebug debug, EasAttendeeContainer::AttendeeType value);
QDebug operator<<(QDebug debug, EasAttendeeContainer::AttendeeStatus value);

// Includes the body's data and preview, so a log line can grow with the content.
QDebug operator<<(QDebug debug, const EasBodyContainer &body);
QDebug operator<<(QDebug debug, const EasAttendeeContainer &attendee);
// Leaves automatic blanks off.
QDebug operator<<(QDebug debug, const EasCalendarItem &item);
QDebug operator<<(QDebug debug, const MSSystemTime &time);
// Nests the MSSystemTime form for both changeover dates.
QDebug operator<<(QDebug debug, const MSTimeZoneInformation &info);

#endif // DEBUGPRINTERS_H
