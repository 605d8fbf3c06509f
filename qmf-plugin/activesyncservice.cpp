/*
 * Builds one account's service around a single client shared by its source and sink. Actions go
 * down through those two to the client. Their completion signals are relayed as the service's own,
 * as is the client's progress, while client errors pass through a slot that turns them into a
 * status update. The account id is held only in the client, so every question about the account is
 * answered from there.
 */
#include "activesyncservice.h"

#include "activesyncserviceplugin.h"
#include "activesyncservicesink.h"
#include "activesyncservicesource.h"
#include "exchangeactivesync_qlog.h"

// The client is both a member and a QObject child: as a member it is destroyed before the base
// class deletes children, so it is not deleted twice.
ActiveSyncService::ActiveSyncService(const QMailAccountId &id)
    : QMailMessageService()
    , mClient(this)
{
    EAS_QMF_LOG << "ActiveSyncService::ActiveSyncService(const QMailAccountId&)";
    // Made before the account is set: neither may depend on it.
    mSource = new ActiveSyncServiceSource(this, &mClient);
    mSink = new ActiveSyncServiceSink(this, &mClient);
    mClient.setAccountId(id);

    connect(mSource, QOverload<bool>::of(&ActiveSyncServiceSource::actionCompleted), this,
            QOverload<bool>::of(&ActiveSyncService::actionCompleted));
    connect(mSource, QOverload<bool, qulonglong>::of(&ActiveSyncServiceSource::actionCompleted), this,
            QOverload<bool, quint64>::of(&ActiveSyncService::actionCompleted));
    connect(mSink, QOverload<bool>::of(&ActiveSyncServiceSink::actionCompleted), this,
            QOverload<bool>::of(&ActiveSyncService::actionCompleted));
    connect(mSink, QOverload<bool, qulonglong>::of(&ActiveSyncServiceSink::actionCompleted), this,
            QOverload<bool, quint64>::of(&ActiveSyncService::actionCompleted));
    connect(&mClient, &ActiveSyncClient::progressChanged, this,
            QOverload<uint, uint>::of(&ActiveSyncService::progressChanged));
    connect(&mClient, &ActiveSyncClient::serviceActionError, this, &ActiveSyncService::onServiceActionError);
}

ActiveSyncService::~ActiveSyncService()
{
    EAS_QMF_LOG << "virtual ActiveSyncService::~ActiveSyncService()";
    // Both hold a pointer to the client, which as a member outlives this body, so they must go
    // here.
    delete mSource;
    delete mSink;
}

QString ActiveSyncService::service() const
{
    EAS_QMF_LOG << Q_FUNC_INFO;
    return ActiveSyncServicePlugin::serviceKey();
}

QMailAccountId ActiveSyncService::accountId() const
{
    EAS_QMF_LOG << Q_FUNC_INFO;
    return mClient.accountId();
}

bool ActiveSyncService::hasSource() const
{
    return true;
}

QMailMessageSource &ActiveSyncService::source() const
{
    return *mSource;
}

bool ActiveSyncService::hasSink() const
{
    return true;
}

QMailMessageSink &ActiveSyncService::sink() const
{
    return *mSink;
}

bool ActiveSyncService::available() const
{
    EAS_QMF_LOG << Q_FUNC_INFO;
    return true;
}

bool ActiveSyncService::cancelOperation(QMailServiceAction::Status::ErrorCode code, const QString &text)
{
    EAS_QMF_LOG << Q_FUNC_INFO;
    EAS_QMF_LOG << text;
    // Without a valid account the cancel fails before it reaches the client's requests; the text
    // is only logged.
    if (!mClient.hasValidAccount()) {
        EAS_QMF_LOG << "ActiveSyncClient doesn't have valid account";
        return false;
    }
    return mClient.cancelOperation(code);
}

void ActiveSyncService::onServiceActionError(QMailServiceAction::Status::ErrorCode code)
{
    EAS_QMF_LOG << Q_FUNC_INFO;
    // Folder and message ids are left invalid, so the status concerns the account alone.
    updateStatus(code, QString(), mClient.accountId(), QMailFolderId(), QMailMessageId(), 0);
}
