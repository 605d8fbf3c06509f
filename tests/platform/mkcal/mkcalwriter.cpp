// Writes to the calendar file named by TESSARIL_MKCAL_DB, as another
// application would: "add <notebook> <uid> <summary> [count]" stores count
// events (uid, uid-1, ...) one save each; "edit <uid> <summary>" changes one.
#include <extendedcalendar.h>
#include <extendedstorage.h>

#include <KCalendarCore/Event>

#include <QCoreApplication>
#include <QTimeZone>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    // Both commands need three words: edit uses exactly three, while add with only three falls
    // through to the final return 2.
    if (args.size() < 3)
        return 2;
    mKCal::ExtendedCalendar::Ptr calendar(new mKCal::ExtendedCalendar(QTimeZone::utc()));
    mKCal::ExtendedStorage::Ptr storage = mKCal::ExtendedCalendar::defaultStorage(calendar);
    if (!storage->open())
        return 3;
    if (args.at(0) == QLatin1String("add") && args.size() >= 4) {
        // A count that is not a number becomes 0 in toInt, so nothing is stored and the exit code
        // is still 0.
        const int count = args.size() > 4 ? args.at(4).toInt() : 1;
        for (int i = 0; i < count; ++i) {
            KCalendarCore::Event::Ptr event(new KCalendarCore::Event);
            // With uid theirs and a count of 3 the events are theirs-0, theirs-1 and theirs-2.
            event->setUid(count == 1 ? args.at(2) : args.at(2) + QLatin1Char('-') + QString::number(i));
            event->setSummary(args.at(3));
            event->setDtStart(QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC));
            event->setDtEnd(QDateTime(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC));
            // Saving inside the loop makes each event a write of its own, so another process can
            // write in between.
            if (!calendar->addEvent(event, args.at(1)) || !storage->save())
                return 4;
        }
        return 0;
    }
    if (args.at(0) == QLatin1String("edit")) {
        storage->load(args.at(1));
        const KCalendarCore::Event::Ptr event = calendar->event(args.at(1));
        // An unknown uid shows here as a null event.
        if (!event)
            return 5;
        event->setSummary(args.at(2));
        return storage->save() ? 0 : 6;
    }
    return 2;
}
