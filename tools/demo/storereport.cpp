/*
 * Reads the mail, calendar and contact stores one after the other and writes a short text summary
 * of each to the stream passed in. The parts share nothing but the account id, and each finds its
 * data by it in another form: as a mail store key, as the notebook's account string, and as a
 * number in the collection's metadata. Nothing is written to the stores. A calendar storage that
 * cannot be opened costs only its own part, and the contacts still follow.
 */
#include "storereport.h"

#include "contactstorageimpl.h"
#include "extendedcalendar.h"
#include "extendedstorage.h"

#include <KCalendarCore/Recurrence>
#include <QContactCollectionFilter>
#include <QContactEmailAddress>
#include <QContactManager>
#include <QContactName>
#include <QTextStream>
#include <algorithm>
#include <qmailstore.h>

QTCONTACTS_USE_NAMESPACE
using namespace mKCal;

namespace {
// Enough to see real data crossed over; the rest is counted.
const int kNewestMails = 3;
// The limit holds for each calendar, not for the account as a whole.
const int kNextEvents = 5;
const int kContactNames = 5;

QString when(const QDateTime &time, bool allDay)
{
    // An all-day date is printed as it stands, since a conversion could move it to another day:
    // midnight UTC is 19:00 of the day before at UTC-5.
    return allDay ? time.date().toString(QStringLiteral("ddd d MMM yyyy")) + QStringLiteral("       ")
                  : time.toLocalTime().toString(QStringLiteral("ddd d MMM yyyy HH:mm"));
}

QString nameOf(const QContact &contact)
{
    const QContactName name = contact.detail<QContactName>();
    // Missing parts leave extra blanks, which simplified() removes: "", "Ann", "", "Lee" joins to
    // " Ann  Lee" and becomes "Ann Lee". A contact without any of the four parts goes by its
    // e-mail address.
    const QString full = QStringList({name.prefix(), name.firstName(), name.middleName(), name.lastName()})
                                 .join(QLatin1Char(' ')).simplified();
    return full.isEmpty() ? contact.detail<QContactEmailAddress>().emailAddress() : full;
}
} // namespace

StoreReport::StoreReport(quint64 accountId)
    : mAccountId(accountId)
{
}

void StoreReport::print(QTextStream &out) const
{
    printMails(out);
    printEvents(out);
    printContacts(out);
}

// Each folder with its count, and the newest mails of those that hold any.
void StoreReport::printMails(QTextStream &out) const
{
    QMailStore *store = QMailStore::instance();
    const QMailAccountId account(mAccountId);
    const QMailFolderIdList folders = store->queryFolders(QMailFolderKey::parentAccountId(account),
                                                          QMailFolderSortKey::path());
    out << "Mail: " << store->countMessages(QMailMessageKey::parentAccountId(account)) << " in " << folders.size()
        << " folders" << Qt::endl;
    for (const QMailFolderId &folderId : folders) {
        const QMailMessageKey inFolder = QMailMessageKey::parentAccountId(account)
                                         & QMailMessageKey::parentFolderId(folderId);
        out << "  " << store->folder(folderId).displayName() << ": " << store->countMessages(inFolder) << Qt::endl;
        // The store sorts and cuts the list, so metadata is loaded for at most kNewestMails
        // messages however large the folder is.
        const QMailMessageIdList newest = store->queryMessages(
                inFolder, QMailMessageSortKey::timeStamp(Qt::DescendingOrder), kNewestMails);
        for (const QMailMessageId &id : newest) {
            const QMailMessageMetaData mail = store->messageMetaData(id);
            out << "    " << when(mail.date().toLocalTime(), false) << "  " << mail.from().toString() << "  "
                << mail.subject() << Qt::endl;
        }
    }
}

// The events to come first, in the order they come; a series by its next
// occurrence.
void StoreReport::printEvents(QTextStream &out) const
{
    ExtendedCalendar::Ptr calendar(new ExtendedCalendar(QTimeZone::systemTimeZone()));
    QSharedPointer<ExtendedStorage> storage = ExtendedCalendar::defaultStorage(calendar);
    if (!storage->open()) {
        out << "Calendar: the calendar storage cannot be opened" << Qt::endl;
        return;
    }
    const QDateTime now = QDateTime::currentDateTime();
    for (const Notebook::Ptr &notebook : storage->notebooks()) {
        // The notebook keeps its account as text, so the number is compared in that form.
        if (notebook->account() != QString::number(mAccountId))
            continue;
        // One calendar object serves all notebooks. Emptying it first keeps the events of the
        // notebook before out of this one's count and list.
        calendar->close();
        storage->loadNotebookIncidences(notebook->uid());
        QList<QPair<QDateTime, KCalendarCore::Event::Ptr>> coming;
        const KCalendarCore::Event::List events = calendar->events();
        for (const KCalendarCore::Event::Ptr &event : events) {
            QDateTime start = event->dtStart();
            // A series keeps the start of its first occurrence, so one begun in the past is moved
            // on: weekly from 1 March, seen on 10 March, it counts for 15 March. A series that has
            // ended gives an invalid time and is dropped by the next check, as are single events
            // already begun.
            if (event->recurs() && start < now)
                start = event->recurrence()->getNextDateTime(now);
            if (start.isValid() && start >= now)
                coming.append({start, event});
        }
        // Only the starts are compared; events with the same start come in no fixed order.
        std::sort(coming.begin(), coming.end(),
                  [](const auto &a, const auto &b) { return a.first < b.first; });
        out << "Calendar " << notebook->name() << ": " << events.size() << " events, " << coming.size()
            << " to come" << Qt::endl;
        for (int i = 0; i < coming.size() && i < kNextEvents; ++i)
            out << "    " << when(coming.at(i).first, coming.at(i).second->allDay()) << "  "
                << coming.at(i).second->summary() << Qt::endl;
    }
}

void StoreReport::printContacts(QTextStream &out) const
{
    QContactManager manager(ContactStorageImpl::EngineName);
    for (const QContactCollection &collection : manager.collections()) {
        // A collection without this entry reads as 0 and so does not match a real account id.
        if (collection.extendedMetaData(QStringLiteral("AccountId")).toULongLong() != mAccountId)
            continue;
        QContactCollectionFilter filter;
        filter.setCollectionId(collection.id());
        const QList<QContact> contacts = manager.contacts(filter);
        QStringList names;
        for (const QContact &contact : contacts)
            names.append(nameOf(contact));
        // Sorted before the cut, so the names shown are the first of the alphabet, not the first
        // stored.
        names.sort(Qt::CaseInsensitive);
        // Seven names print five and the ellipsis; exactly five print without it.
        const QString more = names.size() > kContactNames ? QStringLiteral(", …") : QString();
        out << "Contacts " << collection.metaData(QContactCollection::KeyName).toString() << ": " << contacts.size()
            << Qt::endl;
        if (!names.isEmpty())
            out << "    " << names.mid(0, kContactNames).join(QStringLiteral(", ")) << more << Qt::endl;
    }
}
