#ifndef EASCALENDARITEMCOMMON_H
#define EASCALENDARITEMCOMMON_H

// Calendar values shared by events and their exceptions. Each holds the
// protocol's number unchanged; -1 means the element was absent.
namespace EasCalendarItemCommon {

enum AllDayEvent : int {
    AllDayEventUnset = -1,
    NotAllDayEvent = 0,
    IsAllDayEvent = 1,
};

enum BusyStatus : int {
    BusyStatusUnset = -1,
    BusyStatusFree = 0,
    BusyStatusTentative = 1,
    BusyStatusBusy = 2,
    BusyStatusOutOfOffice = 3,
};

enum Sensitivity : int {
    SensitivityUnset = -1,
    SensitivityNormal = 0,
    SensitivityPersonal = 1,
    SensitivityPrivate = 2,
    SensitivityConfidential = 3,
};

// Servers may also send 9, 11, 13 and 15, meaning the same as 1, 3, 5 and 7.
enum MeetingStatus : int {
    MeetingStatusUnset = -1,
    MeetingStatusAppointment = 0,
    MeetingStatusOrganized = 1,
    MeetingStatusReceived = 3,
    MeetingStatusCanceledByOrganizer = 5,
    MeetingStatusCanceledReceived = 7,
};

enum ResponseType : int {
    ResponseTypeUnset = -1,
    ResponseTypeNone = 0,
    ResponseTypeOrganizer = 1,
    ResponseTypeTentative = 2,
    ResponseTypeAccepted = 3,
    ResponseTypeDeclined = 4,
    ResponseTypeNotResponded = 5,
};

} // namespace EasCalendarItemCommon

#endif // EASCALENDARITEMCOMMON_H
