/*
 * Gives a constant answer to every query and ignores every notification, so code that needs an
 * account can run without settings, storage or a server. The object has no state of its own: what
 * a setter receives is dropped, and the matching getter goes on returning its fixed value. A test
 * that needs a value to stick overrides both.
 */
#ifndef STUBACCOUNT_H
#define STUBACCOUNT_H

// An account object with nothing behind it (library eas-engine-test-support):
// enabled, no stores, no configurations, no credentials. A test overrides
// only what its code under test asks of the account.

#include "easaccount.h"

// Concrete as it stands, so a test can create it directly or derive from it.
class StubAccount : public EasAccount
{
public:
    // The default id is an arbitrary non-zero number; pass ids when a test has to tell accounts
    // apart.
    explicit StubAccount(quint64 id = 7) : EasAccount(id) {}

    bool enabled() const override { return true; }
    QString userName() const override { return QString(); }
    QString password() const override { return QString(); }
    QString accessToken() const override { return QString(); }
    bool useOAuth() const override { return false; }
    QString serverAddress() const override { return QString(); }
    bool serverConflictPolicy() const override { return false; }
    QString sslCertificatePassword() const override { return QString(); }
    // This and the other shared pointers are null, so the code under test must either check them
    // or get an override.
    QSharedPointer<CalendarAccountConfiguration> calendarConfiguration() const override { return {}; }
    QSharedPointer<ContactsAccountConfiguration> contactsConfiguration() const override { return {}; }
    QSharedPointer<EmailAccountConfiguration> emailConfiguration() const override { return {}; }
    QSharedPointer<ScheduleAccountConfiguration> scheduleConfiguration() const override { return {}; }
    QSharedPointer<ConnectionAccountConfiguration> connectionConfiguration() const override { return {}; }
    QSharedPointer<MailStorage> mailStorage() const override { return {}; }
    QSharedPointer<CalendarStorage> calendarStorage() const override { return {}; }
    QSharedPointer<ContactStorage> contactStorage() override { return {}; }
    ProtocolVersion preferredProtocolVersion() const override { return ProtocolVersionUndefined; }
    QString policyKey() const override { return QString(); }
    // The key is discarded: policyKey() stays empty even after a key was set.
    void setPolicyKey(const QString &) override {}
    // True from the start, and setFirstSyncCompleted(false) does not change it.
    bool firstSyncCompleted() const override { return true; }
    void setFirstSyncCompleted(bool) override {}
    QStringList lastKnownVersions() const override { return {}; }
    void setLastKnownVersions(const QStringList &) override {}
    QStringList lastKnownSupportedCommands() const override { return {}; }
    void setLastKnownSupportedCommands(const QStringList &) override {}
    // Null, so code that goes on to use the manager needs an override.
    ProvisionManager *provisionManager() override { return nullptr; }
    bool remoteWipeRequested() override { return false; }
    void credentialsNeedUpdate() override {}
    void onAuthenticationFailedError() override {}
};

#endif // STUBACCOUNT_H
