/*
 * Reduces the mapping and marks to one phone state, then pairs it with the server's to pick an
 * outcome, keeping no state between calls.
 */
#include "contactagreement.h"

ContactAgreement::Phone ContactAgreement::phone(bool mapped, bool changed, bool removed)
{
    // Tested first, so an unmapped contact is Own even with changed or removed set.
    if (!mapped)
        return Phone::Own;
    // Removal outranks an edit: with both marks set the result is Removed.
    if (removed)
        return Phone::Removed;
    return changed ? Phone::Changed : Phone::Nothing;
}

ContactAgreement::Outcome ContactAgreement::decide(Phone phone, Server server)
{
    switch (phone) {
    case Phone::Own:
        // Whatever the server does, it never held this one.
        return Outcome::KeepSame;
    case Phone::Removed:
        return server == Server::Deleted ? Outcome::Remove : Outcome::DeletionGoesUp;
    case Phone::Changed:
        // The server's conflict setting weighs the change once it is up.
        return server == Server::Deleted ? Outcome::GoesUpAsNew : Outcome::ChangeGoesUp;
    // Untouched on the phone, so the server's side alone decides below.
    case Phone::Nothing:
        break;
    }
    switch (server) {
    case Server::Nothing:
        return Outcome::Unchanged;
    case Server::Changed:
        return Outcome::ServersVersion;
    case Server::Deleted:
        return Outcome::Remove;
    case Server::ListedAgain:
        return Outcome::KeepSame;
    }
    return Outcome::Unchanged;
}
