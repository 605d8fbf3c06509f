/*
 * Keeps a copy in memory of one account's server connection settings and writes changes back to
 * the accounts database. The constructor and each reported update of this account read the whole
 * set anew and emit the change signal. The setters share one path: select the scope, set the
 * value, save, then change the copy, so that the getter gives the new value without waiting for
 * the re-read.
 */
#include "connectionaccountconfigurationimpl.h"

#include "accountservices.h"
#include "debugtools.h"

#include <Accounts/Manager>

namespace {
// Keys that are both written and read stand here, so that a setter and the re-read use the same
// spelling; keys that are only read are spelled out in updateConfiguration().
const QString kSecureConnection = QStringLiteral("connection/secure_connection");
const QString kPort = QStringLiteral("connection/port");
const QString kServerAddress = QStringLiteral("connection/server_address");
const QString kAcceptedCertificate = QStringLiteral("connection/accepted_certificate");
} // namespace

ConnectionAccountConfigurationImpl::ConnectionAccountConfigurationImpl(Accounts::Account *account,
                                                                       quint64 accountId, QObject *parent)
    : ConnectionAccountConfiguration(accountId, parent)
    , mAccount(account)
{
    // Needed only for its signal, so no member keeps it; as a child it is deleted with this
    // object.
    auto *manager = new Accounts::Manager(AccountServices::EmailType, this);
    connect(manager, &Accounts::Manager::accountUpdated,
            this, &ConnectionAccountConfigurationImpl::onAccountUpdated);
    updateConfiguration();
}

bool ConnectionAccountConfigurationImpl::acceptAllCertificates() const { return mAcceptAllCertificates; }
QString ConnectionAccountConfigurationImpl::acceptedCertificate() const { return mAcceptedCertificate; }
bool ConnectionAccountConfigurationImpl::secureConnection() const { return mSecureConnection; }
int ConnectionAccountConfigurationImpl::portNumber() const { return mPortNumber; }
QString ConnectionAccountConfigurationImpl::serverAddress() const { return mServerAddress; }
QString ConnectionAccountConfigurationImpl::domainName() const { return mDomainName; }
QString ConnectionAccountConfigurationImpl::userCertificatePath() const { return mUserCertificatePath; }

// The setters save at once but announce nothing: the accounts database reports
// the update, and the re-read announces it.
void ConnectionAccountConfigurationImpl::setSecureConnection(bool secure)
{
    // The account object remembers the service selected last, so every access to it selects the
    // scope first, or the value could land among another service's settings.
    mAccount->selectService(mScope);
    mAccount->setValue(kSecureConnection, secure);
    qCInfo(eas) << "saving new secure connection value" << (secure ? "true" : "false")
                << "for account" << accountId();
    // setValue() only notes the change in the account object; this call writes it to the database
    // and returns when that has ended.
    mAccount->syncAndBlock();
    mSecureConnection = secure;
}

void ConnectionAccountConfigurationImpl::setPortNumber(int port)
{
    mAccount->selectService(mScope);
    mAccount->setValue(kPort, port);
    qCInfo(eas) << "saving new server port" << port << "for account" << accountId();
    mAccount->syncAndBlock();
    mPortNumber = port;
}

void ConnectionAccountConfigurationImpl::setServerAddress(const QString &address)
{
    mAccount->selectService(mScope);
    mAccount->setValue(kServerAddress, address);
    qCInfo(eas) << "saving new server address" << address << "for account" << accountId();
    mAccount->syncAndBlock();
    mServerAddress = address;
}

void ConnectionAccountConfigurationImpl::setAcceptedCertificate(const QString &fingerprint)
{
    mAccount->selectService(mScope);
    mAccount->setValue(kAcceptedCertificate, fingerprint);
    qCInfo(eas) << "saving the accepted server certificate" << fingerprint << "for account" << accountId();
    mAccount->syncAndBlock();
    mAcceptedCertificate = fingerprint;
}

void ConnectionAccountConfigurationImpl::onAccountUpdated(Accounts::AccountId id)
{
    // The signal may concern any account the manager knows, not just this one.
    if (id != accountId())
        return;
    qCInfo(eas) << "updating connection account config";
    updateConfiguration();
}

void ConnectionAccountConfigurationImpl::updateConfiguration()
{
    mAccount->selectService(mScope);
    // Taken before the next line overwrites the member. A re-read that goes from true to true
    // stays silent, while true, then false, then true warns again.
    const bool acceptedAll = mAcceptAllCertificates;
    mAcceptAllCertificates = mAccount->valueAsBool(QStringLiteral("connection/accept_all_certificates"));
    // Said when the account starts so, and again only when switched on later.
    if (mAcceptAllCertificates && !acceptedAll)
        qCWarning(eas) << "Account" << accountId()
                       << "accepts its server's certificate unchecked (the one accepted for it, no other), and "
                          "redirects to other hosts are not followed";
    // Blanks around the stored fingerprint are dropped, and a missing key gives an empty string.
    mAcceptedCertificate = mAccount->valueAsString(kAcceptedCertificate).trimmed();
    mSecureConnection = mAccount->valueAsBool(kSecureConnection);
    // A port that was never stored reads as 0.
    mPortNumber = mAccount->valueAsInt(kPort);
    mServerAddress = mAccount->valueAsString(kServerAddress);
    mDomainName = mAccount->valueAsString(QStringLiteral("connection/domain"));
    mUserCertificatePath = mAccount->valueAsString(QStringLiteral("connection/ssl_certificate_path"));
    // Comes last, so that a receiver calling the getters finds the whole new set.
    emit connectionConfigurationChanged(accountId());
}
