#ifndef MKCAL_EXTENDEDSTORAGE_H
#define MKCAL_EXTENDEDSTORAGE_H

#include "extendedcalendar.h"
#include "notebook.h"

#include <KCalendarCore/Calendar>
#include <KCalendarCore/Incidence>

#include <QObject>
#include <QSet>
#include <QSharedPointer>

#include <functional>

class QFileSystemWatcher;

namespace mKCal {

class ExtendedStorageObserver;

// The calendar file: notebooks, and per notebook the incidences as iCalendar
// text with their uid, recurrence id and inserted, last-modified and deleted
// times in UTC seconds, and the store's write sequence of the write that
// added it and of its latest write. Two notebooks may each hold an incidence of one uid
// and recurrence id. Incidences are loaded into the calendar on demand; the
// calendar's additions, changes and deletions become durable on save().
// Several storages, in one process or several, may share the file: writes run
// in SQLite transactions that wait for each other, and every write is
// announced to the observers of all of them through a watched stamp file.
class ExtendedStorage : public QObject, public KCalendarCore::Calendar::CalendarObserver
{
    Q_OBJECT
public:
    typedef QSharedPointer<ExtendedStorage> Ptr;

    ExtendedStorage(const ExtendedCalendar::Ptr &calendar, const QString &databasePath, QObject *parent = nullptr);
    ~ExtendedStorage() override;

    // TESSARIL_MKCAL_DB names the file; else "mkcal/db" in the user's data folder.
    static QString defaultDatabasePath();

    ExtendedCalendar::Ptr calendar() const { return mCalendar; }
    QString databasePath() const { return mPath; }

    bool open();
    // Writes the calendar's changes and the pending notebook deletions in one
    // transaction; the calendar keeps its incidences.
    bool save();
    // Like save(), but only while every stored incidence it overwrites or
    // marks deleted is as this storage last read or wrote it (and no other
    // storage stored one it adds): otherwise writes nothing, keeps the
    // changes, and puts the uids written elsewhere into changedElsewhere.
    // The check and the writes share one transaction.
    bool saveIfUnchanged(QStringList *changedElsewhere);
    // For tests: runs as a save begins, conditional or not, before its
    // transaction, as if another process wrote then.
    static void setSaveStartHook(const std::function<void()> &hook);
    bool close();

    void registerObserver(ExtendedStorageObserver *observer);
    void unregisterObserver(ExtendedStorageObserver *observer);

    // Loading puts stored incidences into the calendar; already loaded ones
    // stay as they are in memory.
    bool loadNotebookIncidences(const QString &notebookUid);
    // Loads the notebook's incidences of these uids, exceptions too, by the
    // store's key: the rest of the notebook is not read.
    bool loadNotebookIncidences(const QString &notebookUid, const QStringList &uids);
    // Loads from one notebook: the one of the calendar's incidence of that
    // uid when it holds one, else a notebook of an account before one of the
    // phone's own, and of those the one that stored the uid first.
    bool load(const QString &uid, const QDateTime &recurrenceId = QDateTime());
    // The uids of the notebook's stored events and series, exceptions left
    // out, read from the store's index without loading them; with a time,
    // those of the incidences inserted or modified strictly after it,
    // exceptions too, those whose latest write is one of skipped left out.
    // False when the store cannot be read.
    bool incidenceUids(QStringList *uids, const QString &notebookUid, const QDateTime &after = QDateTime(),
                       const QSet<quint64> &skipped = QSet<quint64>());

    // Incidences of a notebook (every notebook when empty) inserted, modified
    // or deleted strictly after the given time, read to the second. Modified
    // leaves out what was inserted after that time. Loaded incidences are
    // given as the calendar holds them.
    bool insertedIncidences(KCalendarCore::Incidence::List *list, const QDateTime &after,
                            const QString &notebookUid = QString());
    bool modifiedIncidences(KCalendarCore::Incidence::List *list, const QDateTime &after,
                            const QString &notebookUid = QString());
    bool deletedIncidences(KCalendarCore::Incidence::List *list, const QDateTime &after,
                           const QString &notebookUid = QString());
    // The same, rows whose latest write (see writeSequence) is one of skipped
    // left out unread.
    bool insertedIncidences(KCalendarCore::Incidence::List *list, const QDateTime &after, const QString &notebookUid,
                            const QSet<quint64> &skipped);
    bool modifiedIncidences(KCalendarCore::Incidence::List *list, const QDateTime &after, const QString &notebookUid,
                            const QSet<quint64> &skipped);
    bool deletedIncidences(KCalendarCore::Incidence::List *list, const QDateTime &after, const QString &notebookUid,
                           const QSet<quint64> &skipped);

    // Every save takes the store's next write sequence inside its
    // transaction, whichever process makes it, and the rows it adds, changes
    // or marks deleted keep it: unlike last-modified times, which writers
    // set as they like, it orders the writes. The latest taken; false when
    // the store cannot be read.
    bool writeSequence(quint64 *sequence);
    // The one this storage's latest save took; 0 before its first.
    quint64 lastWriteSequence() const { return mLastWrite; }
    // A storage may name its writer: each save it makes then records its
    // write sequence under that name in the save's own transaction, so
    // whoever reads the file later knows the writer of each write, whatever
    // ended the process and whatever copy of the file is in place. An empty
    // name records nothing.
    void setWriterName(const QString &name) { mWriterName = name; }
    // The sequences recorded under the name, and from where: none is
    // recorded up to it. False when the store cannot be read; begun false
    // while the name's records have not begun.
    bool writesOf(const QString &name, QSet<quint64> *sequences, quint64 *from, bool *begun);
    // The name's records begin after the sequence (or go on from there):
    // those up to it are forgotten, and these sequences recorded.
    bool recordWritesFrom(const QString &name, quint64 from, const QSet<quint64> &sequences = QSet<quint64>());
    // Forgets every record of the name.
    bool forgetWriter(const QString &name);
    // The uids of the notebook's incidences (of these uids only, when any
    // are given) whose latest write, an addition, change or deletion, came
    // after the sequence, with the sequences of those writes.
    bool writesAfter(QHash<QString, QSet<quint64>> *writes, const QString &notebookUid, quint64 sequence,
                     const QStringList &uids = QStringList());
    // The same of the incidences whose latest write is one of these: the
    // rows of other writes are not read.
    bool writesAt(QHash<QString, QSet<quint64>> *writes, const QString &notebookUid, const QSet<quint64> &sequences);
    // The queries above by the writes after a sequence rather than by time.
    bool insertedIncidences(KCalendarCore::Incidence::List *list, quint64 afterSequence, const QString &notebookUid,
                            const QSet<quint64> &skipped = QSet<quint64>());
    bool modifiedIncidences(KCalendarCore::Incidence::List *list, quint64 afterSequence, const QString &notebookUid,
                            const QSet<quint64> &skipped = QSet<quint64>());
    bool deletedIncidences(KCalendarCore::Incidence::List *list, quint64 afterSequence, const QString &notebookUid,
                           const QSet<quint64> &skipped = QSet<quint64>());
    // Forgets the deletions of these incidences (uid and recurrence id), in
    // the notebook they were listed from; in any notebook for others.
    bool purgeDeletedIncidences(const KCalendarCore::Incidence::List &list);
    // When the deletion of an incidence with this uid and recurrence id is
    // recorded (in that notebook when given), its time; otherwise invalid.
    QDateTime incidenceDeletedDate(const KCalendarCore::Incidence::Ptr &incidence,
                                   const QString &notebookUid = QString());

    Notebook::Ptr notebook(const QString &uid);
    Notebook::List notebooks();
    bool addNotebook(const Notebook::Ptr &notebook, bool signal = true);
    // Written at once.
    bool updateNotebook(const Notebook::Ptr &notebook);
    // Removed with its incidences on the next save; onlyMemory drops it from
    // this storage object only.
    bool deleteNotebook(const Notebook::Ptr &notebook, bool onlyMemory = false);

    // Calendar observer.
    void calendarModified(bool modified, KCalendarCore::Calendar *calendar) override;
    void calendarIncidenceAdded(const KCalendarCore::Incidence::Ptr &incidence) override;
    void calendarIncidenceChanged(const KCalendarCore::Incidence::Ptr &incidence) override;
    void calendarIncidenceDeleted(const KCalendarCore::Incidence::Ptr &incidence,
                                  const KCalendarCore::Calendar *calendar) override;

private slots:
    void onStampChanged();

private:
    enum Query { Inserted, Modified, Deleted };
    // Where a query starts: a time, or a write sequence.
    struct Since
    {
        QDateTime after;
        bool bySequence = false;
        quint64 sequence = 0;
        QSet<quint64> skipped;
    };
    // What a stored incidence was when this storage last read or wrote it.
    struct Version
    {
        qint64 modified = 0;
        uint ical = 0;
        bool operator==(const Version &other) const { return modified == other.modified && ical == other.ical; }
    };
    // Where an incidence this storage read, wrote or listed is stored.
    struct StoredIn
    {
        QWeakPointer<KCalendarCore::Incidence> incidence;
        QString notebook;
    };
    QString storedNotebook(const KCalendarCore::Incidence::Ptr &incidence) const;
    void remember(const KCalendarCore::Incidence::Ptr &incidence, const QString &notebookUid);
    bool migrate();
    bool addWriteSequence();
    bool write(QStringList *changedElsewhere);
    // The uids of the pending changes whose stored incidences are no longer
    // as read; inside the write transaction.
    bool collectChangedElsewhere(QStringList *changedElsewhere);
    bool queryIncidences(Query query, KCalendarCore::Incidence::List *list, const Since &since,
                         const QString &notebookUid);
    // Runs a statement selecting uid and write sequence into writes.
    bool readWrites(QHash<QString, QSet<quint64>> *writes, const QString &statement, const QVariantList &values);
    bool loadWhere(const QString &where, const QVariantList &values);
    bool exec(const QString &statement, const QVariantList &values = QVariantList());
    bool begin();
    bool commit();
    void rollback();
    void announce();
    Notebook::Ptr readNotebook(const QVariantList &row);
    bool writeNotebook(const Notebook::Ptr &notebook, bool insert);
    KCalendarCore::Incidence::Ptr parse(const QString &ical) const;

    ExtendedCalendar::Ptr mCalendar;
    QString mPath;
    QString mConnection;
    QString mStampPath;
    QFileSystemWatcher *mWatcher = nullptr;
    QList<ExtendedStorageObserver *> mObservers;
    QHash<QString, Notebook::Ptr> mNotebooks;
    QSet<QString> mDeletedNotebooks;
    // Calendar changes since the last save, keyed (and written in the order
    // of) uid and recurrence id, then the incidence itself.
    QMap<QString, KCalendarCore::Incidence::Ptr> mAdded;
    QMap<QString, KCalendarCore::Incidence::Ptr> mChanged;
    QMap<QString, KCalendarCore::Incidence::Ptr> mDeleted;
    // Keyed by notebook, uid and recurrence id.
    QHash<QString, Version> mRead;
    QHash<const KCalendarCore::Incidence *, StoredIn> mStoredIn;
    quint64 mLastWrite = 0;
    QString mWriterName;
    bool mLoading = false;
    bool mOpen = false;
};

} // namespace mKCal

#endif // MKCAL_EXTENDEDSTORAGE_H
