#ifndef EMAILACCOUNTCONFIGURATIONIMPL_H
#define EMAILACCOUNTCONFIGURATIONIMPL_H

#include "emailaccountconfiguration.h"

#include <Accounts/Account>
#include <Accounts/Service>

namespace Accounts {
class Manager;
}

// The e-mail service's settings of one account, kept in step with the
// accounts database.
class EmailAccountConfigurationImpl : public EmailAccountConfiguration
{
    Q_OBJECT
public:
    EmailAccountConfigurationImpl(Accounts::Account *account, quint64 accountId, QObject *parent = nullptr);

    bool enabled() const override;
    bool saveInSentItems() const override;
    bool conversationMode() const override;
    bool signatureEnabled() const override;
    QString signature() const override;
    QString emailAddress() const override;
    int previewSize() const override;
    int syncPastTime() const override;
    bool firstSyncCompleted() const override;
    void setFirstSyncCompleted(bool completed) override;

private slots:
    void onEmailAccountUpdated(Accounts::AccountId id);
    void connectToSignal();
    void updateCredentialsUpdateCounter(EasAccountId id);

private:
    void updateConfiguration();

    // The counter of the last credentials the account fetched; a different
    // stored value means the credentials were changed by the account setup.
    int mCredentialsUpdateCounter = 0;
    Accounts::Manager *mManager;
    Accounts::Account *mAccount;
    Accounts::Service mScope;
    quint64 mAccountId;
    bool mConversationMode = false;
    bool mEnabled = false;
    bool mSaveInSentItems = false;
    bool mSignatureEnabled = false;
    bool mFirstSyncCompleted = false;
    int mPreviewSize = 0;
    int mSyncPastTime = 0;
    QString mSignature;
    QString mEmailAddress;
};

#endif // EMAILACCOUNTCONFIGURATIONIMPL_H
