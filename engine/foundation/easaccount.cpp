/*
 * Implements the part of an account that needs no storage: its id, negotiated protocol version,
 * supported commands, sync times, heartbeat and always-on flag, all held in plain members.
 * Credentials and configuration come from the derived class through pure virtual methods, which
 * authenticationCookie() combines into what a request sends. Changes of the e-mail, calendar or
 * contacts configuration come back to the object through its own signals and can switch always-on
 * off. Other code reaches an account by id through find() and has to expect null.
 */
#include "easaccount.h"

#include "accountdirectory.h"
#include "attachmentfolder.h"
#include "connectionaccountconfiguration.h"
#include "debugtools.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDir>
#include <QStandardPaths>

EasAccount::EasAccount(quint64 id, QObject *parent)
    : QObject(parent)
    , mId(id)
{
    // The slot calls the pure virtual enabled(), so these signals must not be emitted before the
    // derived object is built. Connecting alone calls nothing.
    connect(this, &EasAccount::emailConfigurationChanged, this, &EasAccount::onAccountConfigChanged);
    connect(this, &EasAccount::calendarConfigurationChanged, this, &EasAccount::onAccountConfigChanged);
    connect(this, &EasAccount::contactsConfigurationChanged, this, &EasAccount::onAccountConfigChanged);
}

quint64 EasAccount::id() const
{
    return mId;
}

void EasAccount::setId(quint64 id)
{
    mId = id;
}

QString EasAccount::attachmentsFolder(quint64 id)
{
    // Computes the path without creating it: id 7 gives "mail_attachments/7" under the download
    // location.
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation) + QStringLiteral("/mail_attachments/")
            + QString::number(id);
}

bool EasAccount::removeAttachmentsFolder(quint64 id)
{
    qCInfo(eas) << "removing directory:" << QDir::toNativeSeparators(attachmentsFolder(id));
    if (!AttachmentFolder::remove(id)) {
        qCCritical(eas) << "failed to remove attachments directory for account" << id;
        return false;
    }
    return true;
}

EasAccount *EasAccount::find(quint64 id)
{
    AccountDirectory *directory = AccountDirectory::instance();
    // Null covers two cases, no directory at present and no such account, and callers cannot tell
    // them apart.
    return directory ? directory->account(id) : nullptr;
}

AlwaysOnManager *EasAccount::alwaysOnManager() const
{
    return mAlwaysOnManager;
}

QByteArray EasAccount::encodedProtocolVersion() const
{
    return encodedProtocolVersion(mProtocolVersion);
}

QByteArray EasAccount::encodedProtocolVersion(ProtocolVersion version)
{
    switch (version) {
    case ProtocolVersion12_0: return QByteArrayLiteral("12.0");
    case ProtocolVersion12_1: return QByteArrayLiteral("12.1");
    case ProtocolVersion14_0: return QByteArrayLiteral("14.0");
    case ProtocolVersion14_1: return QByteArrayLiteral("14.1");
    // An undefined version has no text, so callers get an empty array and not a version to send.
    default: return QByteArray();
    }
}

EasAccount::ProtocolVersion EasAccount::toProtocolVersion(const QByteArray &text)
{
    // Reverses encodedProtocolVersion() by comparing with its texts, so a new version has to be
    // added both to that switch and to this list. The match is exact: "14.1" gives
    // ProtocolVersion14_1, "14" gives ProtocolVersionUndefined.
    for (ProtocolVersion version : {ProtocolVersion12_0, ProtocolVersion12_1,
                                    ProtocolVersion14_0, ProtocolVersion14_1}) {
        if (text == encodedProtocolVersion(version))
            return version;
    }
    return ProtocolVersionUndefined;
}

bool EasAccount::alwaysOn() const
{
    return mAlwaysOn;
}

void EasAccount::setAlwaysOn(bool on)
{
    mAlwaysOn = on;
}

void EasAccount::askSyncedExternally() const
{
    // The reply itself carries nothing.
    QDBusMessage question = QDBusMessage::createMethodCall(
            QStringLiteral("com.meego.msyncd"), QStringLiteral("/synchronizer"),
            QStringLiteral("com.meego.msyncd"), QStringLiteral("isSyncedExternally"));
    // The D-Bus signature follows the C++ types, so the cast matters: a quint64 would go out as a
    // 64-bit argument, not the 32-bit one sent here.
    question << uint(id()) << QStringLiteral("tessarileas-email");
    QDBusConnection::sessionBus().asyncCall(question);
}

void EasAccount::setAlwaysOnManager(AlwaysOnManager *manager)
{
    // Keeps the pointer without deleting the one it replaces; lifetime stays with the
    // implementation.
    mAlwaysOnManager = manager;
}

// Built at each call from what the account holds now: an edited user name
// or domain reaches the next request without waiting for a password read.
QByteArray EasAccount::authenticationCookie() const
{
    const QSharedPointer<ConnectionAccountConfiguration> connection = connectionConfiguration();
    if (!connection) {
        qCCritical(eas) << "No connection config";
        return QByteArray();
    }
    // The token is returned bare, not in Base64, so the caller has to know from useOAuth() which
    // form it holds.
    if (useOAuth())
        return accessToken().toUtf8();
    // Without a password the result is empty, not the encoding of "user:", so no login attempt is
    // built from half the credentials.
    const QString secret = password();
    if (secret.isEmpty())
        return QByteArray();
    QByteArray credentials = userName().toUtf8() + ':' + secret.toUtf8();
    const QByteArray domain = connection->domainName().toUtf8();
    if (!domain.isEmpty())
        credentials = domain + '\\' + credentials;
    return credentials.toBase64();
}

void EasAccount::credentialsAccepted()
{
}

QString EasAccount::deviceId() const
{
    return QStringLiteral("v140Device");
}

QString EasAccount::clientIdPrefix()
{
    return QString();
}

QString EasAccount::deviceType() const
{
    return QStringLiteral("VodaziraZE");
}

EasAccount::ProtocolVersion EasAccount::protocolVersion() const
{
    return mProtocolVersion;
}

void EasAccount::setProtocolVersion(ProtocolVersion version)
{
    qCInfo(eas) << ":" << int(mProtocolVersion) << " => " << int(version);
    mProtocolVersion = version;
}

const QStringList &EasAccount::supportedCommands() const
{
    // Returned by reference: a caller that holds on to it sees later calls of
    // setSupportedCommands(), and must not outlive the account.
    return mSupportedCommands;
}

void EasAccount::setSupportedCommands(const QStringList &commands)
{
    mSupportedCommands = commands;
}

bool EasAccount::commandIsSupported(const QString &command)
{
    // Compares whole entries, ignoring case: "sync" finds "Sync" but not "FolderSync". Until a
    // list is set, no command counts as supported.
    return mSupportedCommands.contains(command, Qt::CaseInsensitive);
}

QDateTime EasAccount::lastSyncTime(Service service) const
{
    // Takes a single service. A combination such as 5 matches no case and gives an invalid
    // QDateTime.
    switch (service) {
    case ServiceEmail: return mLastSyncEmail;
    case ServiceCalendar: return mLastSyncCalendar;
    case ServiceContacts: return mLastSyncContacts;
    }
    return QDateTime();
}

void EasAccount::setLastSyncTime(Service service, const QDateTime &time)
{
    // The services are bits, so one call can stamp several: 5 (1 + 4) sets the e-mail and contacts
    // times and leaves the calendar's alone.
    if (service & ServiceEmail)
        mLastSyncEmail = time;
    if (service & ServiceCalendar)
        mLastSyncCalendar = time;
    if (service & ServiceContacts)
        mLastSyncContacts = time;
}

int EasAccount::heartbeatInterval() const
{
    return mHeartbeatInterval;
}

void EasAccount::setHeartbeatInterval(int seconds)
{
    mHeartbeatInterval = seconds;
}

bool EasAccount::isReady() const
{
    return true;
}

bool EasAccount::awaitsCredentials() const
{
    return false;
}

bool EasAccount::wipeOrdered() const
{
    return false;
}

void EasAccount::onAccountConfigChanged(qulonglong)
{
    // Can switch always-on off but not on: a disabled account loses the flag, and enabling it
    // again does not bring the flag back. The virtual setter runs even when nothing changes, so
    // overrides must cope with a repeated value.
    setAlwaysOn(alwaysOn() && enabled());
}
