#ifndef PROTOCOLUTILS_H
#define PROTOCOLUTILS_H

#include <QtGlobal>

class QObject;

// The fixed texts and numbers of the protocol exchange, shared by the
// commands, the requests, the stores and the database.
namespace ProtocolUtils {

// Time-outs and retry bounds.
extern const int CommandsOptionsTimeout; // ms an OPTIONS request may take
extern const int CommandsRetryTimeout;   // ms a request waits per back-off step before resending
extern const int CommandMaxRetriesCount; // resends a request allows itself
extern const int HeldReplyMargin;        // s a held Ping or Sync may answer after its heartbeat or wait
extern const int DownloadTimeout;        // ms a whole message or attachment may take
extern const qint64 DownloadSizeLimit;   // bytes of a whole message or attachment held in memory

extern const char *const PolicyType;
extern const char *const DefaultPolicyKey;
extern const char *const InitialSyncKey;

// The protocol's class names of the three item kinds.
extern const char *const ClassEmail;
extern const char *const ClassContacts;
extern const char *const ClassCalendar;

extern const char *const StorageMailbox;

extern const char *const ContentTypeMultiPart;
extern const char *const ContentTypeMessage;
extern const char *const ContentTypeWbxml;

extern const char *const KeepAlive;
// Both prefixes end in one blank: the credential follows directly.
extern const char *const AuthorizationBearerPrefix;
extern const char *const AuthorizationBasicPrefix;

extern const char *const HeaderAuthorization;
extern const char *const HeaderXMSLocation;
extern const char *const HeaderAsPolicyKey;
extern const char *const HeaderAsAcceptMultiPart;
extern const char *const HeaderAsProtocolCommands;
extern const char *const HeaderAsProtocolVersions;
extern const char *const HeaderAsProtocolVersion;
extern const char *const HeaderHostName;
extern const char *const HeaderConnection;

extern const char *const QueryLongId;
extern const char *const QueryItemId;
extern const char *const QueryCollectionId;
extern const char *const QuerySaveInSent;
extern const char *const QueryAttachmentName;

// Command names: the query item Cmd, and the names the server lists as supported.
extern const char *const CommandSettings;
extern const char *const CommandSearch;
extern const char *const CommandPing;
extern const char *const CommandProvision;
extern const char *const CommandSmartForward;
extern const char *const CommandSmartReply;
extern const char *const CommandOptionsVerb;
extern const char *const CommandMeetingResponse;
extern const char *const CommandSendMail;
extern const char *const CommandMoveItems;
extern const char *const CommandGetAttachment;
extern const char *const CommandFolderUpdate;
extern const char *const CommandFolderSync;
extern const char *const CommandFolderDelete;
extern const char *const CommandFolderCreate;
extern const char *const CommandSync;
extern const char *const CommandItemOperations;

extern const char *const TrueValue;

// The account a network reply (or any object) was tagged with; 0 when untagged.
// The network manager reads it to answer an authentication challenge.
quint64 accountId(const QObject *object);
void setAccountId(QObject *object, quint64 accountId);
// Whether the server challenged a reply's request for credentials.
bool challenged(const QObject *reply);
void setChallenged(QObject *reply);

} // namespace ProtocolUtils

#endif // PROTOCOLUTILS_H
