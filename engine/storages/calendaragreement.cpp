#include "calendaragreement.h"

CalendarAgreement::Outcome CalendarAgreement::decide(State state, bool onServer, Server server)
{
    // A held event the server never took is the device's own.
    if (state == State::Held && !onServer)
        state = State::New;
    switch (state) {
    case State::New:
        return server == Server::Deleted ? Outcome::GoesUpAsNew : Outcome::KeepSame;
    case State::Edited:
        return server == Server::Deleted ? Outcome::GoesUpAsNew : Outcome::ChangeGoesUp;
    case State::Removed:
    case State::MovedOut:
        return server == Server::Deleted ? Outcome::Remove : Outcome::DeletionGoesUp;
    case State::Held:
        // Untouched since the last sync: no change of the device's. Listed
        // again it stays as held; the server's change or removal wins.
        if (server == Server::ListedAgain)
            return Outcome::KeepSame;
        return server == Server::Deleted ? Outcome::Remove : Outcome::ServersVersion;
    case State::Unsendable:
    case State::Unchanged:
        break;
    }
    return server == Server::Deleted ? Outcome::Remove : Outcome::ServersVersion;
}
