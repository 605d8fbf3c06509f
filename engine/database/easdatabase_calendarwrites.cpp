/*
 * Reads and trims the per-account record of calendar writes, in which one table holds several
 * kinds of rows told apart by a number. calendarWrites sorts these rows into one structure,
 * forgetCalendarWrites drops all but the newest write, and setNewestCalendarWrite replaces that
 * one. NewestWrite is the only kind inserted here; the others are read and deleted.
 */
#include "easdatabase.h"

#include "databasetransaction.h"
#include "debugtools.h"
#include "easdatabase_p.h"

#include <QSqlQuery>

using namespace EasDatabaseSql;

namespace {

// The kinds of rows: a write of the store's, one of server versions alone,
// and the mark of where the records begin (one per account), as earlier
// builds wrote them; the newest write of the store's (one per account).
enum WriteKind { OwnWrite = 0, EchoWrite = 1, RecordsFrom = 2, NewestWrite = 3 };

} // namespace

// Returns false for a null target or a failed query, and true with an empty result for an account
// without rows. The target is reset before the query, so it holds nothing old after a failure.
bool EasDatabase::calendarWrites(quint64 accountId, CalendarWrites *writes) const
{
    if (!writes)
        return false;
    *writes = CalendarWrites();
    QSqlQuery query(mDatabase);
    query.prepare(QStringLiteral("SELECT %1, %2 FROM %3 WHERE %4=?").arg(kSequence, kKind, kCalendarWrites, kAccountId));
    query.addBindValue(idValue(accountId));
    if (!query.exec()) {
        qCCritical(eas) << "can't read the calendar writes. Error:" << errorOf(query);
        return false;
    }
    while (query.next()) {
        quint64 sequence = 0;
        if (!readId(query.value(0), sequence))
            continue;
        // Rows given as (sequence, kind) of (5, 0), (6, 1), (3, 2) and (6, 3) yield own 5 and 6,
        // echoes 6, from 3 with recorded set, and newest 6. An echo is also a write of the
        // store's, hence the fall through, and an unknown kind counts as an own write.
        switch (query.value(1).toInt()) {
        case RecordsFrom:
            writes->recorded = true;
            writes->from = sequence;
            break;
        case NewestWrite:
            writes->newest = sequence;
            break;
        case EchoWrite:
            writes->echoes.insert(sequence);
            Q_FALLTHROUGH();
        default:
            writes->own.insert(sequence);
        }
    }
    return true;
}

bool EasDatabase::forgetCalendarWrites(quint64 accountId)
{
    startDataBaseTimer(idleInterval());
    QSqlQuery removal(mDatabase);
    removal.prepare(QStringLiteral("DELETE FROM %1 WHERE %2=? AND %3<>?").arg(kCalendarWrites, kAccountId, kKind));
    removal.addBindValue(idValue(accountId));
    removal.addBindValue(int(NewestWrite));
    if (!removal.exec()) {
        qCCritical(eas) << "can't forget the calendar writes. Error:" << errorOf(removal);
        return false;
    }
    return true;
}

bool EasDatabase::setNewestCalendarWrite(quint64 accountId, quint64 sequence)
{
    startDataBaseTimer(idleInterval());
    DatabaseTransaction transaction(mDatabase, mTransactionDepth);
    if (!transaction.isActive())
        return false;
    QSqlQuery removal(mDatabase);
    removal.prepare(QStringLiteral("DELETE FROM %1 WHERE %2=? AND %3=?").arg(kCalendarWrites, kAccountId, kKind));
    removal.addBindValue(idValue(accountId));
    removal.addBindValue(int(NewestWrite));
    QSqlQuery insertion(mDatabase);
    insertion.prepare(QStringLiteral("INSERT INTO %1 ( %2, %3, %4 ) VALUES ( ?, ?, ? )")
                          .arg(kCalendarWrites, kAccountId, kSequence, kKind));
    insertion.addBindValue(idValue(accountId));
    insertion.addBindValue(idValue(sequence));
    insertion.addBindValue(int(NewestWrite));
    // The removal has to run first, or it would delete the new row as well. The insertion is
    // skipped when the removal fails, so both errors are logged to show which one it was.
    if (!removal.exec() || !insertion.exec()) {
        qCCritical(eas) << "can't record the newest calendar write. Error:" << errorOf(removal) << errorOf(insertion);
        return false;
    }
    return transaction.commit();
}
