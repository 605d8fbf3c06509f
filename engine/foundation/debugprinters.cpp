/*
 * Writes protocol enumerations and time zone records to the log in readable form. The enumeration
 * operators all go through one template, which looks the name up in Qt's meta-object data and
 * calls a fallback for a number without a name. Each printer turns automatic spaces off for its
 * own text and then restores what the caller had.
 */
#include "debugprinters.h"

#include <QMetaEnum>

namespace {

using Fallback = void (*)(QDebug &debug, int value);

void printNumber(QDebug &debug, int value)
{
    debug << value;
}

// For the specific status types: a number they do not name is tried as a common status.
void printCommonStatus(QDebug &debug, int value)
{
    debug << Eas::CommonStatus(value);
}

// Writes Scope::Key, or Scope::Enumeration(value) for a value without a name.
template<typename Enumeration>
QDebug printEnumeration(QDebug debug, Enumeration value, Fallback fallback = printNumber)
{
    // Copies of a QDebug share one stream with its spacing flag, so the flag must be put back
    // below, or the rest of the caller's line would run together.
    const bool spaces = debug.autoInsertSpaces();
    debug.setAutoInsertSpaces(false);
    const QMetaEnum metaEnum = QMetaEnum::fromType<Enumeration>();
    // Null when no key has this value.
    const char *key = metaEnum.valueToKey(value);
    debug << metaEnum.scope() << "::";
    if (key) {
        debug << key;
    } else {
        debug << metaEnum.enumName() << "(";
        // A nested call finds the spacing off and leaves it off, so the bracket follows directly.
        // A number that neither SyncStatus nor CommonStatus names prints as
        // SyncStatus(Scope::CommonStatus(number)) after its own scope.
        fallback(debug, value);
        debug << ")";
    }
    debug.setAutoInsertSpaces(spaces);
    // Adds a space only if the caller's restored flag asks for one.
    return debug.maybeSpace();
}

} // namespace

QDebug operator<<(QDebug debug, Eas::CommonStatus status)
{
    // Keeps the plain number as its fallback: with printCommonStatus an unnamed value would come
    // back to this operator without end.
    return printEnumeration(debug, status);
}

QDebug operator<<(QDebug debug, Eas::SyncStatus status)
{
    return printEnumeration(debug, status, printCommonStatus);
}

QDebug operator<<(QDebug debug, Eas::MeetingResponseStatus status)
{
    return printEnumeration(debug, status, printCommonStatus);
}

QDebug operator<<(QDebug debug, Eas::MoveItemsStatus status)
{
    return printEnumeration(debug, status, printCommonStatus);
}

QDebug operator<<(QDebug debug, Eas::FolderSyncStatus status)
{
    return printEnumeration(debug, status, printCommonStatus);
}

QDebug operator<<(QDebug debug, Eas::ItemOperationsStatus status)
{
    return printEnumeration(debug, status, printCommonStatus);
}

QDebug operator<<(QDebug debug, Eas::ProvisionStatus status)
{
    return printEnumeration(debug, status, printCommonStatus);
}

QDebug operator<<(QDebug debug, Eas::SettingsStatus status)
{
    return printEnumeration(debug, status, printCommonStatus);
}

QDebug operator<<(QDebug debug, Eas::SearchStatus status)
{
    return printEnumeration(debug, status, printCommonStatus);
}

QDebug operator<<(QDebug debug, const MSSystemTime &time)
{
    const bool spaces = debug.autoInsertSpaces();
    // Numbers are not padded, so 5 March 2024 starts as 2024-3-5.
    debug.nospace() << "MSSystemTime{" << time.year << "-" << time.month << "-" << time.day
                    << ", weekDay(" << time.dayOfWeek << "), " << time.hour << ":" << time.minute
                    << ":" << time.second << "." << time.milliseconds << "}";
    debug.setAutoInsertSpaces(spaces);
    return debug;
}

QDebug operator<<(QDebug debug, const MSTimeZoneInformation &info)
{
    const bool spaces = debug.autoInsertSpaces();
    // stdDate and dltTime go through the operator above, which restores the spacing it found, here
    // off.
    debug.nospace() << "MSTimeZoneInformation{bias:" << info.bias << ",stdName:" << info.stdName
                    << ",stdDate:" << info.stdDate << ",stdBias:" << info.stdBias
                    << ",dltName:" << info.dltName << ",dltTime:" << info.dltTime
                    << ",dltBias:" << info.dltBias << "}";
    debug.setAutoInsertSpaces(spaces);
    return debug;
}
