/*
 * Sorts the numeric store status of a Search reply into the few outcomes a search acts on, logging
 * most failures on the way. It keeps no state and sends nothing: the caller does the waiting,
 * resending or folder sync.
 */
#include "searchstorestatus.h"

#include "debugtools.h"
#include "protocolutils.h"

SearchStoreOutcome searchStoreOutcome(int storeStatus)
{
    // Numbers the enum does not name, such as 9 or 15, survive the cast, match no case and reach
    // Unknown below.
    switch (SearchStoreStatus(storeStatus)) {
    case SearchStoreStatus::Success:
    case SearchStoreStatus::EndOfRetrievableRange:
        return SearchStoreOutcome::Results;
    case SearchStoreStatus::ServerError:
    case SearchStoreStatus::ConnectionFailed:
    case SearchStoreStatus::TimedOut:
        // The timeout is only logged here; no timer is started.
        qCWarning(eas) << "we should try to send command again later. Timeout (in mseconds):"
                       << ProtocolUtils::CommandsRetryTimeout;
        return SearchStoreOutcome::Resend;
    case SearchStoreStatus::FolderSyncRequired:
        return SearchStoreOutcome::FolderSync;
    case SearchStoreStatus::InvalidRequest:
        qCWarning(eas) << "Invalid Search request";
        return SearchStoreOutcome::Refused;
    case SearchStoreStatus::BadLink:
        qCWarning(eas) << "Bad link in Search request";
        return SearchStoreOutcome::Refused;
    case SearchStoreStatus::AccessDenied:
        qCWarning(eas) << "Access to the resource was denied (Search request)";
        return SearchStoreOutcome::Refused;
    case SearchStoreStatus::NotFound:
        qCWarning(eas) << "Resource not found on server (Search request)";
        return SearchStoreOutcome::Refused;
    case SearchStoreStatus::QueryTooComplex:
        qCWarning(eas) << "Search query is too complex";
        return SearchStoreOutcome::Refused;
    case SearchStoreStatus::AccessBlocked:
        qCWarning(eas) << "Access to the resource was blocked (Search request)";
        return SearchStoreOutcome::Refused;
    case SearchStoreStatus::Undefined:
        qCWarning(eas) << "Undefined Store Status";
        return SearchStoreOutcome::Empty;
    // Same outcome as status 0, but without a log line.
    case SearchStoreStatus::CredentialsRequired:
        return SearchStoreOutcome::Empty;
    }
    return SearchStoreOutcome::Unknown;
}
