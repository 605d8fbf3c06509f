#ifndef SERVICESIGNALS_H
#define SERVICESIGNALS_H

// What the daemon's interface says about requests, as its clients hear it
// (library eas-engine-test-support): every result signal of the session-bus
// interface and, once listenToPeer() was called, every address-list entry of
// the peer-to-peer connection, in arrival order with their request ids.

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QScopedPointer>
#include <QString>
#include <QVariantList>

class EasDBusInterfaceProxy;
class EasDBusPeerInterfaceProxy;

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
    };

    // Follows the daemon's service on the session bus; waits for it to be
    // there (isValid() false when it does not come).
    ServiceSignals();
    ~ServiceSignals() override;

    bool isValid() const;
    EasDBusInterfaceProxy *proxy() const;
    // Connects to the peer socket and waits until the daemon serves it there;
    // false when that fails.
    bool listenToPeer();

    // The id a call returned, 0 when it failed.
    static qulonglong idOf(const QDBusPendingCall &call);
    // Waits until the request's end signal (requestFinished,
    // searchMessagesFinished, searchGALFinished or provisionRequestFinished)
    // came, then a little longer for anything that follows: the request's
    // signals so far, or empty when the end did not come.
    QList<Heard> waitForEnd(qulonglong requestId, int timeout = 20000);
    QList<Heard> of(qulonglong requestId) const;

private:
    void add(const QString &signal, qulonglong requestId, const QVariantList &arguments);

    QScopedPointer<EasDBusInterfaceProxy> mProxy;
    QScopedPointer<EasDBusPeerInterfaceProxy> mPeerProxy;
    QString mPeerName;
    QList<Heard> mHeard;
    bool mValid = false;
};

#endif // SERVICESIGNALS_H
