#ifndef GALSEARCHMODEL_H
#define GALSEARCHMODEL_H

#include "galitem.h"

#include <QAbstractListModel>
#include <QDBusConnection>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QTimer>

class EasDaemonWatcher;
class EasDBusInterfaceProxy;
class EasDBusPeerInterfaceProxy;
class QDBusPendingCallWatcher;

// The global address list of one account, searched through the daemon and
// shown page by page. The entries come one by one over a peer connection
// to the daemon, in no order against the end of their request on the
// session bus; a queue keyed by request id puts them in place. Entries of
// every page since the last search are kept, whenever they come. A request
// the daemon leaves unanswered for 60 s is cancelled there and failed.
class GALSearchModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int accountId READ accountId WRITE setAccountId FINAL)
    Q_PROPERTY(bool deepTraversal READ deepTraversal WRITE setDeepTraversal FINAL)
    Q_PROPERTY(int range READ range WRITE setRange NOTIFY rangeChanged FINAL)
    Q_PROPERTY(bool hasMore READ hasMore NOTIFY hasMoreChanged FINAL)
    Q_PROPERTY(int totalCount READ totalCount NOTIFY totalCountChanged FINAL)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged FINAL)
    Q_PROPERTY(Status status READ status NOTIFY statusChanged)
    Q_PROPERTY(int minimumCharactersRequired READ minimumCharactersRequired CONSTANT FINAL)

public:
    enum Status { Idle = 0, Initiating = 1, Searching = 2, Fetching = 3, Error = 4 };
    Q_ENUM(Status)

    enum Roles {
        PhoneRole = Qt::UserRole + 1,
        OfficeRole,
        TitleRole,
        CompanyRole,
        AliasRole,
        FirstNameRole,
        LastNameRole,
        HomePhoneRole,
        MobilePhoneRole,
        EmailAddressRole,
    };
    Q_ENUM(Roles)

    explicit GALSearchModel(QObject *parent = nullptr);
    ~GALSearchModel() override;

    QModelIndex index(int row, int column = 0, const QModelIndex &parent = QModelIndex()) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int accountId() const;
    void setAccountId(int accountId);
    bool deepTraversal() const;
    void setDeepTraversal(bool deepTraversal);
    int range() const;
    void setRange(int range);
    bool hasMore() const;
    int totalCount() const;
    bool busy() const;
    Status status() const;
    int minimumCharactersRequired() const;

    Q_INVOKABLE void search(const QString &query);
    Q_INVOKABLE void fetchMore();
    Q_INVOKABLE QVariant get(int row, int role) const;
    Q_INVOKABLE QVariant get(int row) const;
    Q_INVOKABLE void clear();
    Q_INVOKABLE QVariantMap getContact(int row) const;

    static const QHash<int, QByteArray> s_roles;
    static const QMap<QString, int> s_keys;

signals:
    void searchUpdated();
    void searchFailed();
    void galItemReceived(int row);
    void rangeChanged();
    void hasMoreChanged();
    void totalCountChanged();
    void busyChanged();
    void statusChanged();

private slots:
    void onSearchGalFinished(qulonglong aAccountId, qulonglong aRequestId, int aStatus, int aTotalItemsCount,
                             const QList<qulonglong> &aMatchingIds);
    void onGalItemReceived(qulonglong aAccountId, qulonglong aRequestId, qulonglong aMatchingId,
                           const GalItem &galItem);
    void connectToPeerBus();
    void disconnectFromPeerBus();

private:
    struct Queued
    {
        quint64 requestId;
        quint64 matchingId;
        GalItem item;
    };

    void setStatus(Status status);
    void onPendingCallFinished(QDBusPendingCallWatcher *watcher, Status status);
    void flushQueue();
    void startSearch();
    void callDaemon(bool rebuildResults, Status onReply);
    void storeItem(quint64 matchingId, const GalItem &item);
    // Whether the id lies in the page last asked for.
    bool isAskedFor(quint64 matchingId) const;
    void fail();
    void onDaemonLost();
    void onGuardTimeout();

    QTimer mGuard;
    quint64 mAccountId = 0;
    int mRange = 10;
    int mRangeStart = 0;
    int mRangeEnd = 0;
    bool mDeepTraversal = false;
    QString mQuery;
    // Words typed while the last call waited for its request id.
    bool mSearchWaiting = false;
    quint64 mRequestId = 0;
    int mTotalCount = 0;
    QList<quint64> mMatchingIds;
    Status mStatus = Idle;
    QMap<quint64, GalItem> mItems;
    QList<Queued> mQueue;
    // The requests of the last search whose ids are known, and those whose
    // end has been handled.
    QSet<quint64> mSearchRequests;
    QSet<quint64> mEndedRequests;
    QDBusConnection mConnection;
    EasDBusInterfaceProxy *mProxy = nullptr;
    EasDBusPeerInterfaceProxy *mPeerProxy = nullptr;
    EasDaemonWatcher *mWatcher = nullptr;
    int mDaemonLosses = 0;
};

#endif // GALSEARCHMODEL_H
