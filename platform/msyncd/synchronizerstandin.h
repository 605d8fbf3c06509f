#ifndef SYNCHRONIZERSTANDIN_H
#define SYNCHRONIZERSTANDIN_H

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSet>

// The sync daemon's "/synchronizer" object as far as the engine uses it: asked
// whether an account is synchronised on the daemon's own schedule, it answers
// with a broadcast of syncedExternallyStatus. Only the accounts marked with
// setSyncedExternally are.
class SynchronizerStandIn : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.meego.msyncd")
public:
    explicit SynchronizerStandIn(QObject *parent = nullptr);
    // Leaves the bus as the sync daemon's process would, name and all.
    ~SynchronizerStandIn() override;

    // Takes the service name and object path; false when either is taken.
    bool registerOn(const QDBusConnection &connection);
    void setSyncedExternally(uint accountId, bool synced);
    // A slow sync daemon: while held, questions wait unanswered; releasing
    // answers them in the order they came.
    void setHeld(bool held);
    // Broadcasts the account's status at once, as the answer to its next
    // question, which then gets no other: an answer that overtook the
    // listener it was meant for.
    void answerAhead(uint accountId);

public slots:
    Q_NOREPLY void isSyncedExternally(uint accountId, const QString &clientProfileName);

signals:
    void syncedExternallyStatus(uint accountId, const QString &clientProfileName, bool state);

private:
    void answer(uint accountId, const QString &clientProfileName);

    QDBusConnection mBus{QString()};
    bool mRegistered = false;
    QSet<uint> mSyncedExternally;
    bool mHeld = false;
    QList<QPair<uint, QString>> mWaiting;
    QList<uint> mAnsweredAhead;
};

#endif // SYNCHRONIZERSTANDIN_H
