/*
 * Holds one attendee's address, name, answer and role as a plain value. The two enumerations are
 * registered with Qt's meta-object system, so that code such as the debug printers can turn them
 * into names.
 */
#ifndef EASATTENDEECONTAINER_H
#define EASATTENDEECONTAINER_H

#include <QObject>
#include <QString>

// One attendee of an event or of an exception.
class EasAttendeeContainer
{
    // Q_ENUM needs this in a class that isn't a QObject.
    Q_GADGET
public:
    enum AttendeeStatus : int {
        // -1 rather than 0, because 0 is itself a status: the response is unknown.
        AttendeeStatusUnSet = -1,
        UnknownResponseAttendeeStatus = 0,
        TentativeAttendeeStatus = 2,
        AcceptAttendeeStatus = 3,
        DeclineAttendeeStatus = 4,
        NotRespondedAttendeeStatus = 5,
    };
    Q_ENUM(AttendeeStatus)

    enum AttendeeType : int {
        // Tells a missing type from the real ones, which start at 1.
        AttendeeTypeUnSet = -1,
        RequiredAttendeeType = 1,
        OptionalAttendeeType = 2,
        ResourceAttendeeType = 3,
    };
    Q_ENUM(AttendeeType)

    QString email() const { return mEmail; }
    void setEmail(const QString &email) { mEmail = email; }
    QString name() const { return mName; }
    void setName(const QString &name) { mName = name; }
    AttendeeStatus attendeeStatus() const { return mAttendeeStatus; }
    void setAttendeeStatus(AttendeeStatus status) { mAttendeeStatus = status; }
    AttendeeType attendeeType() const { return mAttendeeType; }
    void setAttendeeType(AttendeeType type) { mAttendeeType = type; }

    void clear();

    bool operator==(const EasAttendeeContainer &other) const;

private:
    QString mEmail;
    QString mName;
    AttendeeStatus mAttendeeStatus = AttendeeStatusUnSet;
    AttendeeType mAttendeeType = AttendeeTypeUnSet;
};

#endif // EASATTENDEECONTAINER_H
