#include "storereport.h"

#include "contactstorageimpl.h"
#include "easdatabase.h"
#include "extendedcalendar.h"
#include "extendedstorage.h"

#include <QContactCollectionFilter>
#include <QContactName>
#include <QContactManager>
#include <QTextStream>
#include <qmailstore.h>

QTCONTACTS_USE_NAMESPACE
using namespace mKCal;

namespace {
// Names shown of each kind; the rest are counted.
const int kShown = 5;
} // namespace

StoreReport::StoreReport(quint64 accountId)
    : mAccountId(accountId)
{
}

void StoreReport::print(QTextStream &out) const
{
    printFolders(out);
    printMails(out);
    printEvents(out);
    printContacts(out);
}

void StoreReport::printFolders(QTextStream &out) const
{
    EasDatabase *database = EasDatabase::instance();
    const QStringList serverIds = database->serverToLocalFolderIds(mAccountId).keys();
    out << "folders: " << serverIds.size() << Qt::endl;
    for (const QString &serverId : serverIds) {
        const EasFolderItem folder = database->folderItemByServerId(mAccountId, serverId);
        out << "  " << folder.displayName() << " (type " << int(folder.type()) << ")" << Qt::endl;
    }
}

void StoreReport::printMails(QTextStream &out) const
{
    QMailStore *store = QMailStore::instance();
    const QMailMessageIdList ids = store->queryMessages(QMailMessageKey::parentAccountId(QMailAccountId(mAccountId)));
    out << "mails: " << ids.size() << Qt::endl;
    for (int i = 0; i < ids.size() && i < kShown; ++i) {
        const QMailMessage message(ids.at(i));
        out << "  " << message.from().toString() << ": " << message.subject() << Qt::endl;
    }
}

void StoreReport::printEvents(QTextStream &out) const
{
    ExtendedCalendar::Ptr calendar(new ExtendedCalendar(QTimeZone::systemTimeZone()));
    QSharedPointer<ExtendedStorage> storage = ExtendedCalendar::defaultStorage(calendar);
    if (!storage->open()) {
        out << "events: the calendar storage cannot be opened" << Qt::endl;
        return;
    }
    for (const Notebook::Ptr &notebook : storage->notebooks()) {
        if (notebook->account() == QString::number(mAccountId))
            storage->loadNotebookIncidences(notebook->uid());
    }
    const KCalendarCore::Event::List events = calendar->events();
    out << "events: " << events.size() << Qt::endl;
    for (int i = 0; i < events.size() && i < kShown; ++i)
        out << "  " << events.at(i)->dtStart().toString(Qt::ISODate) << " " << events.at(i)->summary() << Qt::endl;
}

void StoreReport::printContacts(QTextStream &out) const
{
    QContactManager manager(ContactStorageImpl::EngineName);
    int count = 0;
    QStringList shown;
    for (const QContactCollection &collection : manager.collections()) {
        if (collection.extendedMetaData(QStringLiteral("AccountId")).toULongLong() != mAccountId)
            continue;
        QContactCollectionFilter filter;
        filter.setCollectionId(collection.id());
        const QList<QContact> contacts = manager.contacts(filter);
        count += contacts.size();
        for (const QContact &contact : contacts) {
            if (shown.size() < kShown) {
                const QContactName name = contact.detail<QContactName>();
                shown << QStringList({name.firstName(), name.lastName()}).join(QLatin1Char(' ')).trimmed();
            }
        }
    }
    out << "contacts: " << count << Qt::endl;
    for (const QString &label : shown)
        out << "  " << label << Qt::endl;
}
