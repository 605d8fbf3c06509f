/*
 * Turns a read or a write of the out-of-office settings into one asynchronous daemon call and
 * reports its outcome by signal. begin() claims the object, awaitRequest() waits for the request
 * id the daemon hands out, and the daemon's later signals bring the values and the end, matched by
 * account and request id. The guard timer, the daemon's leaving, a failed call and cancel() end a
 * request through resetState() instead, which reports it as failed.
 */
#include "oofsettings.h"

#include "easdaemonwatcher.h"
#include "easdbusinterfaceproxy.h"
#include "exchangeactivesync.h"
#include "pluginnetwork.h"

#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDebug>

namespace {
// In milliseconds, before PluginNetwork::scaled() shortens or stretches it.
const int kGuardInterval = 30000;

// The time in UTC as ISO 8601 text: 12:00 at two hours ahead of UTC is sent as 10:00 with a
// trailing Z. An invalid time becomes a null string.
QString isoText(const QDateTime &time)
{
    return time.isValid() ? time.toTimeSpec(Qt::UTC).toString(Qt::ISODate) : QString();
}

// Stores the value and emits the signal when it differs from the present one; an equal value emits
// nothing, so bindings that write back do not loop. The member is set before the emit, so a slot
// that reads the property sees the new value.
template<typename T, typename Signal>
void assign(OofSettings *object, T &member, const T &value, Signal changed)
{
    if (member == value)
        return;
    member = value;
    emit(object->*changed)();
}
} // namespace

OofSettings::OofSettings(QObject *parent)
    : QObject(parent)
{
    mGuard.setSingleShot(true);
    mGuard.setInterval(kGuardInterval);
    connect(&mGuard, &QTimer::timeout, this, &OofSettings::onGuardTimeout);
}

OofSettings::~OofSettings() = default;

int OofSettings::state() const
{
    return mState;
}

bool OofSettings::oofEnabled() const
{
    return mOofEnabled;
}

void OofSettings::setOofEnabled(bool enabled)
{
    assign(this, mOofEnabled, enabled, &OofSettings::oofEnabledChanged);
}

bool OofSettings::timeRangeEnabled() const
{
    return mTimeRangeEnabled;
}

void OofSettings::setTimeRangeEnabled(bool enabled)
{
    assign(this, mTimeRangeEnabled, enabled, &OofSettings::timeRangeEnabledChanged);
}

QDateTime OofSettings::startTime() const
{
    return mStartTime;
}

// QDateTime compares by instant: the same moment given in another time zone counts as unchanged
// and emits nothing.
void OofSettings::setStartTime(const QDateTime &time)
{
    assign(this, mStartTime, time, &OofSettings::startTimeChanged);
}

QDateTime OofSettings::endTime() const
{
    return mEndTime;
}

void OofSettings::setEndTime(const QDateTime &time)
{
    assign(this, mEndTime, time, &OofSettings::endTimeChanged);
}

QString OofSettings::internalMessage() const
{
    return mInternalMessage;
}

void OofSettings::setInternalMessage(const QString &message)
{
    assign(this, mInternalMessage, message, &OofSettings::internalMessageChanged);
}

bool OofSettings::externalMessageEnabled() const
{
    return mExternalMessageEnabled;
}

void OofSettings::setExternalMessageEnabled(bool enabled)
{
    assign(this, mExternalMessageEnabled, enabled, &OofSettings::externalMessageEnabledChanged);
}

bool OofSettings::externalMessageToAnyone() const
{
    return mExternalMessageToAnyone;
}

void OofSettings::setExternalMessageToAnyone(bool toAnyone)
{
    assign(this, mExternalMessageToAnyone, toAnyone, &OofSettings::externalMessageToAnyoneChanged);
}

QString OofSettings::externalMessage() const
{
    return mExternalMessage;
}

void OofSettings::setExternalMessage(const QString &message)
{
    assign(this, mExternalMessage, message, &OofSettings::externalMessageChanged);
}

// Made at the first request and kept from then on. Without a session bus the pointer stays null
// and begin() refuses the request.
void OofSettings::createProxy()
{
    if (mEasDBusInterface)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        qCritical() << "Cannot connect to DBus";
        return;
    }
    mEasDBusInterface = new EasDBusInterfaceProxy(ExchangeActiveSync::EAS_DBUS_SERVICE_NAME,
                                                  ExchangeActiveSync::EAS_DBUS_PATH_NAME, bus, this);
    connect(mEasDBusInterface, &EasDBusInterfaceProxy::requestFinished, this, &OofSettings::onRequestFinished);
    connect(mEasDBusInterface, &EasDBusInterfaceProxy::getOofFinished, this, &OofSettings::handleOofResponse);
    mWatcher = new EasDaemonWatcher(bus, this);
    connect(mWatcher, &EasDaemonWatcher::daemonLost, this, [this] {
        // With no id known yet there is nothing to end here: the pending call's answer or the
        // guard settles that request.
        if (mRequestId == 0)
            return;
        qWarning() << "the daemon left during request" << mRequestId;
        mGuard.stop();
        resetState();
    });
}

bool OofSettings::begin(State state, qulonglong accountId, const char *function)
{
    createProxy();
    if (!mEasDBusInterface) {
        qCritical() << function << "mEasDBusInterface is null!";
        completed(state, false);
        return false;
    }
    // The refused request is reported as failed while the ongoing one goes on untouched:
    // sendOofSettings() during a read emits sendSettingsCompleted(false), and the state stays
    // Getting.
    if (mState != Idle) {
        qWarning() << function << "Ongoing request" << mRequestId << "ignored";
        completed(state, false);
        return false;
    }
    mState = state;
    mAccountId = accountId;
    emit stateChanged();
    return true;
}

void OofSettings::awaitRequest(const QDBusPendingCall &call)
{
    // The guard covers the call too: a frozen daemon answers it late or never.
    mGuard.start(PluginNetwork::scaled(kGuardInterval));
    // The number is captured below and compared when the answer comes. If this call is attempt 1
    // and cancel() raises mAttempt to 2, the answer finds 1 against 2 and is known to be late. The
    // account is captured too, as resetState() has zeroed mAccountId by then.
    const quint64 attempt = ++mAttempt;
    auto *watcher = new QDBusPendingCallWatcher(call, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, attempt, accountId = mAccountId](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        QDBusPendingReply<qulonglong> reply = *finished;
        // An error reply and an id of 0 are handled alike: no request was taken.
        const quint64 requestId = reply.isValid() ? reply.value() : 0;
        if (attempt != mAttempt) {
            // Given up on already: what the daemon took must not land later.
            if (requestId != 0 && mEasDBusInterface)
                mEasDBusInterface->cancelRequest(accountId, requestId);
            return;
        }
        if (requestId != 0) {
            // The guard is left running, as it also limits the wait for onRequestFinished().
            mRequestId = requestId;
            return;
        }
        qCritical() << "Can not execute DBus OoF call";
        mGuard.stop();
        resetState();
    });
}

void OofSettings::retrieveOofSettings(qulonglong accountId)
{
    if (!begin(Getting, accountId, Q_FUNC_INFO))
        return;
    awaitRequest(mEasDBusInterface->getOofState(accountId));
}

void OofSettings::sendOofSettings(qulonglong accountId)
{
    if (!begin(Setting, accountId, Q_FUNC_INFO))
        return;
    // The members are read at this moment; setters called while the request runs do not alter it.
    awaitRequest(mEasDBusInterface->setOofState(accountId, mOofEnabled, mTimeRangeEnabled, isoText(mStartTime),
                                                isoText(mEndTime), mInternalMessage, mExternalMessageEnabled,
                                                mExternalMessageToAnyone, mExternalMessage));
}

void OofSettings::handleOofResponse(qulonglong accountId, qulonglong requestId, bool enabled,
                                    bool timeRangeEnabled, const QString &startTime, const QString &endTime,
                                    const QString &internalMessage, bool externalMessageEnabled,
                                    bool externalMessageToAnyone, const QString &externalMessage)
{
    // Before the id is known mRequestId is 0, and the last test keeps a signal with id 0 from
    // matching. The values do not end the request: the state stays Getting until
    // onRequestFinished().
    if (accountId != mAccountId || requestId != mRequestId || mRequestId == 0)
        return;
    setOofEnabled(enabled);
    setTimeRangeEnabled(timeRangeEnabled);
    // Text that is not an ISO 8601 date gives an invalid time, which isoText() would send back as
    // a null string.
    setStartTime(QDateTime::fromString(startTime, Qt::ISODate));
    setEndTime(QDateTime::fromString(endTime, Qt::ISODate));
    setInternalMessage(internalMessage);
    setExternalMessageEnabled(externalMessageEnabled);
    setExternalMessageToAnyone(externalMessageToAnyone);
    setExternalMessage(externalMessage);
}

void OofSettings::onRequestFinished(qulonglong accountId, qulonglong requestId, int status)
{
    if (requestId != mRequestId || accountId != mAccountId || mRequestId == 0)
        return;
    // Kept aside, since completed() needs the kind of request after mState has been cleared.
    const State state = State(mState);
    mGuard.stop();
    // Cleared before the completion is emitted: a slot that starts the next request from it would
    // otherwise be refused by begin() as overlapping.
    mState = Idle;
    mAccountId = 0;
    mRequestId = 0;
    completed(state, status == 0);
    emit stateChanged();
}

// Picks the signal by the kind of request. Idle matches neither branch, so resetting an idle
// object reports nothing.
void OofSettings::completed(State state, bool success)
{
    if (state == Getting)
        emit retrieveOofSettingsCompleted(success);
    else if (state == Setting)
        emit sendSettingsCompleted(success);
}

// Without a request id there is nothing to cancel yet; resetState() then makes the call's answer a
// late one, and awaitRequest() cancels the request when its id arrives.
void OofSettings::onGuardTimeout()
{
    // Reported as failed, the change must not land later after all.
    if (mEasDBusInterface && mAccountId != 0 && mRequestId != 0) {
        qWarning() << "no answer to request" << mRequestId << "in time, cancelled";
        mEasDBusInterface->cancelRequest(mAccountId, mRequestId);
    }
    resetState();
}

void OofSettings::resetState()
{
    const State state = State(mState);
    // Disowns a call still waiting for its answer, so that its id is not taken for that of a later
    // request.
    ++mAttempt;
    mAccountId = 0;
    mRequestId = 0;
    mState = Idle;
    completed(state, false);
    if (state != Idle)
        emit stateChanged();
}

void OofSettings::cancel()
{
    // Must come before resetState(), which zeroes both ids. The cancelled request is reported as
    // failed, without waiting for the daemon.
    if (mEasDBusInterface && mAccountId != 0 && mRequestId != 0)
        mEasDBusInterface->cancelRequest(mAccountId, mRequestId);
    mGuard.stop();
    resetState();
}
