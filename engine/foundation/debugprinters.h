#ifndef DEBUGPRINTERS_H
#define DEBUGPRINTERS_H

#include "eas.h"
#include "eastimezone.h"

#include <QDebug>

// Log forms of protocol values: enumerations as Scope::Key, records as
// Name{label:value,...}.
QDebug operator<<(QDebug debug, const MSSystemTime &time);
QDebug operator<<(QDebug debug, const MSTimeZoneInformation &info);

#endif // DEBUGPRINTERS_H
