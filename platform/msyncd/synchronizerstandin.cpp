/*
 * Answers over D-Bus whether an account is synchronised externally. A question is dropped when
 * answerAhead() has already answered it, queued while the object is held, and otherwise answered
 * at once by a broadcast. Marks, held questions and early answers live in separate members, so
 * their order of use in isSyncedExternally() decides the outcome.
 */
#include "synchronizerstandin.h"

SynchronizerStandIn::SynchronizerStandIn(QObject *parent)
    : QObject(parent)
{
}

SynchronizerStandIn::~SynchronizerStandIn()
{
    if (!mRegistered)
        return;
    mBus.unregisterService(QStringLiteral("com.meego.msyncd"));
    mBus.unregisterObject(QStringLiteral("/synchronizer"));
}

bool SynchronizerStandIn::registerOn(const QDBusConnection &connection)
{
    QDBusConnection bus(connection);
    if (!bus.registerObject(QStringLiteral("/synchronizer"), this,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals))
        return false;
    // The object is exported before the name is taken, so whoever sees the name finds it; without
    // the name the export is undone.
    if (!bus.registerService(QStringLiteral("com.meego.msyncd"))) {
        bus.unregisterObject(QStringLiteral("/synchronizer"));
        return false;
    }
    mBus = bus;
    mRegistered = true;
    return true;
}

void SynchronizerStandIn::setSyncedExternally(uint accountId, bool synced)
{
    if (synced)
        mSyncedExternally.insert(accountId);
    else
        mSyncedExternally.remove(accountId);
}

void SynchronizerStandIn::setHeld(bool held)
{
    mHeld = held;
    // mHeld is read again on each turn, because a receiver of the signal may hold the object
    // again; the rest then stays queued.
    while (!mHeld && !mWaiting.isEmpty()) {
        const QPair<uint, QString> question = mWaiting.takeFirst();
        answer(question.first, question.second);
    }
}

void SynchronizerStandIn::answerAhead(uint accountId)
{
    mAnsweredAhead.append(accountId);
    emit syncedExternallyStatus(accountId, QStringLiteral("tessarileas-email"), mSyncedExternally.contains(accountId));
}

void SynchronizerStandIn::isSyncedExternally(uint accountId, const QString &clientProfileName)
{
    // One early answer swallows one question: after two calls of answerAhead(7), the next two
    // questions about account 7 get no broadcast.
    if (mAnsweredAhead.removeOne(accountId))
        return;
    if (mHeld)
        mWaiting.append({accountId, clientProfileName});
    else
        answer(accountId, clientProfileName);
}

void SynchronizerStandIn::answer(uint accountId, const QString &clientProfileName)
{
    emit syncedExternallyStatus(accountId, clientProfileName, mSyncedExternally.contains(accountId));
}
