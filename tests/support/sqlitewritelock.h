#ifndef SQLITEWRITELOCK_H
#define SQLITEWRITELOCK_H

#include <QHash>
#include <QString>

// Another process's write transaction held on an SQLite file, as long as
// this object lives: readers go on, every writer of the file waits out its
// busy time-out and fails. The time-out of this process's own connections
// to the file is cut short while it lives, so that a test waits no real
// seconds.
class SqliteWriteLock
{
public:
    static constexpr int BusyTimeoutMs = 20;

    explicit SqliteWriteLock(const QString &path);
    ~SqliteWriteLock();
    SqliteWriteLock(const SqliteWriteLock &) = delete;
    SqliteWriteLock &operator=(const SqliteWriteLock &) = delete;

    bool isHeld() const { return mHeld; }
    // The file of this process's open connection whose name starts so.
    static QString fileOf(const QString &connectionPrefix);

private:
    QString mConnection;
    bool mHeld = false;
    // The time-outs cut short, by connection, put back at the end.
    QHash<QString, int> mTimeouts;
};

#endif // SQLITEWRITELOCK_H
