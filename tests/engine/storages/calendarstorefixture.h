#ifndef CALENDARSTOREFIXTURE_H
#define CALENDARSTOREFIXTURE_H

#include "calendarstorageimpl.h"
#include "enginefixture.h"

#include <QScopedPointer>
#include <QTimeZone>

class EasAccount;

// The calendar store of an enabled account, with one calendar folder added as
// the folder-sync request adds it, over a calendar file of the test's own
// home, and the bookkeeping of the synchronisation request around it. Make
// one per test function.
class CalendarStoreFixture
{
public:
    static const QString kFolderId;

    CalendarStoreFixture();
    ~CalendarStoreFixture();

    // False when the account or the store could not be made.
    bool start();

    EngineFixture &engine() { return *mEngine; }
    EasAccount *account() const { return mAccount; }
    quint64 accountId() const;
    CalendarStorageImpl *store() const;
    // The notebook of the calendar folder.
    QString notebookUid() const;
    // Stops the daemon and starts it again, running whileStopped between;
    // the account and its store are then the new ones. False on failure.
    bool restart(const std::function<void()> &whileStopped = {});
    // Adds another calendar folder of the account as the folder-sync
    // request does; its notebook, empty on failure.
    QString addFolder(const QString &serverId, const QString &name);

    // The added calendar items of a Sync reply fixture, in the folder.
    static QList<EasCalendarItem> serverAdds(const QString &fixture);
    // The server's series in the zone, in the folder, as the server writes
    // its times and zone: a weekly "Standup" at 07:00 on four Mondays from
    // 1 June 2026, or an all-day "Conference" of five days from 10 June.
    static EasCalendarItem zonedSeries(const QString &serverId, bool allDay, const QTimeZone &zone);

    // Stores server changes and records their mappings and stamps as the
    // synchronisation request does; the window is of folderId when given,
    // else of its items' folder (the fixture's for removals alone).
    bool applyServerChanges(QList<EasCalendarItem> added, QList<EasCalendarItem> changed = {},
                            const QStringList &deleted = {},
                            EasItemsCommon::ServerAdds adds = EasItemsCommon::PlainAdds,
                            const QString &folderId = QString());
    struct LocalChanges
    {
        bool queried = false;
        QList<EasCalendarItem> added;
        QList<EasCalendarItem> changed;
        QStringList deleted;
        long long queryTime = 0;
    };
    // The folder's local changes since its sync time, as the request queries
    // them before a Sync.
    LocalChanges localChanges(const QString &folderId = kFolderId);
    // The server accepted the uploaded changes: new items get server ids, the
    // mappings and stamps are recorded and the sync time advances.
    bool acceptUpload(LocalChanges changes, const QString &folderId = kFolderId);

private:
    QScopedPointer<EngineFixture> mEngine;
    EasAccount *mAccount = nullptr;
    QSharedPointer<CalendarStorage> mStore;
    int mNextServerId = 1;
};

// A calendar and its storage over the user's calendar file, as another
// application (the calendar app) has them.
struct CalendarClient
{
    CalendarClient();
    mKCal::ExtendedCalendar::Ptr calendar;
    mKCal::ExtendedStorage::Ptr storage;
};

#endif // CALENDARSTOREFIXTURE_H
