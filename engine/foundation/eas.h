/*
 * Names the status numbers of server replies, with one enum per command and one of common codes
 * that can answer other commands too. The same number means different things from one enum to the
 * next, so a status has to be read with the enum of the command that was answered. The enumerators
 * are unscoped and share the namespace Eas, so a new one needs a name that no other enum here
 * uses.
 */
#ifndef EAS_H
#define EAS_H

#include <QDebug>
#include <QObject>

// Status codes of the protocol's replies, by command. Their names are
// registered so that logs show them by name.
namespace Eas {
// Gives the namespace a static meta-object, to which the Q_ENUM_NS lines below add their enums;
// without it they have nowhere to register. The enumerator names are what logs print, so renaming
// one changes the log text.
Q_NAMESPACE

enum CommonStatus {
    // Zero is the undefined value in every enum here, so a zero-initialised status does not pass
    // for an answer of the server. This enum names no success: that is left to the enums of the
    // commands.
    CommonStatusUndefined = 0,
    // The common codes start at 101, above nearly all of the commands' own, so one number tells
    // which kind it is: 3 in a Sync reply is SyncStatusInvalidSyncKey, while 132 is
    // CommonStatusSyncStateNotFound. ItemOperationsStatus overlaps this range at 155 and 156.
    CommonStatusInvalidContent = 101,
    CommonStatusInvalidWbxml = 102,
    CommonStatusInvalidXml = 103,
    CommonStatusInvalidDateTime = 104,
    CommonStatusInvalidCombinationIfIds = 105,
    CommonStatusInvalidIds = 106,
    CommonStatusInvalidMime = 107,
    CommonStatusInvalidDeviceId = 108,
    CommonStatusInvalidDeviceType = 109,
    CommonStatusServerError = 110,
    CommonStatusServerErrorRetryLater = 111,
    CommonStatusActiveDirAccessDenied = 112,
    CommonStatusMailboxQuoteExceeded = 113,
    CommonStatusMailboxServerOffline = 114,
    CommonStatusSendQuotaExceeded = 115,
    CommonStatusMessageRecipientUnresolved = 116,
    CommonStatusMessageReplyNotAllowed = 117,
    CommonStatusMessagePreviouselySent = 118,
    CommonStatusMessageHasNoRecipient = 119,
    CommonStatusMailSubmissionFailed = 120,
    CommonStatusMessageReplyFailed = 121,
    CommonStatusAttachmentTooLarge = 122,
    CommonStatusUserHasNoMailbox = 123,
    CommonStatusUserCannotBeAnonymous = 124,
    CommonStatusUserPrincipalNotFound = 125,
    CommonStatusUserDisabledForSync = 126,
    CommonStatusUserOnNewMailboxCannotSync = 127,
    CommonStatusUserOnLegacyMailboxCannotSync = 128,
    CommonStatusDeviceIsBlockedForThisUser = 129,
    CommonStatusAccessDenied = 130,
    CommonStatusAccountDisabled = 131,
    CommonStatusSyncStateNotFound = 132,
    CommonStatusSyncStateLocked = 133,
    CommonStatusSyncStateCorrupt = 134,
    CommonStatusSyncStateAlreadyExists = 135,
    CommonStatusSyncStateVersionInvalid = 136,
    CommonStatusCommandNotSupported = 137,
    CommonStatusVersionNotSupported = 138,
    CommonStatusDeviceNotFullyProvisionable = 139,
    CommonStatusRemoteWipeRequested = 140,
    CommonStatusLegacyDeviceOnStrictPolicy = 141,
    CommonStatusDeviceNotProvisioned = 142,
    CommonStatusPolicyRefresh = 143,
    CommonStatusInvalidPolicyKey = 144,
    CommonStatusExtManagedDevicesNotAllowed = 145,
    CommonStatusNoRecurrenceInCalendar = 146,
    CommonStatusUnexpectedItemClass = 147,
    CommonStatusRemoteServerHasNoSsl = 148,
    CommonStatusInvalidStoreRequest = 149,
    CommonStatusItemNotFound = 150,
    CommonStatusTooManyFolders = 151,
    CommonStatusNoFoldersFound = 152,
    CommonStatusItemsLostAfterMove = 153,
    CommonStatusFailureInMoveOperation = 154,
    CommonStatusMoveCmdDisallowedForNonPersistentMoveAction = 155,
    CommonStatusMoveCmdInvalidDestFolder = 156,
    // The numbers jump from 156 to 160, so the values cannot be walked as one unbroken range.
    CommonStatusAvailabilityTooManyRecipients = 160,
    CommonStatusAvailabilityDlLimitReached = 161,
    CommonStatusAvailabilityTransientFailure = 162,
    CommonStatusAvailabilityFailure = 163,
    CommonStatusBodyPartPreferenceTypeNotSupported = 164,
    CommonStatusDeviceInfoRequired = 165,
    CommonStatusInvalidAccountId = 166,
    CommonStatusAccountSendDisabled = 167,
    CommonStatusIrmFeatureDisabled = 168,
    CommonStatusIrmTransientError = 169,
    CommonStatusIrmPermanentError = 170,
    CommonStatusIrmInvalidTemplateId = 171,
    CommonStatusIrmOperationNotPermitted = 172,
    CommonStatusNoPicture = 173,
    CommonStatusPictureTooLarge = 174,
    CommonStatusPictureLimitReached = 175,
    CommonStatusPictureBodyPartConversationTooLarge = 176,
    CommonStatusMaximumDevicesReached = 177,
    // Carried in the numbering of HTTP statuses.
    CommonStatusHttpInvalidContentXmlIds = 400,
    CommonStatusHttpForbiddenError = 403,
    CommonStatusHttpRetryWithError = 449,
    CommonStatusHttpRedirectionError = 451,
    CommonStatusHttpServerError = 500,
    CommonStatusHttpServerErrorRetryLater = 503,
    CommonStatusHttpInsufficientStorageError = 507
};
// Has to follow the enum's definition, inside the namespace that carries Q_NAMESPACE. An enum
// without this line still compiles, but its values have no names at run time.
Q_ENUM_NS(CommonStatus)

enum SyncStatus {
    SyncStatusUndefined = 0,
    // Success is 1 for most commands, but MoveItems has it at 3 and Ping has no value of that
    // name, so a shared test for 1 does not fit every reply.
    SyncStatusSuccess = 1,
    SyncStatusInvalidSyncKey = 3,
    SyncStatusProtocolError = 4,
    SyncStatusServerError = 5,
    SyncStatusClientServerError = 6,
    SyncStatusClientServerMatching = 7,
    SyncStatusObjectNotFound = 8,
    SyncStatusCannotComplete = 9,
    SyncStatusFoldersChanged = 12,
    SyncStatusRequestNotComplete = 13,
    SyncStatusInvalidWait = 14,
    SyncStatusInvalidSync = 15,
    SyncStatusRetry = 16
};
Q_ENUM_NS(SyncStatus)

enum MeetingResponseStatus {
    MeetingResponseStatusUndefined = 0,
    MeetingResponseStatusSuccess = 1,
    MeetingResponseStatusInvalidMeetingRequest = 2,
    MeetingResponseStatusServerMailboxError = 3,
    // The number of a server error differs by command: 4 here, 5 in SyncStatus, 6 in
    // FolderSyncStatus, 3 in ProvisionStatus.
    MeetingResponseStatusServerError = 4
};
Q_ENUM_NS(MeetingResponseStatus)

enum MoveItemsStatus {
    MoveItemsStatusUndefined = 0,
    // The numbering departs from the other enums: 1 and 2 are failures and 3 is success. Testing a
    // MoveItems reply for 1 would take a bad source id for a completed move.
    MoveItemsInvalidSourceId = 1,
    MoveItemsInvalidDestinationId = 2,
    MoveItemsStatusSuccess = 3,
    MoveItemsStatusSameSrcDstId = 4,
    MoveItemsStatusCannotBeMoved = 5,
    MoveItemsStatusSrcOrDstLocked = 7
};
Q_ENUM_NS(MoveItemsStatus)

enum FolderSyncStatus {
    FolderSyncStatusUndefined = 0,
    FolderSyncStatusSuccess = 1,
    FolderSyncStatusServerError = 6,
    // A wrong sync key is 9 here but 3 in SyncStatus, so the two replies need separate checks
    // before a key is thrown away.
    FolderSyncStatusWrongSyncKey = 9,
    FolderSyncStatusWrongRequest = 10,
    FolderSyncStatusUnknownError = 11,
    FolderSyncStatusCodeUnknown = 12
};
Q_ENUM_NS(FolderSyncStatus)

enum ItemOperationsStatus {
    ItemOperationsStatusUndefined = 0,
    ItemOperationsStatusSuccess = 1,
    ItemOperationsStatusProtocolError = 2,
    ItemOperationsStatusServerError = 3,
    ItemOperationsStatusDocLibBadUri = 4,
    ItemOperationsStatusDocLibNoAccess = 5,
    ItemOperationsStatusDocLibNotFound = 6,
    ItemOperationsStatusDocLibFailedToConnect = 7,
    ItemOperationsStatusInvalidRange = 8,
    ItemOperationsStatusUnknownStore = 9,
    ItemOperationsStatusFileIsEmpty = 10,
    ItemOperationsStatusSizeTooLarge = 11,
    ItemOperationsStatusIoFailure = 12,
    ItemOperationsStatusConversionFailed = 14,
    ItemOperationsStatusInvalidAttachmentId = 15,
    ItemOperationsStatusAccessDenied = 16,
    // Distinct from ItemOperationsStatusSuccess: a test for 1 alone counts a partly successful
    // reply as failed.
    ItemOperationsStatusPartialSuccess = 17,
    ItemOperationsStatusCredentialsRequired = 18,
    // 155 and 156 are also common statuses with other meanings
    // (CommonStatusMoveCmdDisallowedForNonPersistentMoveAction and
    // CommonStatusMoveCmdInvalidDestFolder). In an ItemOperations reply these names come first, so
    // check this enum before falling back to the common one.
    ItemOperationsStatusProtocolError2 = 155,
    ItemOperationsStatusWrongAction = 156
};
Q_ENUM_NS(ItemOperationsStatus)

enum ProvisionStatus {
    ProvisionStatusUndefined = 0,
    ProvisionStatusSuccess = 1,
    ProvisionStatusProtocolError = 2,
    ProvisionStatusServerError = 3
};
Q_ENUM_NS(ProvisionStatus)

enum SettingsStatus {
    SettingsStatusUndefined = 0,
    SettingsStatusSuccess = 1,
    SettingsStatusProtocolError = 2,
    SettingsStatusAccessDenied = 3,
    SettingsStatusServerUnavailible = 4,
    SettingsStatusInvalidArguments = 5,
    SettingsStatusConflictingArguments = 6,
    SettingsStatusDeniedByPolicy = 7
};
Q_ENUM_NS(SettingsStatus)

enum SearchStatus {
    SearchStatusUndefined = 0,
    SearchStatusSuccess = 1,
    SearchStatusServerError = 3
};
Q_ENUM_NS(SearchStatus)

enum PingResponseStatus {
    PingStatusUndefined = 0,
    // Both 1 and 2 are regular ends of a Ping: the wait ran out quietly, or something changed. The
    // values from 3 on report a problem or something to be done before the next Ping.
    HeartbeatIntervalExpiredBeforeAnyChangesOccurred = 1,
    ChangesOccurred = 2,
    OmittedRequiredParametersInRequest = 3,
    PingCommandRequestSyntaxError = 4,
    HeartbeatIntervalIsOutsideOfRange = 5,
    TooManyNumberOfFoldersToMonitor = 6,
    FolderHierarchySyncRequired = 7,
    // Without a prefix this takes the plain name Eas::ServerError for the whole namespace, which
    // is one more reason for the prefixes in the other enums.
    ServerError = 8,
    PingInternalError = 9
};
// No stream operator is declared below for this enum, so Qt's generic one for registered enums
// prints it, without the fallback to the common statuses.
Q_ENUM_NS(PingResponseStatus)

} // namespace Eas

// Print as Eas::Key. A value without a name of its own shows the common
// status of that number, since servers answer any command with those.
QDebug operator<<(QDebug debug, Eas::CommonStatus status);
// Being ordinary functions, these overloads win over Qt's generic template for registered enums,
// which would know nothing of the common statuses.
QDebug operator<<(QDebug debug, Eas::SyncStatus status);
QDebug operator<<(QDebug debug, Eas::MeetingResponseStatus status);
QDebug operator<<(QDebug debug, Eas::MoveItemsStatus status);
QDebug operator<<(QDebug debug, Eas::FolderSyncStatus status);
QDebug operator<<(QDebug debug, Eas::ItemOperationsStatus status);
QDebug operator<<(QDebug debug, Eas::ProvisionStatus status);
QDebug operator<<(QDebug debug, Eas::SettingsStatus status);
QDebug operator<<(QDebug debug, Eas::SearchStatus status);

#endif // EAS_H
