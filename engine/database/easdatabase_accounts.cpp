/*
 * Keeps one row per account with the id of its messaging account, and removes or resets everything
 * the database holds for an account. A missing row is made on demand by initializeAccountsTable,
 * which both the reading and the writing side call first. On removal the local stores are cleaned
 * before any row goes, because the row is what lets cleanUp find an account whose stores failed.
 * Work on several tables runs under a DatabaseTransaction, and methods that call each other pass
 * the same mTransactionDepth to theirs.
 */
#include "easdatabase.h"

#include "databasetransaction.h"
#include "debugtools.h"
#include "easaccount.h"
#include "easdatabase_p.h"
#include "protocolutils.h"
#include "storecleaner.h"

#include <QSqlQuery>

using namespace EasDatabaseSql;

// Accounts.

namespace {

// Looks up the account's row; false when the query fails.
bool selectAccountRow(QSqlQuery &query, quint64 accountId)
{
    query.prepare(QStringLiteral("SELECT %1 FROM %2 WHERE %3=?").arg(kEmailAccountId, kAccounts, kAccountId));
    query.addBindValue(idValue(accountId));
    if (!query.exec()) {
        qCCritical(eas) << "can't execute accounts table query. Error:" << errorOf(query);
        return false;
    }
    return true;
}

} // namespace

// Inserts a row only when there is none. An existing row stays as it is, so emailAccountId counts
// for a new row alone: with (7, 0) in place, a call with 7 and 12 returns true and leaves (7, 0).
// That is why setEmailAccountId still runs an UPDATE afterwards.
bool EasDatabase::initializeAccountsTable(quint64 accountId, quint64 emailAccountId) const
{
    QSqlQuery query(mDatabase);
    if (!selectAccountRow(query, accountId))
        return false;
    if (query.next())
        return true;
    // Ends the SELECT, so no read is left open when the same object is prepared for the INSERT.
    query.finish();

    query.prepare(QStringLiteral("INSERT INTO %1 VALUES (?, ?)").arg(kAccounts));
    query.addBindValue(idValue(accountId));
    query.addBindValue(idValue(emailAccountId));
    if (!query.exec()) {
        qCCritical(eas) << "Can't add an account row for account" << accountId << ". Error:" << errorOf(query);
        return false;
    }
    return true;
}

// Although const, this can write: an account without a row first gets one with 0. The result 0
// covers no messaging account, an unreadable id and a failed query alike.
quint64 EasDatabase::emailAccountId(quint64 accountId) const
{
    if (!initializeAccountsTable(accountId, 0)) {
        qCCritical(eas) << "accounts table is not initialized";
        return 0;
    }
    QSqlQuery query(mDatabase);
    if (!selectAccountRow(query, accountId))
        return 0;
    quint64 emailId = 0;
    if (query.next() && !readId(query.value(kEmailAccountId), emailId))
        emailId = 0;
    return emailId;
}

// Gives the messaging account only if it is this account's alone. With rows (3, 8) and (5, 8)
// account 3 gets 0; with (3, 8) as the only row naming 8 it gets 8. An account that is its own
// messaging account gets 0 too.
quint64 EasDatabase::formerEmailAccountId(quint64 accountId) const
{
    QSqlQuery query(mDatabase);
    if (!selectAccountRow(query, accountId))
        return 0;
    quint64 emailId = 0;
    if (!query.next() || !readId(query.value(kEmailAccountId), emailId) || emailId == 0 || emailId == accountId)
        return 0;
    query.finish();
    // Checks both columns of the other rows, since the id may be an account in its own right or
    // the messaging account of one.
    query.prepare(QStringLiteral("SELECT count(*) FROM %1 WHERE %2<>? AND (%2=? OR %3=?)")
                      .arg(kAccounts, kAccountId, kEmailAccountId));
    query.addBindValue(idValue(accountId));
    query.addBindValue(idValue(emailId));
    query.addBindValue(idValue(emailId));
    // count(*) yields a row even when nothing matches, so having no row here is a failure.
    if (!query.exec() || !query.next()) {
        qCCritical(eas) << "can't execute accounts table query. Error:" << errorOf(query);
        return 0;
    }
    if (query.value(0).toInt() > 0) {
        qCWarning(eas) << "messaging account" << emailId << "of account" << accountId << "is named by another account";
        return 0;
    }
    return emailId;
}

void EasDatabase::setEmailAccountId(quint64 accountId, quint64 emailAccountId)
{
    DatabaseTransaction transaction(mDatabase, mTransactionDepth);
    if (!transaction.isActive())
        return;
    // The row has to exist first: an UPDATE that matches no row succeeds and stores nothing.
    if (!initializeAccountsTable(accountId, emailAccountId)) {
        qCCritical(eas) << "accounts table is not initialized.";
        return;
    }
    QSqlQuery query(mDatabase);
    query.prepare(QStringLiteral("UPDATE %1 SET %2=? WHERE %3=?").arg(kAccounts, kEmailAccountId, kAccountId));
    query.addBindValue(idValue(emailAccountId));
    query.addBindValue(idValue(accountId));
    if (!query.exec()) {
        qCCritical(eas) << "can't update table" << kAccounts << "Error:" << errorOf(query);
        return;
    }
    transaction.commit();
}

// Calling this again changes nothing, as both helpers look for their row before they insert.
void EasDatabase::initializeAccount(quint64 accountId)
{
    DatabaseTransaction transaction(mDatabase, mTransactionDepth);
    if (!transaction.isActive())
        return;
    if (!initializeAccountsTable(accountId, 0))
        qCWarning(eas) << "failed to initialize accounts table for account" << accountId;
    if (!initializeCollectionsTable(accountId))
        qCWarning(eas) << "failed to initialize collections table for account" << accountId;
    transaction.commit();
}

void EasDatabase::onAccountAdded(EasAccountId accountId)
{
    startDataBaseTimer(idleInterval());
    initializeAccount(accountId);
}

void EasDatabase::onAccountDeleted(EasAccountId accountId)
{
    // When the stores fail the rows stay, so a later cleanUp still sees the account and tries
    // again.
    if (!StoreCleaner::cleanUpDeletedAccounts({accountId})) {
        qCWarning(eas) << "failed to clean up storages";
        return;
    }
    removeAccount(accountId);
}

bool EasDatabase::removeAccount(quint64 accountId)
{
    startDataBaseTimer(idleInterval());
    // A new table with rows per account belongs in this list, or its rows outlive the account.
    // Each table here needs the kAccountId column.
    const QLatin1String tables[] = {kAccounts, kCalendar, kContacts,        kCollections, kEmails,
                                    kApplying, kRetaken,  kUnconfirmedAdds, kSends,       kMoves,
                                    kAskedVersions, kCalendarWrites, kAnswers};
    DatabaseTransaction transaction(mDatabase, mTransactionDepth);
    if (!transaction.isActive())
        return false;
    for (const QLatin1String &table : tables) {
        QSqlQuery query(mDatabase);
        query.prepare(QStringLiteral("DELETE FROM %1 WHERE %2=?").arg(table, kAccountId));
        query.addBindValue(idValue(accountId));
        if (!query.exec()) {
            qCCritical(eas).noquote() << QStringLiteral("can't delete rows from %1 table. Error:").arg(table)
                                      << errorOf(query);
            return false;
        }
    }
    return transaction.commit();
}

bool EasDatabase::clearAccount(quint64 accountId)
{
    if (!StoreCleaner::cleanUpAccounts({accountId})) {
        qCWarning(eas) << "failed to clean up storages";
        return false;
    }

    // The account's rows go and its fresh sync-key row comes in one step.
    // The messaging account its mail store uses stays named: one an older
    // build made must still go when the account goes.
    bool cleared = false;
    {
        // Has to be read before removeAccount deletes the row it comes from.
        const quint64 former = formerEmailAccountId(accountId);
        DatabaseTransaction transaction(mDatabase, mTransactionDepth);
        // The steps depend on their order. After the removal setFolderSyncKey finds no key row and
        // makes a new one, and the accounts row returns only when former is not 0. The first step
        // that fails skips the rest and the commit.
        cleared = transaction.isActive() && removeAccount(accountId)
                  && setFolderSyncKey(accountId, QLatin1String(ProtocolUtils::InitialSyncKey))
                  && (!former || initializeAccountsTable(accountId, former))
                  && transaction.commit();
    }
    if (!cleared)
        qCCritical(eas) << "can't clear the rows of account" << accountId;

    EasAccount *account = EasAccount::find(accountId);
    if (!account) {
        qCCritical(eas) << "Account does not exist" << accountId;
        return false;
    }
    // The local stores are empty now, whatever happened to the rows.
    account->setFirstSyncCompleted(false);
    return cleared;
}

// Takes the accounts that still exist and cleans up after the others. With rows 1, 2 and 5 and
// accountIds {1, 5} only 2 has vanished. An empty list makes every account with a readable id
// count as vanished.
bool EasDatabase::cleanUp(const QList<quint64> &accountIds)
{
    QList<quint64> vanished;
    {
        QSqlQuery query(mDatabase);
        if (!query.exec(QStringLiteral("SELECT %1 FROM %2").arg(kAccountId, kAccounts))) {
            qCCritical(eas) << "can't execute accounts table query. Error:" << errorOf(query);
            return false;
        }
        while (query.next()) {
            quint64 id = 0;
            if (readId(query.value(kAccountId), id) && !accountIds.contains(id))
                vanished.append(id);
        }
    }
    if (vanished.isEmpty())
        return true;

    qCInfo(eas) << "accounts for clean up:" << vanished;
    // Account by account: one whose stores fail keeps its rows for the next
    // start, and holds back no other's clean-up.
    QList<quint64> cleaned;
    for (quint64 id : qAsConst(vanished)) {
        if (StoreCleaner::cleanUpDeletedAccounts({id}))
            cleaned.append(id);
        else
            qCWarning(eas) << "failed to clean up the storages of account" << id;
    }
    DatabaseTransaction transaction(mDatabase, mTransactionDepth);
    if (!transaction.isActive())
        return false;
    for (quint64 id : qAsConst(cleaned)) {
        if (!removeAccount(id))
            return false;
    }
    // The commit runs before the sizes are compared, so accounts that were cleaned lose their rows
    // even if the result is false. With three vanished and two cleaned, two are gone and the
    // caller learns that work remains.
    return transaction.commit() && cleaned.size() == vanished.size();
}
