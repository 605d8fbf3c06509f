#ifndef SCRIPTEDDAEMON_H
#define SCRIPTEDDAEMON_H

#include "galitem.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QList>
#include <QObject>

class QDBusServer;

// The daemon's bus name and its peer socket, served by the test itself, for
// what the daemon program will not do on demand: address-list entries
// before or after the end of their search, late entries of an earlier page,
// a failing call. Each send waits until the test's own process has heard
// it on the connection the model uses.
class ScriptedDaemon : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "diz.ovirevarir.izovorade")

public:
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
    // The next searchGAL call gets an error reply.
    void failNextSearch();
    // searchGALFinished, heard back on the session bus.
    bool finishSearch(qulonglong requestId, int status, int total, const QList<qulonglong> &ids);
    // galItemReceived on every peer connection, heard back on the model's.
    bool sendEntry(qulonglong requestId, qulonglong matchingId, const QString &name);

public slots:
    qulonglong searchGAL(qulonglong accountId, const QString &queryString, int rangeMin, int rangeMax,
                         bool rebuildResults, bool deepTraversal);

signals:
    void searchGALFinished(qulonglong accountId, qulonglong requestId, int status, int totalItemsCount,
                           const QList<qulonglong> &matchingIds);
    void searchArrived();

private:
    QDBusConnection mConnection;
    QDBusServer *mServer = nullptr;
    QObject *mPeerObject = nullptr;
    QList<Search> mSearches;
    qulonglong mLastId = 0;
    bool mFailNext = false;
    bool mValid = false;
};

#endif // SCRIPTEDDAEMON_H
