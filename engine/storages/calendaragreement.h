#ifndef CALENDARAGREEMENT_H
#define CALENDARAGREEMENT_H

#include "calendardevicestate.h"

// What becomes of an event of a server calendar when the server's word on it
// meets the device's state of it (CalendarDeviceState), each side told by
// what it did since the version both last agreed on. Every road of the
// calendar store that drops, replaces or lists events again asks here. A
// version the server refused or cannot carry, held on the device, is no
// change of the device's: listed again it stays, and it takes the server's
// change (a rule the server cannot carry kept) and goes with its deletion.
class CalendarAgreement
{
public:
    using State = CalendarDeviceState::State;
    enum class Server {
        Changed,     // a version of its own
        Deleted,     // deleted, its calendar removed, or left out of a whole listing
        ListedAgain, // a listing from "0", a refused key, a restarted folder list, the service back on
    };
    enum class Outcome {
        ServersVersion, // the server's version replaces the event
        Remove,         // gone on the device, with what only the device held of it
        KeepSame,       // stays as the device holds it, mapped
        ChangeGoesUp,   // the device's change goes up; a server's version waits for it
        GoesUpAsNew,    // the device's newer work outlives the server's copy, to go up as new
        DeletionGoesUp, // the device's removal goes up
    };

    // onServer: the event is mapped to a server item of the folder.
    static Outcome decide(State state, bool onServer, Server server);
};

#endif // CALENDARAGREEMENT_H
