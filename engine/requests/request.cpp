#include "request.h"

#include "requestmanager.h"

#include <QDateTime>

Request::Request(unsigned long long accountId, unsigned long long requestId, QObject *parent)
    : QObject(parent)
    , mAccountId(accountId)
    , mId(requestId)
{
}

quint64 Request::accountId() const { return mAccountId; }
quint64 Request::id() const { return mId; }
int Request::status() const { return mStatus; }
void Request::setStatus(int status) { mStatus = status; }

EasAccount *Request::account() const
{
    return requestManager()->account(mAccountId);
}

bool Request::isExpired() const
{
    return mStarted && QDateTime::currentMSecsSinceEpoch() - mStartTime > 300000;
}

bool Request::successfullyFinished() const { return mStatus == 0 || mStatus == 1; }
bool Request::started() const { return mStarted; }
QString Request::commandName() const { return QString(); }

void Request::start()
{
    if (started())
        return;
    mStartTime = QDateTime::currentMSecsSinceEpoch();
    mStarted = true;
    startRequest();
}

void Request::cancel()
{
    if (started()) {
        cancelRequest();
        return;
    }
    mStatus = -4;
    emit requestCompleted(mAccountId, mId);
}

void Request::reportRequestCompleted()
{
    mStarted = false;
    emit requestCompleted(mAccountId, mId);
}

RequestManager *Request::requestManager()
{
    return RequestManager::instance();
}
