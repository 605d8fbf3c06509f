#ifndef SEARCHSTORESTATUS_H
#define SEARCHSTORESTATUS_H

// The Status of a Search reply's Store, as the protocol numbers it.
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

// What the mailbox and the address-book searches make of a store status
// alike; each logs the failures it names.
enum class SearchStoreOutcome {
    Results,    // 1, 12: the results are there
    Resend,     // 3, 7, 10: send again later
    FolderSync, // 11: the folders first
    Refused,    // 2, 4, 5, 6, 8, 13
    Empty,      // 0, 14: no results, for no named fault
    Unknown,
};
SearchStoreOutcome searchStoreOutcome(int storeStatus);

#endif // SEARCHSTORESTATUS_H
