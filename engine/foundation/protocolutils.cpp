/*
 * Defines the constants the protocol code shares and keeps two notes on QObjects as dynamic
 * properties: the account an object belongs to, and whether its request was challenged for
 * credentials. The notes live and die with the object, so there is no separate table to keep in
 * step. Each setter and its reader must agree on the property name and, for the account, on the
 * stored type as well.
 */
#include "protocolutils.h"

#include "debugtools.h"

#include <QObject>
#include <QVariant>

namespace {
// Written by setAccountId and read by accountId; with two different spellings, tagged objects
// would read as account 0.
const char kAccountIdProperty[] = "AsAccountId";
}

const int ProtocolUtils::CommandsOptionsTimeout = 20000;
// In seconds, while the time-outs around it are in milliseconds, so it needs a factor of 1000
// before it is added to one of them.
const int ProtocolUtils::HeldReplyMargin = 60;
// 900000 ms is 15 minutes.
const int ProtocolUtils::DownloadTimeout = 900000;
// The product, 167772160, is computed as int and widened afterwards; a limit of 2 GiB or more
// would overflow unless one factor is made qint64.
const qint64 ProtocolUtils::DownloadSizeLimit = 160 * 1024 * 1024;
const int ProtocolUtils::CommandsRetryTimeout = 5000;
const int ProtocolUtils::CommandMaxRetriesCount = 5;

const char *const ProtocolUtils::PolicyType = "MS-EAS-Provisioning-WBXML";
const char *const ProtocolUtils::DefaultPolicyKey = "0";
// Same text as DefaultPolicyKey but a separate protocol value: a sync key of 0 starts a
// collection's synchronization afresh.
const char *const ProtocolUtils::InitialSyncKey = "0";

const char *const ProtocolUtils::ClassEmail = "Email";
const char *const ProtocolUtils::ClassContacts = "Contacts";
const char *const ProtocolUtils::ClassCalendar = "Calendar";

const char *const ProtocolUtils::StorageMailbox = "Mailbox";

const char *const ProtocolUtils::ContentTypeMultiPart = "application/vnd.ms-sync.multipart";
const char *const ProtocolUtils::ContentTypeMessage = "message/rfc822";
const char *const ProtocolUtils::ContentTypeWbxml = "application/vnd.ms-sync.wbxml";

const char *const ProtocolUtils::KeepAlive = "Keep-Alive";
const char *const ProtocolUtils::AuthorizationBearerPrefix = "Bearer ";
const char *const ProtocolUtils::AuthorizationBasicPrefix = "Basic ";

const char *const ProtocolUtils::HeaderAuthorization = "Authorization";
const char *const ProtocolUtils::HeaderXMSLocation = "X-MS-Location";
const char *const ProtocolUtils::HeaderAsPolicyKey = "X-MS-PolicyKey";
const char *const ProtocolUtils::HeaderAsAcceptMultiPart = "MS-ASAcceptMultiPart";
const char *const ProtocolUtils::HeaderAsProtocolCommands = "MS-ASProtocolCommands";
const char *const ProtocolUtils::HeaderAsProtocolVersions = "MS-ASProtocolVersions";
const char *const ProtocolUtils::HeaderAsProtocolVersion = "MS-ASProtocolVersion";
const char *const ProtocolUtils::HeaderHostName = "Host";
const char *const ProtocolUtils::HeaderConnection = "Connection";

const char *const ProtocolUtils::QueryLongId = "LongId";
const char *const ProtocolUtils::QueryItemId = "ItemId";
const char *const ProtocolUtils::QueryCollectionId = "CollectionId";
const char *const ProtocolUtils::QuerySaveInSent = "SaveInSent";
const char *const ProtocolUtils::QueryAttachmentName = "AttachmentName";

const char *const ProtocolUtils::CommandSettings = "Settings";
const char *const ProtocolUtils::CommandSearch = "Search";
const char *const ProtocolUtils::CommandPing = "Ping";
const char *const ProtocolUtils::CommandProvision = "Provision";
const char *const ProtocolUtils::CommandSmartForward = "SmartForward";
const char *const ProtocolUtils::CommandSmartReply = "SmartReply";
const char *const ProtocolUtils::CommandOptionsVerb = "OPTIONS";
const char *const ProtocolUtils::CommandMeetingResponse = "MeetingResponse";
const char *const ProtocolUtils::CommandSendMail = "SendMail";
const char *const ProtocolUtils::CommandMoveItems = "MoveItems";
const char *const ProtocolUtils::CommandGetAttachment = "GetAttachment";
const char *const ProtocolUtils::CommandFolderUpdate = "FolderUpdate";
const char *const ProtocolUtils::CommandFolderSync = "FolderSync";
const char *const ProtocolUtils::CommandFolderDelete = "FolderDelete";
const char *const ProtocolUtils::CommandFolderCreate = "FolderCreate";
const char *const ProtocolUtils::CommandSync = "Sync";
const char *const ProtocolUtils::CommandItemOperations = "ItemOperations";

const char *const ProtocolUtils::TrueValue = "T";

// Returns 0 for a null object, an untagged one and a tag of another type alike, so 0 cannot serve
// as a real account id.
quint64 ProtocolUtils::accountId(const QObject *object)
{
    if (!object) {
        qCWarning(eas) << "No object";
        return 0;
    }
    // Only a tag written by setAccountId counts: another integer type reads as none.
    const QVariant id = object->property(kAccountIdProperty);
    // An unset property yields an invalid QVariant, whose type differs too, so untagged objects
    // leave here.
    if (id.userType() != QMetaType::ULongLong)
        return 0;
    bool ok = false;
    const quint64 value = id.toULongLong(&ok);
    return ok ? value : 0;
}

void ProtocolUtils::setAccountId(QObject *object, quint64 accountId)
{
    if (!object) {
        qCWarning(eas) << "No object";
        return;
    }
    // The explicit quint64 fixes the stored type to ULongLong, which accountId insists on; an int
    // stored here would read back as 0. A second call replaces the first tag.
    object->setProperty(kAccountIdProperty, QVariant::fromValue<quint64>(accountId));
}

// An unset property converts to false, so a null reply and one never marked both count as
// unchallenged.
bool ProtocolUtils::challenged(const QObject *reply)
{
    return reply && reply->property("easChallenged").toBool();
}

// Sets the mark for the rest of the object's life, as nothing here clears it. Null is ignored
// without a log line, unlike in setAccountId.
void ProtocolUtils::setChallenged(QObject *reply)
{
    if (reply)
        reply->setProperty("easChallenged", true);
}
