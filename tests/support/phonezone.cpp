/*
 * Sets TZ for the object's lifetime, then restores or unsets it, calling tzset() each time.
 */
#include "phonezone.h"

#include <QtGlobal>

#include <ctime>

PhoneZone::PhoneZone(const QByteArray &zone)
    : mBefore(qgetenv("TZ"))
{
    qputenv("TZ", zone);
    tzset();
}

PhoneZone::~PhoneZone()
{
    if (mBefore.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", mBefore);
    tzset();
}
