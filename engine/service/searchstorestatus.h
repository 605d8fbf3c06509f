#ifndef SEARCHSTORESTATUS_H
#define SEARCHSTORESTATUS_H

// The Status of a Search reply's Store, as the protocol numbers it; the
// mailbox and the address-book searches read it alike.
enum class SearchStoreStatus {
    Undefined = 0,
    Success = 1,
    InvalidRequest = 2,
    ServerError = 3,
    BadLink = 4,
    AccessDenied = 5,
    NotFound = 6,
    ConnectionFailed = 7,
    QueryTooComplex = 8,
    TimedOut = 10,
    FolderSyncRequired = 11,
    EndOfRetrievableRange = 12,
    AccessBlocked = 13,
    CredentialsRequired = 14,
};

#endif // SEARCHSTORESTATUS_H
