#ifndef CALENDARSTORAGEIMPL_H
#define CALENDARSTORAGEIMPL_H

#include "calendardevicestate.h"
#include "calendarstorage.h"
#include "easaccountid.h"

#include <extendedcalendar.h>
#include <extendedstorage.h>
#include <extendedstorageobserver.h>

#include <KCalendarCore/Event>
#include <KCalendarCore/RecurrenceRule>

#include <QHash>
#include <QMap>
#include <QSet>
#include <QSharedPointer>
#include <QTimeZone>
#include <QTimer>
#include <QVector>

#include <functional>
#include <limits>

class EasAccount;
class EasAttendeeContainer;
class EasBodyContainer;
class EasExceptionContainer;
class EasRecurrenceContainer;

// The account's calendar store over the platform's calendar storage. Every
// calendar folder is one notebook whose uid is the folder's local id; an
// event's local id is its incidence uid. The engine database keeps, for each
// mapped event, the latest last-modified time of its incidences as the store
// last wrote or uploaded it: an incidence still at that time is not a user
// edit (the echo filter). Where the storage's write sequence is known, a look
// for the device's changes starts at the one its last synchronisation's query
// began at, skips unread what this store wrote as the server sent it, and
// takes what another process wrote since for changed, whatever its stamp.
class CalendarStorageImpl : public CalendarStorage, public mKCal::ExtendedStorageObserver
{
    Q_OBJECT
public:
    CalendarStorageImpl(EasAccount &account, QObject *parent = nullptr);
    ~CalendarStorageImpl() override;

    bool init() override;
    bool updateFolders(QList<EasFolderItem> &added, QList<EasFolderItem> &changed,
                       const QStringList &deleted) override;
    void beginFolderSteps(const QMap<QString, QString> *folderIds) override;
    void endFolderSteps(const QMap<QString, QString> *folderIds) override;
    bool updateItems(const QString &collectionId, QList<EasCalendarItem> &added,
                     QList<EasCalendarItem> &changed,
                     const QStringList &deleted, QStringList &staleIds,
                     EasItemsCommon::ServerAdds adds = EasItemsCommon::PlainAdds) override;
    bool queryLocalUpdates(const QString &collectionServerId, long long since, long long &queryTime,
                           QList<EasCalendarItem> &added, QList<EasCalendarItem> &changed,
                           QStringList &deletedIds) override;
    bool syncTime(const QString &localFolderId, long long &time) override;
    bool setSyncTime(const QString &localFolderId, long long time) override;
    bool cleanUpFolder(const EasFolderItem &folder, QStringList *kept = nullptr,
                       const QSet<QString> *listed = nullptr) override;
    QStringList serverIdsEndedBefore(const QString &folderServerId, const QDateTime &time) override;
    bool uploadedLocalChanges(const QString &collectionId, QList<EasCalendarItem> &added,
                              QList<EasCalendarItem> &changed, QStringList &deletedIds) override;
    bool readdLocalItems(const QStringList &localIds) override;
    bool keepOnDevice(const QList<EasCalendarItem> &items, const QStringList &reasons) override;
    QString formatTime(long long time) const override;
    QString occurrenceName(const QString &meetingText, long long instanceId) const override;
    QString encodeMeetingResponse(const QString &requestData, EasItemsCommon::UserResponseType response,
                                  qint64 instanceId = 0, const QString &folderServerId = QString()) override;
    bool meetingCancelled(const QString &meetingText, const QString &folderServerId) override;
    QString iTIPRequestData(const EasMeetingRequestContainer &request, const QString &subject,
                            const QString &body, bool cancellation = false) override;
    QString getEventIcal(const QString &uid, const QString &folderServerId) const override;

    virtual bool initStorage();
    void storageModified(mKCal::ExtendedStorage *storage, const QString &info) override;
    void storageProgress(mKCal::ExtendedStorage *storage, const QString &info) override;
    void storageFinished(mKCal::ExtendedStorage *storage, bool error, const QString &info) override;

    // Removes the notebooks of accounts that no longer exist, with their events.
    static bool cleanUpDeletedAccounts(const QList<unsigned long long> &accountIds);

    static QString toICalString(bool value);
    static unsigned int timeToStamp(const QDateTime &time);

    // Conversions between calendar events and protocol items.
    bool convert(const KCalendarCore::Event::Ptr &event, EasCalendarItem &item, bool withExceptions) const;
    bool applyException(const KCalendarCore::Event::Ptr &instance, bool deleted, EasCalendarItem &item) const;
    static bool applyRecurrence(const KCalendarCore::Event::Ptr &event, EasCalendarItem &item);
    static bool convertDaysOfWeek(const QList<KCalendarCore::RecurrenceRule::WDayPos> &days, int &mask, int *position);
    static QList<KCalendarCore::RecurrenceRule::WDayPos> convertDaysOfWeek(int mask, int position);
    static void convertDateToDayOfWeek(const QDate &date, int &mask);
    static EasCalendarItemCommon::BusyStatus convertBusyStatus(const KCalendarCore::Event::Ptr &event);
    static EasCalendarItemCommon::Sensitivity convertSensitivity(const KCalendarCore::Event::Ptr &event);
    static void applyBody(const KCalendarCore::Event::Ptr &event, EasBodyContainer &body);
    static KCalendarCore::Attendee convertAttendee(const EasAttendeeContainer &attendee);
    static void convertBody(const KCalendarCore::Event::Ptr &event, const EasBodyContainer &body);
    static void applyReminder(const KCalendarCore::Event::Ptr &event, int minutes);
    // What a rule of its type lacks to be expressed, as the message to log;
    // null when it has every part it needs.
    static const char *missingRecurrencePart(const EasRecurrenceContainer &recurrence);
    // The name the calendar file records this account's writes under, those
    // of server versions alone apart.
    static QString writerName(quint64 accountId, bool echo);

protected slots:
    void handleLocalUpdates();
    void onConfigurationChanged(EasAccountId accountId);
    void onEmailConfigurationChanged(EasAccountId accountId);

protected:
    bool handleEnabledUpdated();
    bool enable();
    bool disable();
    void updateVisibilities(bool visible);
    // The account's notebooks by the server ids of their folders, read once
    // for the folders of one change.
    QHash<QString, QString> accountsNotebooks() const;
    // With pending, a new notebook is left there for the caller to add.
    bool createNotebook(EasFolderItem &folder, const QHash<QString, QString> &strays,
                        mKCal::Notebook::List *pending = nullptr);
    // With changedElsewhere, only while its events are as the storage held
    // them at the write sequence readAt; else they name those written since.
    bool removeNotebook(const QString &uid, quint64 readAt = 0, QStringList *changedElsewhere = nullptr);
    bool handleAddedFolders(QList<EasFolderItem> &added, const QMap<QString, QString> &serverToLocal);
    bool handleUpdatedFolders(QList<EasFolderItem> &updated, const QMap<QString, QString> &serverToLocal);
    bool handleDeletedFolders(const QStringList &serverIds, const QMap<QString, QString> &serverToLocal,
                              const QList<EasFolderItem> &added);
    // Removes the notebook of a folder gone from the server, but what only
    // the device holds: moved into target, or, with none, left there as a
    // calendar of the phone's own. False when it could not be read or written.
    bool dropFolderNotebook(const QString &localId, const QString &serverId, const QString &target);
    // The notebook of a calendar of the account that stays when these
    // folders go: the default one if it does; empty when none stays.
    QString remainingNotebook(const QStringList &removed, const QList<EasFolderItem> &added) const;
    // Moves these events of the notebook (all when none are given) into the
    // target, where they go up as new; with no target, the notebook stays as
    // a calendar of the phone's own holding only them. Only while the events
    // are as the storage held them at the write sequence readAt: false, with
    // those written since in changedElsewhere, when they are not, or on failure.
    bool keepDevicesEvents(const QString &localId, const QString &target, const QSet<QString> *uids, quint64 readAt,
                           QStringList *changedElsewhere = nullptr);
    // Notebooks the switched-off service kept whose folder went meanwhile.
    void settleKeptNotebooks(const QList<EasFolderItem> &folders);
    void rollBackAddedFolderItems(QList<EasFolderItem> &added);

    // Local changes.
    bool hasLocalUpdates(const QString &notebookUid, long long since);
    // Saves the calendar's changes as this store's own write; echo when it
    // stores only server versions the caller records as sent, nothing to go
    // up; with changedElsewhere, as saveIfUnchanged.
    bool saveOwnWrite(bool echo = false, QStringList *changedElsewhere = nullptr);
    // Writes the store's marks on events: mark sets them on the events as
    // stored now, given those another process wrote since the last try, and
    // tells whether it changed any; when another process wrote one of them
    // meanwhile, nothing is written and mark runs again on the events read
    // afresh, so that no edit made meanwhile is lost. False on failure.
    bool saveMarks(const std::function<bool(const QStringList &changedElsewhere)> &mark);
    // Whether a write of that sequence is another process's, made since this
    // store began recording its own.
    bool writtenElsewhere(quint64 sequence) const;
    // Reads the record of this store's own writes once, beginning it where
    // the file holds none.
    void readOwnWrites();
    // Forgets the own writes no look will ask about again: those before
    // every notebook's last query.
    void forgetOldOwnWrites();
    // The next look of each of the account's notebooks compares every event
    // with the version last synchronised, whatever its write.
    void lookAtEveryEvent();
    // Gives the items the stamps of their events, read by their local ids.
    bool updateItemsTimestamps(QList<EasCalendarItem> &added, QList<EasCalendarItem> &changed);
    void processExceptionsChanges(const QVector<KCalendarCore::Incidence::Ptr> &exceptions,
                                  QMap<QString, EasCalendarItem> &addedMap,
                                  QMap<QString, EasCalendarItem> &changedMap, const QStringList &deletedUids,
                                  const QString &collectionServerId, bool deleted);

    // Server events.
    bool handleAddedCalendarItems(QList<EasCalendarItem> &items, const QMap<QString, QString> &serverToLocal,
                                  QStringList &staleIds);
    bool handleUpdatedCalendarItems(QList<EasCalendarItem> &items, const QMap<QString, QString> &serverToLocal,
                                    QStringList &staleIds);
    bool handleDeletedCalendarItems(const QStringList &serverIds, const QMap<QString, QString> &serverToLocal,
                                    QStringList &staleIds, QVector<KCalendarCore::Incidence::Ptr> &purge);
    bool storeEvent(EasCalendarItem &item, const QString &notebookUid, bool isNew,
                    const QMap<QString, QString> &serverToLocal, bool &stale) const;
    // The server item's fields on the event, in its update group; series:
    // its recurrence was read; ruleZone: the zone of its exceptions' times;
    // log: what cannot be read is logged.
    bool applyServerFields(const KCalendarCore::Event::Ptr &event, const EasCalendarItem &item, bool &series,
                           QTimeZone &ruleZone, bool log) const;
    // The device's own event the server item is a copy of: the same UID, or,
    // from a server that gives uploads UIDs of its own, the same summary and
    // start; null when there is none.
    KCalendarCore::Event::Ptr ownEventOf(const EasCalendarItem &item, const QString &notebookUid) const;
    // What tells an event sent as new from the server's copy of it when the
    // server gives it a UID of its own: summary and start.
    static QString sentContentKey(const EasCalendarItem &item);
    // The zone the item's blob names, in which its times are read and its
    // all-day dates are days; UTC when the blob cannot be read or its biases
    // lie beyond any zone. log: why, and the zone found.
    static QTimeZone itemZone(const EasCalendarItem &item, bool log);
    // The rule read with its end in the start's zone; false, logging nothing,
    // when the rule cannot be read.
    bool handleRecurrence(const KCalendarCore::Event::Ptr &event, const EasRecurrenceContainer &recurrence,
                          const QTimeZone &zone) const;
    // The item's exceptions, their times read in zone, the event's; each
    // occurrence is named as its series names it, allDay the series' kind.
    bool handleExceptions(const KCalendarCore::Event::Ptr &event, const EasCalendarItem &item,
                          const QString &notebookUid, const QTimeZone &zone) const;
    bool addException(const KCalendarCore::Event::Ptr &event, const EasCalendarItem &item,
                      const EasExceptionContainer &exception, const QString &notebookUid,
                      const QDateTime &occurrence, bool allDay, const QTimeZone &zone) const;
    bool deleteException(const KCalendarCore::Event::Ptr &event, const QDateTime &occurrence, bool allDay) const;

private:
    friend class CalendarDeviceState;

    // One try of updateItems; changedElsewhere names the events another
    // process wrote since they were read, when that kept the write from
    // happening.
    bool updateWindow(const QString &collectionId, QList<EasCalendarItem> &added,
                      QList<EasCalendarItem> &changed, const QStringList &deleted,
                      QStringList &staleIds, EasItemsCommon::ServerAdds adds, QStringList &changedElsewhere);
    bool storeItems(QList<EasCalendarItem> &items, const QMap<QString, QString> &serverToLocal,
                    QStringList &staleIds, bool isNew);
    bool hasDeletionRecord(const QString &uid) const;
    // Removes these events of the folder's notebook, but those in meanwhile,
    // and makes those the user moved into a calendar of no folder the
    // device's own, while they are as the storage held them at the write
    // sequence readAt; else names those written since in changedElsewhere.
    // A road's write, tried again from a new read while the device writes
    // the events it would remove or move (it names them in changedElsewhere).
    bool writeAsRead(const std::function<bool(QStringList *changedElsewhere)> &write);
    // cleanUpFolder(); with listingFollows, the folder's listing from "0"
    // comes next and every mapped event stays for it, else only what the
    // device holds that the server lacks (the service switched off).
    bool dropServerEvents(const EasFolderItem &folder, QStringList *kept, const QSet<QString> *listed,
                          bool listingFollows);
    bool removeFromFolder(const EasFolderItem &folder, const QStringList &ids, const QSet<QString> &meanwhile,
                          const QStringList *kept, quint64 readAt, KCalendarCore::Incidence::List *removed,
                          QStringList *changedElsewhere);
    // While the folder collectionId is taken again, the server's adds of
    // mapped events whose device's state the server's version gives way to
    // (givesWay, by server id) are taken out, and those the server gave a new
    // id, found by their UID, come back with their local ids and stamps to
    // be mapped anew; the adds of other mapped events stay, to update them
    // as server changes, and so do those of the rest found by UID, named in
    // relisted (new server id to old) to take the server's version in place.
    QList<EasCalendarItem> keepDeviceChanges(const QString &collectionId, QList<EasCalendarItem> &added,
                                             const QMap<QString, QString> &serverToLocal,
                                             const std::function<bool(const QString &)> &givesWay,
                                             QMap<QString, QString> *relisted);
    // The server's event of this iCalendar UID in the calendar of the folder
    // of that server id, or the first of the account's calendars that holds
    // one without; null when none is stored.
    KCalendarCore::Event::Ptr storedEvent(const QString &remoteUid, const QString &folderServerId);
    // The last-modified time the store gives its own writes.
    static QDateTime storeWriteTime();
    void releaseStorage();
    // Drops the events read before, so that the next loads give them as
    // stored now: loading leaves what the calendar holds as it is, and
    // another process may have written since.
    void readCalendarAfresh();

    bool mEnabled = false;
    EasAccount &mAccount;
    // While a reply's folders come in steps (beginFolderSteps()): the
    // caller's folder ids, and the account's notebooks once read.
    const QMap<QString, QString> *mStepFolderIds = nullptr;
    QHash<QString, QString> mStepNotebooks;
    bool mStepNotebooksRead = false;
    QTimer mLocalChangesTimer;
    // What of its events the device holds that the server lacks.
    CalendarDeviceState mDeviceState;
    QSharedPointer<mKCal::ExtendedStorage> mStorage;
    QSharedPointer<mKCal::ExtendedCalendar> mCalendar;
    // Exception incidences an update deleted; their deletion records go with
    // the update's own, so that they are not taken for the user's.
    mutable QVector<KCalendarCore::Incidence::Ptr> mUpdateDeletions;
    // The device's events of an update's notebooks that never reached the
    // server, by summary; one the server sends is matched and taken out.
    mutable QMultiHash<QString, KCalendarCore::Event::Ptr> mUnsentEvents;
    // Of those, the ones removed on the device, with their notebooks.
    QHash<QString, QString> mUnsentRemoved;
    // The device's events sent as new to the update's folders without a
    // confirmed answer, by the content they went up with: the server may
    // hold one before the device has its answer, and send it in any window.
    QMultiMap<QString, QString> mSentByContent;
    // The device's own events an update found on the server: mapped, but
    // kept as the device holds them.
    mutable QSet<QString> mKeptOwnIds;
    // Notebooks whose sync time the next setSyncTime keeps: an update
    // mapped an own event there whose change or removal is older than the
    // query that time comes from. Kept across a retake's later windows; a
    // time kept once too often only has the next query look further back.
    QSet<QString> mHeldSyncTimes;
    // The storage's writes this store made, and of those the ones that
    // stored server versions alone, as sent: recorded in the calendar file
    // with each write, so that a write another process made while the daemon
    // was stopped is told from the daemon's own.
    QSet<quint64> mOwnWrites;
    QSet<quint64> mEchoWrites;
    // The storage's write sequence up to which this store's own writes are
    // not known; the maximum until the records are read.
    quint64 mWritesFrom = std::numeric_limits<quint64>::max();
    // Per notebook, the time the latest query returned and the write
    // sequence it began at, for setSyncTime to record with that time.
    QHash<QString, QPair<long long, quint64>> mQueriedAt;
    // Per notebook, where the query of an upload answered since its sync
    // time began: what it read went up.
    QHash<QString, quint64> mUploadedFrom;
};

#endif // CALENDARSTORAGEIMPL_H
