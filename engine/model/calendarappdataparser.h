#ifndef CALENDARAPPDATAPARSER_H
#define CALENDARAPPDATAPARSER_H

#include "appdataparserbase.h"
#include "eascalendaritem.h"

#include <QList>
#include <QStringList>

// Reads one calendar event of a reply into an EasCalendarItem with its
// recurrence, attendees, categories, body and exceptions. Between the start
// and end of Exceptions the values that an event and an exception share go
// to the exception being read.
template<typename Parser>
class AppDataTables;

class CalendarAppDataParser : public AppDataParserBase
{
    Q_OBJECT

public:
    explicit CalendarAppDataParser(QObject *parent = nullptr);
    ~CalendarAppDataParser() override;

    // The item being filled; the owner copies it once the container has ended.
    const EasCalendarItem &calendarItem() const { return mCalendarItem; }
    // Hands the finished item over; reset() follows before the next one.
    EasCalendarItem takeItem() { return std::move(mCalendarItem); }
    // A body that the owner collected before it knew the item was an event.
    void setBodyContainer(const EasBodyContainer &body);
    void reset();

    void onStartElement(unsigned int codePage, unsigned int token) override;
    void onEndElement(unsigned int codePage, unsigned int token) override;
    void onContent(unsigned int codePage, unsigned int token, const QString &text,
                   const QByteArray &data) override;

private:
    enum Section { EventSection = 0, ExceptionsSection = 1 };

    static const AppDataTables<CalendarAppDataParser> &tables();

    // Calls the setter on the exception inside Exceptions, else on the event.
    template<typename Setter>
    void setOnEventOrException(Setter setter)
    {
        if (mSection == ExceptionsSection)
            setter(mException);
        else
            setter(mCalendarItem);
    }

    int mSection = EventSection;
    EasCalendarItem mCalendarItem;
    EasRecurrenceContainer mRecurrence;
    EasExceptionContainer mException;
    QList<EasExceptionContainer> mExceptions;
    EasAttendeeContainer mAttendee;
    QList<EasAttendeeContainer> mAttendees;
    QStringList mCategories;
};

#endif // CALENDARAPPDATAPARSER_H
