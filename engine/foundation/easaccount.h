#ifndef EASACCOUNT_H
#define EASACCOUNT_H

#include "easaccountid.h"

#include <QDateTime>
#include <QObject>
#include <QSharedPointer>
#include <QStringList>

class AlwaysOnManager;
class CalendarAccountConfiguration;
class CalendarStorage;
class ConnectionAccountConfiguration;
class ContactStorage;
class ContactsAccountConfiguration;
class EmailAccountConfiguration;
class MailStorage;
class ProvisionManager;
class ScheduleAccountConfiguration;

// The engine's view of one account: identity, settings, credentials, negotiated
// protocol, stores and configuration. Only the in-memory state lives here.
class EasAccount : public QObject
{
    Q_OBJECT
public:
    enum ProtocolVersion {
        ProtocolVersionUndefined = 0,
        ProtocolVersion12_0 = 0x1200,
        ProtocolVersion12_1 = 0x1201,
        ProtocolVersion14_0 = 0x1400,
        ProtocolVersion14_1 = 0x1401,
    };
    Q_ENUM(ProtocolVersion)

    enum Service {
        ServiceEmail = 1,
        ServiceCalendar = 2,
        ServiceContacts = 4,
    };
    Q_ENUM(Service)

    EasAccount(quint64 id, QObject *parent = nullptr);

    quint64 id() const;
    void setId(quint64 id);
    AlwaysOnManager *alwaysOnManager() const;
    QByteArray encodedProtocolVersion() const;
    // Asks the platform's sync daemon whether it synchronises the account on
    // its own schedule. Its answer is a broadcast, heard only by a daemon
    // already listening, and switches always-on.
    void askSyncedExternally() const;

    // The account of that id in the AccountDirectory; null when there is
    // none.
    static EasAccount *find(quint64 id);
    static QByteArray encodedProtocolVersion(ProtocolVersion version);
    static ProtocolVersion toProtocolVersion(const QByteArray &text);
    // Where the account's downloaded attachments are kept; removed with it.
    static QString attachmentsFolder(quint64 id);
    // Removes that folder with its files, never what a link in it or in its
    // place leads to (AttachmentFolder); true when it is gone or never was,
    // false when something stayed (logged). Other apps can write there, so
    // what it holds never keeps the account's data from going.
    static bool removeAttachmentsFolder(quint64 id);

    virtual bool alwaysOn() const;
    // Only the flag: the implementation makes and switches the push
    // scheduler.
    virtual void setAlwaysOn(bool on);
    virtual bool enabled() const = 0;
    virtual QString userName() const = 0;
    virtual QString password() const = 0;
    virtual QString accessToken() const = 0;
    virtual bool useOAuth() const = 0;
    virtual QByteArray authenticationCookie() const;
    virtual QString serverAddress() const = 0;
    virtual bool serverConflictPolicy() const = 0;
    virtual QString sslCertificatePassword() const = 0;
    virtual QSharedPointer<CalendarAccountConfiguration> calendarConfiguration() const = 0;
    virtual QSharedPointer<ContactsAccountConfiguration> contactsConfiguration() const = 0;
    virtual QSharedPointer<EmailAccountConfiguration> emailConfiguration() const = 0;
    virtual QSharedPointer<ScheduleAccountConfiguration> scheduleConfiguration() const = 0;
    virtual QSharedPointer<ConnectionAccountConfiguration> connectionConfiguration() const = 0;
    virtual QSharedPointer<MailStorage> mailStorage() const = 0;
    virtual QSharedPointer<CalendarStorage> calendarStorage() const = 0;
    virtual QSharedPointer<ContactStorage> contactStorage() = 0;
    virtual QString deviceId() const;
    // Starts the ClientId of every item this install uploads. Servers take a
    // ClientId they have seen from any of the user's devices as a repeated
    // upload, and local ids start again in every new store.
    virtual QString clientIdPrefix();
    virtual QString deviceType() const;
    virtual ProtocolVersion protocolVersion() const;
    virtual void setProtocolVersion(ProtocolVersion version);
    virtual ProtocolVersion preferredProtocolVersion() const = 0;
    virtual const QStringList &supportedCommands() const;
    virtual void setSupportedCommands(const QStringList &commands);
    virtual bool commandIsSupported(const QString &command);
    virtual QString policyKey() const = 0;
    virtual void setPolicyKey(const QString &policyKey) = 0;
    virtual QDateTime lastSyncTime(Service service) const;
    virtual void setLastSyncTime(Service service, const QDateTime &time);
    virtual int heartbeatInterval() const;
    virtual void setHeartbeatInterval(int seconds);
    virtual bool firstSyncCompleted() const = 0;
    virtual void setFirstSyncCompleted(bool completed) = 0;
    virtual QStringList lastKnownVersions() const = 0;
    virtual void setLastKnownVersions(const QStringList &versions) = 0;
    virtual QStringList lastKnownSupportedCommands() const = 0;
    virtual void setLastKnownSupportedCommands(const QStringList &commands) = 0;
    virtual ProvisionManager *provisionManager() = 0;
    virtual bool remoteWipeRequested() = 0;
    // A wipe is ordered and not yet done: nothing of the account goes to the
    // server any more.
    virtual bool wipeOrdered() const;
    virtual bool isReady() const;
    // No credentials in hand, and the credentials store has not said there
    // are none: its answer is awaited, or never came. A request sent now
    // would go without them and be refused, a failed login the server counts.
    virtual bool awaitsCredentials() const;
    virtual void credentialsNeedUpdate() = 0;
    // A request with the current credentials got through: a mark that they
    // need an update is stale.
    virtual void credentialsAccepted();

public slots:
    virtual void onAuthenticationFailedError() = 0;

signals:
    void credentialsChanged(EasAccountId accountId);
    void sslCertificateCredentialsChanged(EasAccountId accountId);
    void calendarConfigurationChanged(EasAccountId accountId);
    void contactsConfigurationChanged(EasAccountId accountId);
    void connectionConfigurationChanged(EasAccountId accountId);
    void emailConfigurationChanged(EasAccountId accountId);
    void scheduleConfigurationChanged(EasAccountId accountId);
    void readyChanged();
    void credentialsFailed(EasAccountId accountId);

protected:
    void setAlwaysOnManager(AlwaysOnManager *manager);

private slots:
    void onAccountConfigChanged(qulonglong accountId);

private:
    int mHeartbeatInterval = 300;
    bool mAlwaysOn = false;
    quint64 mId;
    QDateTime mLastSyncEmail;
    QDateTime mLastSyncCalendar;
    QDateTime mLastSyncContacts;
    ProtocolVersion mProtocolVersion = ProtocolVersionUndefined;
    AlwaysOnManager *mAlwaysOnManager = nullptr;
    QStringList mSupportedCommands;
};

#endif // EASACCOUNT_H
