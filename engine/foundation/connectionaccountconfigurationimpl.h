/*
 * Declares the connection settings backed by the accounts database, with one member for each
 * stored value as the copy that the getters return.
 */
#ifndef CONNECTIONACCOUNTCONFIGURATIONIMPL_H
#define CONNECTIONACCOUNTCONFIGURATIONIMPL_H

#include "connectionaccountconfiguration.h"

#include <Accounts/Account>
#include <Accounts/Service>

// The server connection settings of one account (global scope).
class ConnectionAccountConfigurationImpl : public ConnectionAccountConfiguration
{
    Q_OBJECT
public:
    ConnectionAccountConfigurationImpl(Accounts::Account *account, quint64 accountId, QObject *parent = nullptr);

    bool acceptAllCertificates() const override;
    QString acceptedCertificate() const override;
    void setAcceptedCertificate(const QString &fingerprint) override;
    bool secureConnection() const override;
    void setSecureConnection(bool secure) override;
    int portNumber() const override;
    void setPortNumber(int port) override;
    QString serverAddress() const override;
    void setServerAddress(const QString &address) override;
    QString domainName() const override;
    QString userCertificatePath() const override;

private slots:
    void onAccountUpdated(Accounts::AccountId id);

private:
    // Replaces the whole copy with what the account holds and emits the change signal each time,
    // changed or not.
    void updateConfiguration();

    // Belongs to the caller and is used by every setter and re-read, so it must not be deleted
    // before this object.
    Accounts::Account *mAccount;
    // Never assigned, so it stays an invalid service, and selecting that means the account's
    // global settings.
    Accounts::Service mScope;
    // Must start as false: the first read compares with it to decide whether to log the warning.
    bool mAcceptAllCertificates = false;
    QString mAcceptedCertificate;
    bool mSecureConnection = false;
    int mPortNumber = 0;
    QString mServerAddress;
    QString mDomainName;
    QString mUserCertificatePath;
};

#endif // CONNECTIONACCOUNTCONFIGURATIONIMPL_H
