#ifndef PHONEZONE_H
#define PHONEZONE_H

#include <QByteArray>

// The phone's time zone for a test's scope: the process's zone becomes the
// given one, and the one before comes back at the end of the scope.
class PhoneZone
{
public:
    explicit PhoneZone(const QByteArray &zone);
    ~PhoneZone();

private:
    QByteArray mBefore;
};

#endif // PHONEZONE_H
