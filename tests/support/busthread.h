#ifndef BUSTHREAD_H
#define BUSTHREAD_H

// Qt's D-Bus thread, as the tests need it. Closing a peer or private
// connection (disconnectFromPeer, disconnectFromBus, deleting a QDBusServer)
// leaves the connection's deletion to that thread, for later. Still pending
// when the program ends, the deletion runs while the exit takes down Qt's
// statics: it can wait forever on a lock whose bookkeeping is already gone,
// and the program hangs after its last test has passed. A test that closes
// connections at its end settles the thread before it returns.
class BusThread
{
public:
    // Returns once the thread has done everything asked of it so far.
    static void settle();
};

#endif // BUSTHREAD_H
