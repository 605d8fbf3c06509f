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
        // Held until the user changes it, while the server keeps the event.
        return server == Server::Deleted ? Outcome::Remove : Outcome::KeepSame;
    case State::Unsendable:
    case State::Unchanged:
        break;
    }
    return server == Server::Deleted ? Outcome::Remove : Outcome::ServersVersion;
}
