/*
 * Runs one mailbox search and keeps what it found. startRequest() answers an empty range itself
 * and leaves the rest to the base class; takeResults() stores the mails first and fills the ids
 * and the remaining count only after that.
 */
#include "searchrequest.h"

#include "debugtools.h"
#include "easaccount.h"
#include "mailstorage.h"

SearchRequest::SearchRequest(quint64 accountId, quint64 requestId, const SearchQuery &query,
                             const SearchOptions &options, QObject *parent)
    : BaseSearchRequest(accountId, requestId, query, options, SearchCommand::Mailbox, parent)
{
}

int SearchRequest::remainingCount() const
{
    return mRemainingCount;
}

QList<qulonglong> SearchRequest::matchingIds() const
{
    return mMatchingIds;
}

void SearchRequest::startRequest()
{
    // With low index 5 and high index 4 the request ends here; without an account the base class
    // decides.
    if (account() && options().highIndexRange() < options().lowIndexRange()) {
        qCInfo(eas) << "Search asks for no results, nothing sent";
        setStatus(RequestStatusSuccess);
        reportRequestCompleted();
        return;
    }
    BaseSearchRequest::startRequest();
}

void SearchRequest::takeResults(SearchCommand &command)
{
    EasAccount *easAccount = account();
    QSharedPointer<MailStorage> storage;
    if (easAccount)
        storage = easAccount->mailStorage();
    if (!storage) {
        qCCritical(eas) << "MailStorage is null";
        fail();
        return;
    }
    QList<unsigned long long> localIds;
    if (!storage->addSearchResults(command.emailItems(), localIds)) {
        qCCritical(eas) << "Search results could not be stored";
        fail();
        return;
    }
    // Reached only when the store took the mails, so a failure above leaves both members
    // untouched.
    for (const unsigned long long id : qAsConst(localIds))
        mMatchingIds.append(id);
    mRemainingCount = command.remainingCount();
    reportRequestCompleted();
}
