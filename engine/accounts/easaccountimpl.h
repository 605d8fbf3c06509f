#ifndef EASACCOUNTIMPL_H
#define EASACCOUNTIMPL_H

#include "easaccount.h"

#include <QHash>
#include <QPointer>
#include <SignOn/AuthSession>
#include <SignOn/Error>
#include <SignOn/SessionData>

class QTimer;

namespace Accounts {
class Account;
}

namespace SignOn {
class Identity;
}

// An account of the accounts database bound to the engine: its settings,
// configuration objects, stores, single sign-on credentials and remote wipe.
class EasAccountImpl : public EasAccount
{
    Q_OBJECT
public:
    EasAccountImpl(Accounts::Account *account, quint64 id, QObject *parent = nullptr);
    ~EasAccountImpl() override;

    void setAlwaysOn(bool on) override;
    bool enabled() const override;
    QString userName() const override;
    QString password() const override;
    QString accessToken() const override;
    bool useOAuth() const override;
    QString serverAddress() const override;
    bool serverConflictPolicy() const override;
    QString sslCertificatePassword() const override;
    QSharedPointer<CalendarAccountConfiguration> calendarConfiguration() const override;
    QSharedPointer<ContactsAccountConfiguration> contactsConfiguration() const override;
    QSharedPointer<EmailAccountConfiguration> emailConfiguration() const override;
    QSharedPointer<ScheduleAccountConfiguration> scheduleConfiguration() const override;
    QSharedPointer<ConnectionAccountConfiguration> connectionConfiguration() const override;
    QSharedPointer<MailStorage> mailStorage() const override;
    QSharedPointer<CalendarStorage> calendarStorage() const override;
    QSharedPointer<ContactStorage> contactStorage() override;
    QString deviceId() const override;
    QString clientIdPrefix() override;
    ProtocolVersion preferredProtocolVersion() const override;
    QString policyKey() const override;
    void setPolicyKey(const QString &policyKey) override;
    QDateTime lastSyncTime(Service service) const override;
    void setLastSyncTime(Service service, const QDateTime &time) override;
    bool firstSyncCompleted() const override;
    void setFirstSyncCompleted(bool completed) override;
    QStringList lastKnownVersions() const override;
    void setLastKnownVersions(const QStringList &versions) override;
    QStringList lastKnownSupportedCommands() const override;
    void setLastKnownSupportedCommands(const QStringList &commands) override;
    ProvisionManager *provisionManager() override;
    bool remoteWipeRequested() override;
    bool wipeOrdered() const override;
    bool isReady() const override;
    bool awaitsCredentials() const override;
    void credentialsNeedUpdate() override;
    void credentialsAccepted() override;

    // Push runs while the account asks for it and is enabled: called again
    // when the account's switch may have changed.
    void schedulePush();

    bool isRemoteWipeRequested() const;
    bool startRemoteWipeTimeout();
    // Only this service knows the client certificate's pass phrase and its
    // copy with the private key: wiped or removed, the account takes them
    // along. Notes the pass phrase, and the identities given, for removal,
    // then removes the copy; false, with nothing removed, when the note
    // cannot be saved.
    bool removeCertificate(const QList<quint32> &identityIds = {});

    // How long one read of the credentials may go unanswered before it is
    // asked again; tests shorten it.
    static void setCredentialsWait(int milliseconds);
    // Whether local mail changes bring a synchronisation of their folders;
    // tests that run the requests themselves switch it off.
    static void setLocalMailChangesSynced(bool on);

public slots:
    void onAuthenticationFailedError() override;

private slots:
    void onEmailConfigurationChanged(EasAccountId id);
    void onLocalMailChanges(const QStringList &localFolderIds);
    void retrieveCredentials();
    void retrieveSslCertificateCredentials();
    void onSignOnResponse(const SignOn::SessionData &data);
    void onSignOnError(const SignOn::Error &error);
    void onSslCredSignOnResponse(const SignOn::SessionData &data);
    void onSslCredSignOnError(const SignOn::Error &error);
    void onCredentialsUnavailable();
    void onRemoteWipeTimeout();
    void onCredentialsWaitExpired();

private:
    void initialize();
    void chooseDeviceId();
    void addPendingRequest();
    void removePendingRequest();
    void failCredentials();
    quint32 getCredentialsId() const;
    quint32 getSslCertificateCredentialsId() const;
    QString getSsoMethod() const;
    QString getSsoMechanism() const;
    SignOn::SessionData sessionData() const;
    void addOAuthData(SignOn::SessionData &data) const;
    void clearSignOnIdentity();
    void wipeData();
    void clearSslCredSignOnIdentity();
    QString globalText(const QString &key) const;
    bool storeGlobalText(const QString &key, const QString &text);
    void saveUnsavedTexts();

    QPointer<QTimer> mRemoteWipeTimer;
    Accounts::Account *mAccount;
    QSharedPointer<CalendarAccountConfiguration> mCalendarConfiguration;
    QSharedPointer<ContactsAccountConfiguration> mContactsConfiguration;
    QSharedPointer<ConnectionAccountConfiguration> mConnectionConfiguration;
    QSharedPointer<EmailAccountConfiguration> mEmailConfiguration;
    QSharedPointer<ScheduleAccountConfiguration> mScheduleConfiguration;
    QSharedPointer<MailStorage> mMailStorage;
    QSharedPointer<CalendarStorage> mCalendarStorage;
    QSharedPointer<ContactStorage> mContactStorage;
    QString mPassword;
    QString mAccessToken;
    QString mSslCertificatePassword;
    SignOn::Identity *mIdentity = nullptr;
    SignOn::Identity *mSslCertIdentity = nullptr;
    QPointer<SignOn::AuthSession> mSession;
    QPointer<SignOn::AuthSession> mSslCertSession;
    ProvisionManager *mProvisionManager = nullptr;
    int mPendingRequests = 0;
    // Runs while credentials reads are unanswered; the waits spent so far.
    QTimer *mCredentialsWait = nullptr;
    int mCredentialsWaits = 0;
    // The store answered the last read of the credentials, with them or
    // without.
    bool mCredentialsAnswered = false;
    bool mWiping = false;
    // Values the accounts database refused to save, by key.
    QHash<QString, QString> mUnsavedTexts;
};

#endif // EASACCOUNTIMPL_H
