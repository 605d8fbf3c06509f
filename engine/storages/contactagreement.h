#ifndef CONTACTAGREEMENT_H
#define CONTACTAGREEMENT_H

// What becomes of a contact of a server folder when the server's word on it
// meets the phone's, each side told by what it did since the version both
// last agreed on. Every road of the contacts store that drops, replaces or
// lists contacts again asks here, so that the same two sides end the same
// way on every road. What only the phone holds of a contact (a favourite, a
// ringtone, a detail the server dropped) is part of it, not a change: it
// stays while the contact does and goes with it.
class ContactAgreement
{
public:
    enum class Phone {
        Nothing, // untouched since the base, whatever it holds only here
        Changed, // an edit still to go up (the engine's change mark)
        Removed, // removed on the phone, the removal still to go up
        Own,     // never on the server: the phone's new contact
    };
    enum class Server {
        Nothing,
        Changed,     // a version of its own
        Deleted,     // deleted, its folder removed, or left out of a whole listing
        ListedAgain, // a listing from "0", a retake, a restarted folder list, a new number
    };
    enum class Outcome {
        Unchanged,      // nothing to write
        ServersVersion, // the server's version, what only the phone holds kept
        Remove,         // gone on the phone, with what only the phone held of it
        KeepSame,       // the same contact: its local id, content and own data; its mapping stays
        ChangeGoesUp,   // the phone's change goes up; a server's version waits for it
        GoesUpAsNew,    // unmapped, the phone's newer work goes up as a new contact
        DeletionGoesUp, // the phone's removal goes up
    };

    // The phone's side of a contact, from its mapping and change marks.
    static Phone phone(bool mapped, bool changed, bool removed = false);
    static Outcome decide(Phone phone, Server server);
};

#endif // CONTACTAGREEMENT_H
