#ifndef CALENDARSTORAGE_H
#define CALENDARSTORAGE_H

#include "eascalendaritem.h"
#include "easfolderitem.h"
#include "easitemscommon.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

class EasMeetingRequestContainer;

// The account's calendars in the platform's calendar storage: one notebook per
// calendar folder, events as the protocol's items both ways, and the iTIP texts
// of meeting mails. Lists passed by non-const reference are in-out: the store
// writes back what it assigned (local ids, time stamps).
class CalendarStorage : public QObject
{
    Q_OBJECT
public:
    explicit CalendarStorage(QObject *parent = nullptr) : QObject(parent) {}
    ~CalendarStorage() override = default;

    // Brings the notebooks in line with the account's calendar service; false
    // when the storage cannot be used.
    virtual bool init() = 0;
    virtual bool updateFolders(QList<EasFolderItem> &added, QList<EasFolderItem> &changed,
                               const QStringList &deleted) = 0;
    // A reply's folders stored over several updateFolders() calls: until
    // endFolderSteps() the store takes the folders' local ids from
    // folderIds, the server ids to local ids the caller keeps as the engine
    // database holds them, and reads the folders it holds itself once,
    // keeping them by what it writes. The account's requests run one at a
    // time: no other folder change comes between the calls.
    virtual void beginFolderSteps(const QMap<QString, QString> *folderIds) { Q_UNUSED(folderIds) }
    virtual void endFolderSteps(const QMap<QString, QString> *folderIds) { Q_UNUSED(folderIds) }
    // The window is of the folder collectionId: its server ids name items of
    // that folder only. staleIds receives the server ids whose mappings name
    // no event any more.
    // While a folder is taken again, the server's adds of events changed or
    // removed on the device are left out: those changes go up after.
    virtual bool updateItems(const QString &collectionId, QList<EasCalendarItem> &added,
                             QList<EasCalendarItem> &changed,
                             const QStringList &deleted, QStringList &staleIds,
                             EasItemsCommon::ServerAdds adds = EasItemsCommon::PlainAdds) = 0;
    // The notebook's local changes since the given time (seconds since the
    // epoch); queryTime receives what to pass as the next sync time.
    virtual bool queryLocalUpdates(const QString &collectionServerId, long long since, long long &queryTime,
                                   QList<EasCalendarItem> &added, QList<EasCalendarItem> &changed,
                                   QStringList &deletedIds) = 0;
    virtual bool syncTime(const QString &localFolderId, long long &time) = 0;
    virtual bool setSyncTime(const QString &localFolderId, long long time) = 0;
    // Removes the server's events of the folder. With kept, events changed or
    // removed on the device since the last synchronisation stay (their
    // server ids listed there), so that their changes go up after the folder
    // is taken again; before its listing (kept without listed) every mapped
    // event stays, so that the listing finds it under its local id. With
    // listed, the events of those server ids stay too.
    // False when the storage could not be read or written: then nothing may
    // count as dropped.
    virtual bool cleanUpFolder(const EasFolderItem &folder, QStringList *kept = nullptr,
                               const QSet<QString> *listed = nullptr) = 0;
    // The server ids of the folder's events, occurrences included, that
    // ended before time: a listing cut there leaves them out.
    virtual QStringList serverIdsEndedBefore(const QString &folderServerId, const QDateTime &time) = 0;
    // The uploads of the folder collectionId the server took; deletedIds
    // name its items only.
    virtual bool uploadedLocalChanges(const QString &collectionId, QList<EasCalendarItem> &added,
                                      QList<EasCalendarItem> &changed, QStringList &deletedIds) = 0;
    // The device's new events the server refused, each with the reason: they
    // stay on the device only, marked so with the reason, and go up again
    // once the user changes them. False when the storage could not be written.
    virtual bool keepOnDevice(const QList<EasCalendarItem> &items, const QStringList &reasons) = 0;
    // Events (local ids) the device changed and the server no longer has:
    // they become the device's own, so that once the caller has dropped
    // their mappings they go up as new events. False when the storage could
    // not be written; nothing then changed.
    virtual bool readdLocalItems(const QStringList &localIds) = 0;
    virtual QString formatTime(long long time) const = 0;
    // The server's name of the occurrence of a meeting text's series that
    // starts at instanceId (seconds since the epoch) as the device names it:
    // a timed occurrence its instant, an all-day one the midnight its day
    // begins at in the event's zone, as the server writes its start.
    virtual QString occurrenceName(const QString &meetingText, long long instanceId) const = 0;
    // The iTIP reply to a meeting request text; empty on failure. Given an
    // occurrence's start (seconds since the epoch; 0 answers the whole
    // meeting), the reply answers that occurrence alone: it names it by
    // RECURRENCE-ID and carries its own times, without the series' rule.
    // What the text leaves to the stored meeting (its title, its changed
    // occurrences) is read from the copy in the folder of that server id,
    // or in any of the account's calendars without one.
    virtual QString encodeMeetingResponse(const QString &requestData, EasItemsCommon::UserResponseType response,
                                          qint64 instanceId = 0, const QString &folderServerId = QString()) = 0;
    // Whether the meeting of a meeting text was cancelled: the text says so,
    // or the stored meeting of its UID (in the folder of that server id,
    // when given) does.
    virtual bool meetingCancelled(const QString &meetingText, const QString &folderServerId) = 0;
    // The iTIP text of a received meeting request: REQUEST, or CANCEL with
    // the meeting cancelled for a cancellation.
    virtual QString iTIPRequestData(const EasMeetingRequestContainer &request, const QString &subject,
                                    const QString &body, bool cancellation = false) = 0;
    // The iCalendar text of one event, as the calendar of the folder holds
    // it (one UID may be in several); empty when there is none.
    virtual QString getEventIcal(const QString &uid, const QString &folderServerId) const = 0;

signals:
    // Notebooks (local folder ids) with local changes waiting for upload.
    void changesAvailable(const QStringList &localFolderIds);
};

#endif // CALENDARSTORAGE_H
