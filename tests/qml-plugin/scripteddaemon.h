#ifndef SCRIPTEDDAEMON_H
#define SCRIPTEDDAEMON_H

#include "exchangeactivesync.h"
#include "galitem.h"

#include "qmlfixture.h"

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QPair>
#include <QScopedPointer>
#include <QVariantList>

class QDBusServer;
class QThread;

namespace ScriptedDaemonDetail {
class Service;
}

// The daemon's bus name and its peer socket, served by the test itself, for
// what the daemon program will not do on demand: address-list entries
// before or after the end of their search, late entries of an earlier page,
// chosen provisioning and out-of-office results, a failing call. Its methods answer on a
// thread of their own, as the daemon's do, so a client may wait for them.
// Each send waits until the test's own process has heard it on the
// connection the client uses. Every result names account 7.
class ScriptedDaemon : public QObject
{
    Q_OBJECT

public:
    static const qulonglong Account = 7;

    struct Search
    {
        QString query;
        int rangeMin;
        int rangeMax;
        bool rebuildResults;
        qulonglong requestId;
    };

    ScriptedDaemon();
    ~ScriptedDaemon() override;

    // The name is on the bus and the socket listens.
    bool isValid() const;
    QList<Search> searches() const;
    bool waitForSearches(int count);
    // (account, request) of each cancelRequest, in order.
    QList<QPair<qulonglong, qulonglong>> cancels() const;
    // The arguments of each setOofState, in order.
    QList<QVariantList> oofWrites() const;
    // The request id the last id-returning call got.
    qulonglong lastId() const;
    // The next id-returning call gets an error reply.
    void failNextCall();
    // searchGALFinished, heard back on the session bus.
    bool finishSearch(qulonglong requestId, int status, int total, const QList<qulonglong> &ids);
    // galItemReceived on every peer connection, heard back on the model's.
    bool sendEntry(qulonglong requestId, qulonglong matchingId, const QString &name);
    // provisionRequestFinished, heard back on the session bus.
    bool finishProvision(qulonglong accountId, qulonglong requestId, int status,
                         const ExchangeActiveSync::FailedPolicyMap &policies, int policyStatus);

    // requestFinished, heard back on the session bus.
    bool finishRequest(qulonglong accountId, qulonglong requestId, int status);
    // getOofFinished with the eight settings of setOofState, heard back.
    bool sendOof(qulonglong requestId, const QVariantList &settings);

private:
    bool broadcast(const QString &name, const QVariantList &arguments);

    QDBusConnection mConnection;
    QThread *mThread = nullptr;
    ScriptedDaemonDetail::Service *mService = nullptr;
    QDBusServer *mServer = nullptr;
    QObject *mPeerObject = nullptr;
    bool mValid = false;
};

// The base of tests against a scripted daemon: a daemon and a QML engine
// of their own for each test function.
class ScriptedDaemonTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

protected:
    // Waits until the client has heard the answers to its calls to the
    // daemon, which come back while the screen goes on.
    static bool answered(QObject *client);

    QScopedPointer<ScriptedDaemon> mDaemon;
    QScopedPointer<QmlFixture> mQml;
};

#endif // SCRIPTEDDAEMON_H
