/*
 * Declares how one account reaches its server, as an abstract interface that leaves the storage to
 * a subclass. Only the scheme and the server path have bodies here: the scheme follows the secure
 * connection flag, and the path is fixed.
 */
#ifndef CONNECTIONACCOUNTCONFIGURATION_H
#define CONNECTIONACCOUNTCONFIGURATION_H

#include "baseaccountconfiguration.h"

class ConnectionAccountConfiguration : public BaseAccountConfiguration
{
    Q_OBJECT
public:
    using BaseAccountConfiguration::BaseAccountConfiguration;

    // Certificates that fail their checks are accepted: the one of this
    // fingerprint (ExchangeActiveSync::certificateFingerprint) only.
    virtual bool acceptAllCertificates() const = 0;
    virtual QString acceptedCertificate() const = 0;
    virtual void setAcceptedCertificate(const QString &fingerprint) = 0;
    virtual QString scheme() const;
    // Ends in setSecureConnection(), so a subclass that saves the flag saves the scheme with it.
    virtual void setScheme(const QString &scheme);
    virtual bool secureConnection() const = 0;
    virtual void setSecureConnection(bool secure) = 0;
    virtual int portNumber() const = 0;
    virtual void setPortNumber(int port) = 0;
    virtual QString serverAddress() const = 0;
    virtual void setServerAddress(const QString &address) = 0;
    virtual QString domainName() const = 0;
    virtual QString serverPath() const;
    virtual QString userCertificatePath() const = 0;

signals:
    // Names only the account, so a receiver asks the getters for the new values.
    void connectionConfigurationChanged(EasAccountId accountId);
};

#endif // CONNECTIONACCOUNTCONFIGURATION_H
