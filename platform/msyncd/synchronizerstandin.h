#ifndef SYNCHRONIZERSTANDIN_H
#define SYNCHRONIZERSTANDIN_H

#include <QDBusConnection>
#include <QObject>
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

    // Takes the service name and object path; false when either is taken.
    bool registerOn(const QDBusConnection &connection);
    void setSyncedExternally(uint accountId, bool synced);

public slots:
    Q_NOREPLY void isSyncedExternally(uint accountId, const QString &clientProfileName);

signals:
    void syncedExternallyStatus(uint accountId, const QString &clientProfileName, bool state);

private:
    QSet<uint> mSyncedExternally;
};

#endif // SYNCHRONIZERSTANDIN_H
