/*
 * Caches the e-mail settings of one account and refreshes them when the accounts database reports
 * an update. updateConfiguration() reads the values, compares them with the cache and emits one
 * signal for whatever changed. Password changes are noticed through a stored counter, compared
 * with the one held since the account last reported credentialsChanged. The selected service is
 * state of the shared Accounts::Account object, so code here selects the scope it needs before
 * reading.
 */
#include "emailaccountconfigurationimpl.h"

#include "accountservices.h"
#include "debugtools.h"
#include "easaccount.h"

#include <Accounts/Manager>
#include <QTimer>

namespace {
const QString kCredentialsUpdateCounter = QStringLiteral("credentials_update_counter");
const QString kFirstSyncCompleted = QStringLiteral("firstSyncCompleted");

// Stores a freshly read value and tells whether it differed from the cached one.
template<typename T>
bool refresh(T &cached, const T &read)
{
    // The result is true just for a real change, which lets updateConfiguration() stay silent when
    // an update touched other keys.
    if (cached == read)
        return false;
    cached = read;
    return true;
}
} // namespace

EmailAccountConfigurationImpl::EmailAccountConfigurationImpl(Accounts::Account *account, quint64 accountId,
                                                             QObject *parent)
    : EmailAccountConfiguration(accountId, parent)
    , mManager(new Accounts::Manager(AccountServices::EmailType, this))
    , mAccount(account)
    , mAccountId(accountId)
{
    // The manager is built for the e-mail service type because accountUpdated is emitted just by
    // managers that have a service type.
    connect(mManager, &Accounts::Manager::accountUpdated,
            this, &EmailAccountConfigurationImpl::onEmailAccountUpdated);

    mScope = AccountServices::find(mAccount, AccountServices::EmailType);
    if (mScope.isValid())
        qCInfo(eas) << "email service found";

    mAccount->selectService(mScope);
    // Has to be read before updateConfiguration(), which compares against it: left at 0, a stored
    // counter of 3 would look like a changed password at every start.
    mCredentialsUpdateCounter = mAccount->valueAsInt(kCredentialsUpdateCounter, 0);

    updateConfiguration();
    // connectToSignal() needs the account to be in the directory already, so the lookup waits
    // until control is back in the event loop. With this object as context, the call is dropped if
    // the object is destroyed first.
    QTimer::singleShot(0, this, &EmailAccountConfigurationImpl::connectToSignal);
}

// The getters answer from the cache and leave the account's selected service untouched.
bool EmailAccountConfigurationImpl::enabled() const { return mEnabled; }
bool EmailAccountConfigurationImpl::saveInSentItems() const { return mSaveInSentItems; }
bool EmailAccountConfigurationImpl::conversationMode() const { return mConversationMode; }
bool EmailAccountConfigurationImpl::signatureEnabled() const { return mSignatureEnabled; }
QString EmailAccountConfigurationImpl::signature() const { return mSignature; }
QString EmailAccountConfigurationImpl::emailAddress() const { return mEmailAddress; }
int EmailAccountConfigurationImpl::previewSize() const { return mPreviewSize; }
int EmailAccountConfigurationImpl::syncPastTime() const { return mSyncPastTime; }
bool EmailAccountConfigurationImpl::firstSyncCompleted() const { return mFirstSyncCompleted; }

void EmailAccountConfigurationImpl::setFirstSyncCompleted(bool completed)
{
    if (completed == mFirstSyncCompleted)
        return;
    // Once the cache holds the stored value too, a later read from the database finds no
    // difference and this write causes no change signal.
    AccountServices::store(mAccount, mScope, kFirstSyncCompleted, completed);
    mFirstSyncCompleted = completed;
}

void EmailAccountConfigurationImpl::onEmailAccountUpdated(Accounts::AccountId id)
{
    // The manager reports updates of other accounts as well.
    if (id != accountId())
        return;
    qCInfo(eas) << "updating email account config";
    updateConfiguration();
}

void EmailAccountConfigurationImpl::updateConfiguration()
{
    mAccount->selectService(mScope);
    bool changed = false;
    // The refresh stands on the right of |= so that it runs each time. With || the first change
    // found would skip the remaining reads and leave those fields stale.
    changed |= refresh(mEnabled, mAccount->valueAsBool(QStringLiteral("enabled")));
    changed |= refresh(mConversationMode, mAccount->valueAsBool(QStringLiteral("conversation_mode")));
    changed |= refresh(mSaveInSentItems, mAccount->valueAsBool(QStringLiteral("save_in_sent_items")));
    changed |= refresh(mSignatureEnabled, mAccount->valueAsBool(QStringLiteral("signatureEnabled")));
    changed |= refresh(mFirstSyncCompleted, mAccount->valueAsBool(kFirstSyncCompleted));
    changed |= refresh(mSignature, mAccount->valueAsString(QStringLiteral("signature")));
    changed |= refresh(mPreviewSize, mAccount->valueAsInt(QStringLiteral("preview_size")));
    // The filter alone is not worth a notification: it is read when a sync starts.
    mSyncPastTime = mAccount->valueAsInt(QStringLiteral("sync_past_time"));
    // Read while the e-mail service is still selected; after the next call the same key would be
    // looked up in the account's global settings.
    const int credentialsUpdateCounter = mAccount->valueAsInt(kCredentialsUpdateCounter, 0);

    // Without an argument this selects the account's global settings, where the address is kept.
    mAccount->selectService();
    changed |= refresh(mEmailAddress, mAccount->valueAsString(QStringLiteral("connection/emailaddress")));
    // Emitted after all the fields are refreshed, so a receiver that calls the getters sees one
    // consistent set.
    if (changed)
        emit emailConfigurationChanged(accountId());

    // The held counter is deliberately not advanced here. With 3 held and 4 stored, each update
    // emits passwordChanged until credentialsChanged arrives and updateCredentialsUpdateCounter()
    // takes over the 4.
    if (credentialsUpdateCounter != mCredentialsUpdateCounter) {
        qCInfo(eas) << "password changed";
        emit passwordChanged();
    }
}

void EmailAccountConfigurationImpl::connectToSignal()
{
    EasAccount *account = EasAccount::find(mAccountId);
    if (!account) {
        qCInfo(eas) << "account object is null:" << mAccountId;
        return;
    }
    connect(account, &EasAccount::credentialsChanged,
            this, &EmailAccountConfigurationImpl::updateCredentialsUpdateCounter);
}

void EmailAccountConfigurationImpl::updateCredentialsUpdateCounter(EasAccountId id)
{
    if (id != mAccount->id())
        return;
    // updateConfiguration() leaves the global settings selected, so the e-mail service has to be
    // selected again before the counter is read.
    mAccount->selectService(mScope);
    mCredentialsUpdateCounter = mAccount->valueAsInt(kCredentialsUpdateCounter, 0);
    qCInfo(eas) << "mCredentialsUpdateCounter: " << mCredentialsUpdateCounter;
}
