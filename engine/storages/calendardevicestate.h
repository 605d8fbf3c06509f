#ifndef CALENDARDEVICESTATE_H
#define CALENDARDEVICESTATE_H

#include <KCalendarCore/Event>
#include <notebook.h>

#include <QDateTime>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

class CalendarStorageImpl;

// What the device holds of an event of the account's calendars that the
// server's last version of it lacks, answered in one place for every road
// that lists, drops or replaces events: the look for the changes to upload,
// a server's Change or Delete, a calendar the server removed, a calendar
// taken again from "0" and the calendar service switched off.
//
// The record of the server's last version of an event is its mapping's
// stamp (the newest last-modified time of the event with its exceptions, as
// the store last wrote or uploaded it) and the storage's record of who wrote
// what since the folder's last synchronisation: only an event written since
// then by someone else than this store's server versions can hold a change
// of the device's. An event whose version the server refused or cannot carry
// is marked with that version (held): it stays as the device holds it until
// the user changes it, and its notebook lists it so that a road dropping the
// server's events finds it, however old.
class CalendarDeviceState
{
public:
    enum class State {
        Unchanged,  // the server's last version: the server's next one replaces it
        New,        // the server never held it, or not in this folder
        Edited,     // a version of its own, or of an occurrence, still to go up
        Removed,    // removed on the device, the removal still to go up
        MovedOut,   // moved into another calendar, its removal here still to go up
        Held,       // a version the server refused or cannot carry, kept until the user changes it
        Unsendable, // the user's edit of a server series the device could not read: it can never
                    // go up, and the server's versions win over it
    };
    enum class Written { Inserted, Modified, Deleted };
    // Never the stamp of an event version: an event mapped with it has a
    // state still to go up.
    static constexpr unsigned int NotUploadedStamp = 0;
    // Where a look in a notebook starts: the storage's write sequence the
    // query of its last synchronisation began at or, where none was
    // recorded (a file of an earlier build, a time set otherwise), the time.
    // Once the calendar file was put back from an older copy, every event.
    struct Since
    {
        QDateTime limit;
        bool bySequence = false;
        quint64 sequence = 0;
        bool everyEvent = false;
    };
    // The events of a notebook a road dropping the server's events leaves.
    struct Kept
    {
        QSet<QString> events;     // in the notebook, holding what the server lacks
        QStringList serverIds;    // of the folder: their mappings stay, their states go up
    };

    explicit CalendarDeviceState(CalendarStorageImpl &store);

    // For the caller's "since", a second after the notebook's sync time.
    Since since(const QString &notebookUid, long long since) const;
    // The notebook's record of where the look after its synchronisation
    // starts: the write sequence the synchronisation's query began at, or
    // none where that is unknown. Its look at every event is done then.
    static void setSynced(const mKCal::Notebook::Ptr &notebook, const QString &sequence);
    // That sequence; false when none is recorded.
    static bool syncedAt(const mKCal::Notebook::Ptr &notebook, quint64 *sequence);
    // The notebook's next look compares every event with the version last
    // synchronised, whatever its write: the calendar file was put back from
    // a copy older than the mappings.
    static void lookAtEveryEvent(const mKCal::Notebook::Ptr &notebook);
    // The storage's query of that kind from where the look starts.
    bool written(Written kind, KCalendarCore::Incidence::List *list, const QString &notebookUid,
                 const Since &from) const;

    // Reads the notebook's events written since from, each with its whole
    // series, and their stamps: a look costs what changed, not the
    // calendar. False when the storage cannot be read.
    bool look(const QString &notebookUid, const Since &from);
    // Reads these events of a window of the folder (the notebook's own
    // first, then those held elsewhere) and what of them was written since
    // the folder's last synchronisation.
    bool lookAt(const QString &notebookUid, const QString &folderId, const QStringList &localIds);
    // Forgets what the look read.
    void endLook();

    // The state of a row the look's query gave, of the folder folderId.
    State of(const KCalendarCore::Incidence::Ptr &incidence, Written written, const QString &folderId) const;
    // The state of an event of the folder a window names, as lookAt read it.
    State ofEvent(const QString &localId, const QString &folderId, const QString &notebookUid) const;
    // The user's moves between calendars since where the look starts, as the
    // notebook's folder sees them. out: its mapped events now in another
    // calendar, or removed there; in: events mapped in other folders only,
    // now in the notebook, new to its folder (those held left out).
    void moved(const QString &notebookUid, const QString &folderId, const Since &from, QStringList *out,
               QStringList *in);
    // What of the notebook outlives a road that drops the folder's server
    // events, as CalendarAgreement decides for the events the road does not
    // name: listed again, or deleted on the server (serverDeleted). Those of
    // the device's own, changed, held or with an occurrence of their own,
    // and the mappings of those and of the removals still to go up. False
    // when the storage cannot be read.
    bool kept(const QString &notebookUid, const QString &folderId, bool serverDeleted, Kept *kept);

    // The newest stamp of the event with its exceptions, as the look read it.
    unsigned int stamp(const QString &uid) const;
    // Reads the stamps of the notebook's loaded events, or of one event, for
    // the look's answers.
    void readStamps(const QString &notebookUid);
    void readStamps(const KCalendarCore::Event::Ptr &event) { foldStamps(event, mStamps); }
    // The newest stamp of the event with its exceptions into stamps; none
    // for a null event.
    void foldStamps(const KCalendarCore::Event::Ptr &event, QMap<QString, unsigned int> &stamps) const;
    // Whether another process wrote the event since the look's start.
    bool writtenElsewhere(const QString &uid) const { return mWrittenElsewhere.contains(uid); }
    // Whether another process wrote these events of the notebook since the
    // storage's write sequence; those it cannot tell count as written.
    QSet<QString> writtenSince(const QString &notebookUid, quint64 sequence, const QStringList &uids) const;
    // Of the events a road is about to remove or move, those another process
    // wrote since the road read the storage at that write sequence: they are
    // no longer as read, and stay as an edit made just before the road would.
    QStringList writtenMeanwhile(const QString &notebookUid, quint64 sequence, const QSet<QString> &uids) const;

    // Holds the event at the version the look read, for the reason; true
    // when that changed it. Its notebook lists it.
    bool hold(const KCalendarCore::Event::Ptr &event, const QString &reason);
    // Lists these events as the ones of the notebook held on the device.
    static void listHeld(const mKCal::Notebook::Ptr &notebook, const QStringList &uids);
    // Clears the mark; true when that changed the event.
    static bool release(const KCalendarCore::Incidence::Ptr &event);
    // Makes a mapped event the device's own, edited at now: once its
    // mapping is dropped it goes up as a new event.
    static void makeDevicesOwn(const KCalendarCore::Event::Ptr &event, const QDateTime &now);

private:
    // Whether the event is held at the version the look read.
    bool held(const KCalendarCore::Incidence::Ptr &incidence) const;
    // The stamp the folder's mapping of the event holds.
    unsigned int storedStamp(const QString &uid, const QString &folderId) const;
    // The events of the notebook held on the device, read from its list
    // (made once from the events where an earlier build left none).
    QStringList heldIn(const QString &notebookUid);
    void setHeldIn(const QString &notebookUid, const QStringList &uids);
    // The events of the notebook written since from by others than this
    // store's server versions, and those of them another process wrote.
    bool readWrites(const QString &notebookUid, const Since &from, const QStringList &uids);
    bool removedIn(const QString &uid, const QString &notebookUid) const;

    CalendarStorageImpl &mStore;
    QMap<QString, unsigned int> mStamps;
    QSet<QString> mWrittenSince;
    QSet<QString> mWrittenElsewhere;
    // Series an occurrence of which was removed since the look's start.
    QSet<QString> mOccurrenceRemoved;
};

#endif // CALENDARDEVICESTATE_H
