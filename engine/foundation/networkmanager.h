#ifndef NETWORKMANAGER_H
#define NETWORKMANAGER_H

#include "easaccountid.h"

#include <QMap>
#include <QNetworkConfigurationManager>
#include <QNetworkRequest>
#include <QNetworkSession>
#include <QObject>
#include <QPair>
#include <QPointer>

// Qt's bearer classes are deprecated, but they are what follows the device's
// network here.
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED

class QAuthenticator;
class QBuffer;
class QIODevice;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

// One HTTP client and one watch on the device's network per account; answers
// the servers' authentication challenges with the account's credentials.
class NetworkManager : public QObject
{
    Q_OBJECT
public:
    // Qt's bearer classes can misjudge a machine whose only usable link is
    // loopback (sandboxes, test rigs); the online state can then be set. The
    // environment variable EAS_NETWORK_ONLINE ("1" or "0") sets it at start.
    // ForcedOnlineUnconnected: online, but no session connects yet, as while
    // a link comes up.
    enum OnlineState { OnlineFromSystem, ForcedOnline, ForcedOffline, ForcedOnlineUnconnected };

    explicit NetworkManager(QObject *parent = nullptr);

    virtual QNetworkReply *post(quint64 accountId, const QNetworkRequest &request, const QByteArray &body);
    // The body is read from the device, which must live until the reply ends.
    virtual QNetworkReply *post(quint64 accountId, const QNetworkRequest &request, QIODevice *body);
    virtual QNetworkReply *sendCustomRequest(quint64 accountId, const QNetworkRequest &request,
                                             const QByteArray &verb, QBuffer *body);
    // Closes the account's connections and forgets what Qt still queued on
    // them, so that its next request opens a new one. Replies still running
    // keep theirs to their end.
    void dropConnections(quint64 accountId);
    virtual QNetworkSession *networkSession(quint64 accountId);
    virtual bool isOnline();
    // Whether requests may use the session now.
    bool isConnected(const QNetworkSession *session) const;

    OnlineState onlineState() const;
    void setOnlineState(OnlineState state);

signals:
    void networkStateChanged(EasAccountId accountId, bool enabled);

public slots:
    void onAccountDeleted(EasAccountId accountId);

protected slots:
    void onAuthenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator);
    void onNetworkStateChanged(QNetworkSession::State state);
    void onCheckNetworkState();
    void onOnlineStateChanged(bool isOnline);

private:
    typedef QPair<QNetworkAccessManager *, QNetworkSession *> Pair;
    typedef QMap<quint64, Pair> PairMap;

    QNetworkSession *createNetworkSession(quint64 accountId);
    QNetworkAccessManager *createAccessManager();
    Pair createNetworkManager(quint64 accountId);
    void deleteNetworkManager(PairMap::iterator entry, bool remove);
    QNetworkAccessManager *networkManager(quint64 accountId);
    // The account's client for a new request; null, after logging, when none.
    QNetworkAccessManager *senderFor(quint64 accountId);
    void releaseRetired();
    void forgetOtherUsersCookies(quint64 accountId, QNetworkAccessManager *accessManager);
    // Sends with cookies kept by hand, and only while the user is the sender's.
    QNetworkRequest withManualCookies(const QNetworkRequest &request) const;
    QNetworkReply *keepCookiesOfSender(quint64 accountId, QNetworkReply *reply);

    PairMap mPairs;
    // Clients given up by dropConnections while replies still ran on them.
    QList<QPointer<QNetworkAccessManager>> mRetired;
    QMap<quint64, int> mFailedAuthentications;
    // Per account, a digest of who its cookies were given to.
    QMap<quint64, QByteArray> mSignedInAs;
    QNetworkConfigurationManager mConfigurationManager;
    OnlineState mOnlineState = OnlineFromSystem;
};

QT_WARNING_POP

#endif // NETWORKMANAGER_H
