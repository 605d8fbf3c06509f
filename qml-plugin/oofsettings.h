/*
 * Declares the object that holds the out-of-office settings as properties and exchanges them with
 * the daemon on demand. The properties are a local copy: setters change that copy alone,
 * retrieveOofSettings() fills it from the daemon and sendOofSettings() sends it whole. Both return
 * before the outcome is known, which comes as a completion signal with a success flag. One state,
 * one request id and one guard timer serve both directions, so a second request is refused while
 * the first runs.
 */
#ifndef OOFSETTINGS_H
#define OOFSETTINGS_H

#include <QDateTime>
#include <QObject>
#include <QTimer>

class EasDaemonWatcher;
class QDBusPendingCall;
class EasDBusInterfaceProxy;

// The out-of-office reply of an account, read and written through the
// daemon, one request at a time. A request the daemon leaves unanswered for
// 30 s is cancelled there and reported as failed; so is one whose daemon
// leaves the bus.
class OofSettings : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int state READ state NOTIFY stateChanged)
    Q_PROPERTY(bool oofEnabled READ oofEnabled WRITE setOofEnabled NOTIFY oofEnabledChanged)
    Q_PROPERTY(bool timeRangeEnabled READ timeRangeEnabled WRITE setTimeRangeEnabled NOTIFY timeRangeEnabledChanged)
    Q_PROPERTY(QDateTime startTime READ startTime WRITE setStartTime NOTIFY startTimeChanged)
    Q_PROPERTY(QDateTime endTime READ endTime WRITE setEndTime NOTIFY endTimeChanged)
    Q_PROPERTY(QString internalMessage READ internalMessage WRITE setInternalMessage NOTIFY internalMessageChanged)
    Q_PROPERTY(bool externalMessageEnabled READ externalMessageEnabled WRITE setExternalMessageEnabled
                       NOTIFY externalMessageEnabledChanged)
    Q_PROPERTY(bool externalMessageToAnyone READ externalMessageToAnyone WRITE setExternalMessageToAnyone
                       NOTIFY externalMessageToAnyoneChanged)
    Q_PROPERTY(QString externalMessage READ externalMessage WRITE setExternalMessage NOTIFY externalMessageChanged)

public:
    // Besides telling whether a request runs, the value decides which completion signal its end
    // emits.
    enum State { Idle = 0, Getting = 1, Setting = 2 };
    Q_ENUM(State)

    explicit OofSettings(QObject *parent = nullptr);
    ~OofSettings() override;

    int state() const;
    bool oofEnabled() const;
    void setOofEnabled(bool enabled);
    bool timeRangeEnabled() const;
    void setTimeRangeEnabled(bool enabled);
    QDateTime startTime() const;
    void setStartTime(const QDateTime &time);
    QDateTime endTime() const;
    void setEndTime(const QDateTime &time);
    QString internalMessage() const;
    void setInternalMessage(const QString &message);
    bool externalMessageEnabled() const;
    void setExternalMessageEnabled(bool enabled);
    bool externalMessageToAnyone() const;
    void setExternalMessageToAnyone(bool toAnyone);
    QString externalMessage() const;
    void setExternalMessage(const QString &message);

    // On success the properties are updated before retrieveOofSettingsCompleted(true), provided
    // the daemon sends the values ahead of the request's end.
    Q_INVOKABLE void retrieveOofSettings(qulonglong accountId);
    Q_INVOKABLE void sendOofSettings(qulonglong accountId);
    // Ends the running request as failed, even when its id has not come yet; does nothing visible
    // when idle.
    Q_INVOKABLE void cancel();

signals:
    // At a request's end this follows the completion signal, though the state is Idle already when
    // the completion is emitted.
    void stateChanged();
    void oofEnabledChanged();
    void timeRangeEnabledChanged();
    void startTimeChanged();
    void endTimeChanged();
    void internalMessageChanged();
    void externalMessageToAnyoneChanged();
    void externalMessageEnabledChanged();
    void externalMessageChanged();
    void retrieveOofSettingsCompleted(bool success);
    void sendSettingsCompleted(bool success);

private slots:
    void onRequestFinished(qulonglong accountId, qulonglong requestId, int status);
    void handleOofResponse(qulonglong accountId, qulonglong requestId, bool enabled, bool timeRangeEnabled,
                           const QString &startTime, const QString &endTime, const QString &internalMessage,
                           bool externalMessageEnabled, bool externalMessageToAnyone,
                           const QString &externalMessage);
    // Shared end of the requests that did not finish normally: clears the ids, returns to Idle and
    // reports failure. It does not stop the guard; callers outside the time-out do that first.
    void resetState();

private:
    void createProxy();
    // Starts a request unless refused; the refusal's completion is emitted.
    bool begin(State state, qulonglong accountId, const char *function);
    // Call after begin() has succeeded, since it captures the account id set there.
    void awaitRequest(const QDBusPendingCall &call);
    void onGuardTimeout();
    void completed(State state, bool success);

    // Runs from the call until the request ends, across both the wait for the id and the wait for
    // the result.
    QTimer mGuard;
    int mState = Idle;
    bool mOofEnabled = false;
    bool mTimeRangeEnabled = false;
    // Invalid until set, and an invalid time is sent as a null string.
    QDateTime mStartTime;
    QDateTime mEndTime;
    QString mInternalMessage;
    bool mExternalMessageEnabled = false;
    bool mExternalMessageToAnyone = false;
    QString mExternalMessage;
    // Set by begin() and 0 again once the request ends.
    quint64 mAccountId = 0;
    // Stays 0 between the call and the daemon's answer, so the state can be Getting or Setting
    // while no id is known.
    quint64 mRequestId = 0;
    // Tells a call's late answer from the current one's.
    quint64 mAttempt = 0;
    // Null until the first request finds a session bus; a child of this object, as is the watcher
    // made with it.
    EasDBusInterfaceProxy *mEasDBusInterface = nullptr;
    EasDaemonWatcher *mWatcher = nullptr;
};

#endif // OOFSETTINGS_H
