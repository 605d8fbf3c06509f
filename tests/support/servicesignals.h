#ifndef SERVICESIGNALS_H
#define SERVICESIGNALS_H

// What the daemon's interface says about requests, as its clients hear it
// (library eas-engine-test-support): every result and progress signal of the
// session-bus interface and, once listenToPeer() was called, every
// address-list entry of the peer-to-peer connection, in arrival order with
// their request ids. The same whether the interface is served by the engine
// in the test's own process or by the daemon program. Ids start at 1 with
// each run of a daemon: keep one of these per run.

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QPair>
#include <QScopedPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>

class EasDBusInterfaceProxy;
class EasDBusPeerInterfaceProxy;
class QDBusPendingCall;
class QEventLoop;

class ServiceSignals : public QObject
{
    Q_OBJECT
public:
    struct Heard
    {
        QString signal;
        qulonglong requestId;
        // The signal's arguments after the account and request ids.
        QVariantList arguments;

        // The status an end or a syncCompleted carries; 0 for a signal with none.
        int status() const;
    };

    // Follows the service on the session bus; waits for it to be there
    // (isValid() false when it does not come).
    ServiceSignals();
    ~ServiceSignals() override;

    bool isValid() const;
    EasDBusInterfaceProxy *proxy() const;
    // Connects to the peer socket and waits until the daemon serves it there;
    // false when that fails.
    bool listenToPeer();
    // How long waitForEnd() goes on listening after an end, for a second end
    // of the same request or anything else that follows it; a benchmark that
    // times the end sets 0.
    void setLinger(int milliseconds);

    // The id a call returned, 0 when it failed.
    static qulonglong idOf(const QDBusPendingCall &call);
    // Waits until the request's end (requestFinished, searchMessagesFinished,
    // searchGALFinished or provisionRequestFinished) came, then lingers: the
    // request's signals so far, or empty when the end did not come in time.
    QList<Heard> waitForEnd(qulonglong requestId, int timeout = 20000);
    // The call's request run to its end: the status of the end, INT_MIN when
    // the call gave no id or the end did not come in time.
    int finish(const QDBusPendingCall &call, int timeout = 20000);

    // Everything heard, in order of arrival.
    QList<Heard> heard() const;
    QList<Heard> of(qulonglong requestId) const;
    // The requests' ends in order of arrival, an id once for each end.
    QList<qulonglong> endedIds() const;
    // The names of a request's signals in their order, progress left out.
    QStringList signalsOf(qulonglong requestId) const;
    // The request's first end; one with no signal name while it has none.
    Heard endOf(qulonglong requestId) const;
    // The status of that end; INT_MIN while it has none.
    int endStatus(qulonglong requestId) const;
    // The request's progress reports, (received, total) in order.
    QList<QPair<qlonglong, qlonglong>> progressOf(qulonglong requestId) const;

private:
    void add(const QString &signal, qulonglong requestId, const QVariantList &arguments);

    QScopedPointer<EasDBusInterfaceProxy> mProxy;
    QScopedPointer<EasDBusPeerInterfaceProxy> mPeerProxy;
    QString mPeerName;
    QList<Heard> mHeard;
    int mLinger = 100;
    // The waits for an end under way (one inside another's slot too), each
    // woken by any end that comes.
    QList<QEventLoop *> mEndLoops;
    bool mValid = false;
};

#endif // SERVICESIGNALS_H
