/*
 * Stores the user's answers to meeting requests until they are dealt with, one row per answer.
 * keepAnswer hands out the row id under which updateKeptAnswer and forgetAnswer later find the
 * answer, and keptAnswers reads an account's answers back in the order of those ids. Each method
 * runs a single statement, so none opens a transaction.
 */
#include "easdatabase.h"

#include "databasetransaction.h"
#include "debugtools.h"
#include "easdatabase_p.h"

#include <QSqlQuery>

using namespace EasDatabaseSql;

// Returns the id of the new row, or 0 when the insert fails. The id field of the passed answer is
// not read, so the caller has to put the returned id there before an update.
qint64 EasDatabase::keepAnswer(quint64 accountId, const KeptAnswer &answer)
{
    startDataBaseTimer(idleInterval());
    QSqlQuery query(mDatabase);
    // The first arg call fills %1 to %9 and the second fills %10. The nine bound values follow the
    // column list from %2 on.
    query.prepare(QStringLiteral("INSERT INTO %1 ( %2, %3, %4, %5, %6, %7, %8, %9, %10 ) "
                                 "VALUES ( ?, ?, ?, ?, ?, ?, ?, ?, ? )")
                      .arg(kAnswers, kAccountId, kRequestMessage, kEventId, kInstanceId, kResponse, kReply, kTaken,
                           kOrganizer)
                      .arg(kMeetingUid));
    query.addBindValue(idValue(accountId));
    query.addBindValue(idValue(answer.requestMessageId));
    query.addBindValue(textValue(answer.eventId));
    query.addBindValue(answer.instanceId);
    query.addBindValue(answer.response);
    query.addBindValue(idValue(answer.replyMessageId));
    query.addBindValue(int(answer.taken));
    query.addBindValue(textValue(answer.organizer));
    query.addBindValue(textValue(answer.meetingUid));
    if (!query.exec()) {
        qCCritical(eas) << "can't keep the answer to a meeting. Error:" << errorOf(query);
        return 0;
    }
    return query.lastInsertId().toLongLong();
}

// Writes back only taken and organizer; changes to other fields of the answer are not stored. An
// id that matches no row still returns true, because the UPDATE itself succeeds.
bool EasDatabase::updateKeptAnswer(quint64 accountId, const KeptAnswer &answer)
{
    startDataBaseTimer(idleInterval());
    QSqlQuery query(mDatabase);
    query.prepare(QStringLiteral("UPDATE %1 SET %2=?, %3=? WHERE %4=? AND %5=?")
                      .arg(kAnswers, kTaken, kOrganizer, kAccountId, kId));
    query.addBindValue(int(answer.taken));
    query.addBindValue(textValue(answer.organizer));
    query.addBindValue(idValue(accountId));
    query.addBindValue(answer.id);
    if (!query.exec()) {
        qCCritical(eas) << "can't update the kept answer" << answer.id << "Error:" << errorOf(query);
        return false;
    }
    return true;
}

// The account is part of the condition, so an id of another account's answer deletes nothing, and
// the result is still true.
bool EasDatabase::forgetAnswer(quint64 accountId, qint64 id)
{
    startDataBaseTimer(idleInterval());
    QSqlQuery query(mDatabase);
    query.prepare(QStringLiteral("DELETE FROM %1 WHERE %2=? AND %3=?").arg(kAnswers, kAccountId, kId));
    query.addBindValue(idValue(accountId));
    query.addBindValue(id);
    if (!query.exec()) {
        qCCritical(eas) << "can't forget the kept answer" << id << "Error:" << errorOf(query);
        return false;
    }
    return true;
}

// A failed query gives an empty list, the same as an account without answers; only the log tells
// them apart.
QList<EasDatabase::KeptAnswer> EasDatabase::keptAnswers(quint64 accountId) const
{
    QList<KeptAnswer> answers;
    QSqlQuery query(mDatabase);
    query.prepare(QStringLiteral("SELECT %1, %2, %3, %4, %5, %6, %7, %8, %9 FROM %10 WHERE %11=? ORDER BY %1")
                      .arg(kId, kRequestMessage, kEventId, kInstanceId, kResponse, kReply, kTaken, kOrganizer,
                           kMeetingUid)
                      .arg(kAnswers, kAccountId));
    query.addBindValue(idValue(accountId));
    if (!query.exec()) {
        qCCritical(eas) << "can't read the kept answers. Error:" << errorOf(query);
        return answers;
    }
    while (query.next()) {
        KeptAnswer answer;
        // Values are read by position, so these indexes have to move together with the SELECT
        // list: 0 is kId and 8 is kMeetingUid.
        answer.id = query.value(0).toLongLong();
        readId(query.value(1), answer.requestMessageId);
        answer.eventId = usableText(query.value(2));
        answer.instanceId = query.value(3).toLongLong();
        answer.response = query.value(4).toInt();
        readId(query.value(5), answer.replyMessageId);
        answer.taken = query.value(6).toInt() != 0;
        answer.organizer = usableText(query.value(7));
        answer.meetingUid = usableText(query.value(8));
        answers.append(answer);
    }
    return answers;
}
