/*
 * Shows the results of a GAL search as list rows, fetched page by page. search and fetchMore set a
 * range of rows and call the daemon over the session bus, whose reply names the request. The
 * entries come one by one over a separate peer connection and wait in mQueue until
 * onSearchGalFinished makes rows of the ids it is given. As two connections deliver, an entry may
 * also come after its row exists and then fills it in place. A row number, its matching id and its
 * key in mItems are the same number, which data relies on.
 */
#include "galsearchmodel.h"

#include "easdaemonwatcher.h"
#include "easdbusinterfaceproxy.h"
#include "easdbuspeerinterfaceproxy.h"
#include "exchangeactivesync.h"
#include "pluginnetwork.h"
#include "tessarileaslogging.h"

#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <limits>

namespace {
// QtDBus keeps named connections for the whole process, so the name finds the connection again
// until it is disconnected.
const QString kPeerConnectionName = QStringLiteral("peer_bus");
// A search is one exchange with the server, retries included.
const int kGuardInterval = 60000;
} // namespace

const QHash<int, QByteArray> GALSearchModel::s_roles = {
    {Qt::DisplayRole, "displayName"},
    {GALSearchModel::PhoneRole, "phone"},
    {GALSearchModel::OfficeRole, "office"},
    {GALSearchModel::TitleRole, "title"},
    {GALSearchModel::CompanyRole, "company"},
    {GALSearchModel::AliasRole, "alias"},
    {GALSearchModel::FirstNameRole, "firstName"},
    {GALSearchModel::LastNameRole, "lastName"},
    {GALSearchModel::HomePhoneRole, "homePhone"},
    {GALSearchModel::MobilePhoneRole, "mobilePhone"},
    {GALSearchModel::EmailAddressRole, "emailAddress"},
};

// The keys of the map that getContact builds. The alias goes under "id", and the display name is
// not among them.
const QMap<QString, int> GALSearchModel::s_keys = {
    {QStringLiteral("Phone"), GALSearchModel::PhoneRole},
    {QStringLiteral("Office"), GALSearchModel::OfficeRole},
    {QStringLiteral("Title"), GALSearchModel::TitleRole},
    {QStringLiteral("Company"), GALSearchModel::CompanyRole},
    {QStringLiteral("id"), GALSearchModel::AliasRole},
    {QStringLiteral("FirstName"), GALSearchModel::FirstNameRole},
    {QStringLiteral("LastName"), GALSearchModel::LastNameRole},
    {QStringLiteral("HomePhone"), GALSearchModel::HomePhoneRole},
    {QStringLiteral("MobilePhone"), GALSearchModel::MobilePhoneRole},
    {QStringLiteral("EmailAddress"), GALSearchModel::EmailAddressRole},
};

GALSearchModel::GALSearchModel(QObject *parent)
    : QAbstractListModel(parent)
    , mConnection(QDBusConnection::sessionBus())
{
    mGuard.setSingleShot(true);
    connect(&mGuard, &QTimer::timeout, this, &GALSearchModel::onGuardTimeout);
    // The types must be registered before signals that carry them can be unpacked by QtDBus.
    qDBusRegisterMetaType<QList<qulonglong>>();
    qRegisterMetaType<GalItem>("GalItem");
    qDBusRegisterMetaType<GalItem>();
    if (!mConnection.isConnected()) {
        qCritical() << "Cannot connect to D-Bus" << mConnection.lastError().message();
        return;
    }
    mWatcher = new EasDaemonWatcher(mConnection, this);
    connect(mWatcher, &EasDaemonWatcher::daemonAppeared, this, &GALSearchModel::connectToPeerBus);
    connect(mWatcher, &EasDaemonWatcher::daemonLost, this, &GALSearchModel::onDaemonLost);
    // A daemon already running when the model is made is met here, one that starts later through
    // daemonAppeared.
    if (mWatcher->isDaemonRegistered())
        connectToPeerBus();
    mProxy = new EasDBusInterfaceProxy(ExchangeActiveSync::EAS_DBUS_SERVICE_NAME,
                                       ExchangeActiveSync::EAS_DBUS_PATH_NAME, mConnection, this);
    connect(mProxy, &EasDBusInterfaceProxy::searchGALFinished, this, &GALSearchModel::onSearchGalFinished);
}

GALSearchModel::~GALSearchModel() = default;

void GALSearchModel::connectToPeerBus()
{
    // A connection left under the name by a daemon that has gone would be
    // handed out again, dead.
    if (!QDBusConnection(kPeerConnectionName).isConnected())
        QDBusConnection::disconnectFromPeer(kPeerConnectionName);
    QDBusConnection peer = QDBusConnection::connectToPeer(ExchangeActiveSync::EAS_DBUS_PEER_ADDRESS,
                                                          kPeerConnectionName);
    if (!peer.isConnected()) {
        qCWarning(tessarilEas) << "Cannot connect to p2p D-Bus, GAL will not function correctly:"
                               << peer.lastError().message();
        return;
    }
    // Replaced only once the new connection stands. Deleting the old proxy also ends its signal
    // connection, so an entry is not handed to onGalItemReceived twice.
    delete mPeerProxy;
    mPeerProxy = new EasDBusPeerInterfaceProxy(QString(), ExchangeActiveSync::EAS_DBUS_PEER_PATH_NAME, peer, this);
    connect(mPeerProxy, &EasDBusPeerInterfaceProxy::galItemReceived, this, &GALSearchModel::onGalItemReceived);
    qCDebug(tessarilEas) << "Created interface proxy to p2p D-Bus";
}

void GALSearchModel::disconnectFromPeerBus()
{
    QDBusConnection::disconnectFromPeer(kPeerConnectionName);
    delete mPeerProxy;
    mPeerProxy = nullptr;
    qCDebug(tessarilEas) << "Destroyed interface proxy for p2p D-Bus";
}

void GALSearchModel::onDaemonLost()
{
    disconnectFromPeerBus();
    mSearchWaiting = false;
    // The ids of a new daemon start again: nothing pending can still end.
    if (!busy())
        return;
    // Replies still pending carry the old count and are dropped in callDaemon; otherwise one
    // request could fail twice, or an old reply could disturb a newer search.
    ++mDaemonLosses;
    qCWarning(tessarilEas) << "the daemon left during request" << mRequestId;
    mRequestId = 0;
    fail();
}

QModelIndex GALSearchModel::index(int row, int column, const QModelIndex &parent) const
{
    Q_UNUSED(parent)
    if (row < 0 || column != 0 || row >= rowCount())
        return QModelIndex();
    return createIndex(row, column, quintptr(row));
}

int GALSearchModel::rowCount(const QModelIndex &parent) const
{
    Q_UNUSED(parent)
    return mMatchingIds.size();
}

QVariant GALSearchModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.model() != this || index.row() >= rowCount() || index.column() != 0)
        return QVariant();
    // A row can exist before its entry has arrived. It reads as an empty string until
    // onGalItemReceived stores the entry and emits dataChanged.
    const auto found = mItems.constFind(quint64(index.row()));
    if (found == mItems.constEnd()) {
        qCWarning(tessarilEas) << "No such GAL item, row:" << index.row() << "returning empty instead";
        return QVariant(QString());
    }
    const GalItem &item = found.value();
    switch (role) {
    case Qt::DisplayRole: return item.displayName();
    case PhoneRole: return item.phone();
    case OfficeRole: return item.office();
    case TitleRole: return item.title();
    case CompanyRole: return item.company();
    case AliasRole: return item.alias();
    case FirstNameRole: return item.firstName();
    case LastNameRole: return item.lastName();
    case HomePhoneRole: return item.homePhone();
    case MobilePhoneRole: return item.mobilePhone();
    case EmailAddressRole: return item.emailAddress();
    default: return QVariant();
    }
}

QHash<int, QByteArray> GALSearchModel::roleNames() const
{
    return s_roles;
}

int GALSearchModel::accountId() const
{
    return int(mAccountId);
}

void GALSearchModel::setAccountId(int accountId)
{
    mAccountId = quint64(qint64(accountId));
}

bool GALSearchModel::deepTraversal() const
{
    return mDeepTraversal;
}

void GALSearchModel::setDeepTraversal(bool deepTraversal)
{
    mDeepTraversal = deepTraversal;
}

int GALSearchModel::range() const
{
    return mRange;
}

// The number of rows in a page. A request already under way keeps the range it was given; the next
// startSearch or fetchMore uses the new one.
void GALSearchModel::setRange(int range)
{
    mRange = range;
    emit rangeChanged();
}

// With a total of 25 and 20 rows this is true, with 25 rows false. Before a first result and after
// clear() the total is 0, so fetchMore does nothing.
bool GALSearchModel::hasMore() const
{
    return mTotalCount > 0 && rowCount() < mTotalCount;
}

int GALSearchModel::totalCount() const
{
    return mTotalCount;
}

bool GALSearchModel::busy() const
{
    return mStatus == Initiating || mStatus == Searching || mStatus == Fetching;
}

GALSearchModel::Status GALSearchModel::status() const
{
    return mStatus;
}

// Advice for the screen; search itself passes shorter words on.
int GALSearchModel::minimumCharactersRequired() const
{
    return 4;
}

// Only the last words are kept, so several calls made during one pending call lead to a single
// further search.
void GALSearchModel::search(const QString &query)
{
    mQuery = query;
    // The daemon has not named the request under way yet: the latest words
    // are asked for once it has.
    if (mStatus == Initiating) {
        mSearchWaiting = true;
        return;
    }
    startSearch();
}

void GALSearchModel::startSearch()
{
    mSearchWaiting = false;
    // With no current id, the end of the previous search is ignored by onSearchGalFinished. The
    // old rows stay on show until the new answer arrives.
    mRequestId = 0;
    mSearchRequests.clear();
    mEndedRequests.clear();
    mRangeStart = 0;
    // Both ends are included: a range of 20 asks for 0 to 19, and fetchMore then for 20 to 39.
    mRangeEnd = mRange - 1;
    callDaemon(true, Searching);
}

void GALSearchModel::fetchMore()
{
    if (mStatus == Initiating || !hasMore())
        return;
    // From the rows shown: a page that failed or brought nothing is asked
    // for again.
    mRangeStart = rowCount();
    // Added up in 64 bits, as the sum may pass the limit of int: 20 rows and a range of 2147483647
    // give 2147483666, which is cut to 2147483647.
    mRangeEnd = int(qMin<qint64>(qint64(mRangeStart) + mRange - 1, std::numeric_limits<int>::max()));
    callDaemon(false, Fetching);
}

void GALSearchModel::callDaemon(bool rebuildResults, Status onReply)
{
    if (!mProxy) {
        qCWarning(tessarilEas) << "no connection to the daemon";
        fail();
        return;
    }
    // Until the reply is in, this status makes search wait and fetchMore do nothing.
    setStatus(Initiating);
    auto *watcher = new QDBusPendingCallWatcher(
            mProxy->searchGAL(mAccountId, mQuery, mRangeStart, mRangeEnd, rebuildResults, mDeepTraversal), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, onReply, losses = mDaemonLosses](QDBusPendingCallWatcher *finished) {
                finished->deleteLater();
                // A daemon that left meanwhile failed the request already.
                if (losses == mDaemonLosses)
                    onPendingCallFinished(finished, onReply);
            });
}

// The waiting search is looked at before the reply, so even a failed call is then followed by the
// new search instead of searchFailed.
void GALSearchModel::onPendingCallFinished(QDBusPendingCallWatcher *watcher, Status status)
{
    // Words typed meanwhile make this call's request one nobody waits for.
    if (mSearchWaiting) {
        startSearch();
        return;
    }
    QDBusPendingReply<qulonglong> reply = *watcher;
    if (reply.isError()) {
        qCWarning(tessarilEas) << "GAL search call failed:" << reply.error().message();
        mRequestId = 0;
        fail();
        return;
    }
    mRequestId = reply.value();
    // The set collects the requests of one search, so entries queued by an earlier try at a page
    // still count in flushQueue.
    mSearchRequests.insert(mRequestId);
    qCDebug(tessarilEas) << "GAL pending call returned, request id is now" << mRequestId;
    setStatus(status);
    // Starting a running timer restarts it, so a new request gets the full interval.
    mGuard.start(PluginNetwork::scaled(kGuardInterval));
}

void GALSearchModel::onGuardTimeout()
{
    if (mStatus != Searching && mStatus != Fetching)
        return;
    // Reported as failed, its entries must not turn up later.
    qCWarning(tessarilEas) << "no answer to GAL request" << mRequestId << "in time, cancelled";
    if (mProxy && mRequestId != 0)
        mProxy->cancelRequest(mAccountId, mRequestId);
    // A result that crosses the cancellation on the bus finds no current id and is ignored.
    mRequestId = 0;
    fail();
}

// Leaves the rows as they are, so fetchMore can ask for the same page again.
void GALSearchModel::fail()
{
    setStatus(Error);
    emit searchFailed();
}

void GALSearchModel::onSearchGalFinished(qulonglong aAccountId, qulonglong aRequestId, int aStatus,
                                         int aTotalItemsCount, const QList<qulonglong> &aMatchingIds)
{
    if (mRequestId == 0 || aRequestId != mRequestId || aAccountId != mAccountId)
        return;
    qCDebug(tessarilEas) << "GAL search returned," << aMatchingIds.size() << "items received";
    // Marked as ended before the rows change: entries that arrive from now on go straight to their
    // row instead of the queue.
    mEndedRequests.insert(aRequestId);
    // A first page replaces the old rows, even when the search failed or found nothing; a later
    // page has to begin where the rows end.
    if (mRangeStart == 0) {
        clear();
    } else if (mRangeStart != rowCount()) {
        // The rows were cleared while this page was on its way.
        qCDebug(tessarilEas) << "dropping a page that no longer follows the rows";
        mQueue.clear();
        setStatus(Idle);
        return;
    }
    if (aStatus != 0) {
        fail();
        return;
    }
    // Rows are the ids of the page asked for, in order; whatever else a
    // server sent makes none.
    QList<qulonglong> matchingIds;
    for (const qulonglong id : aMatchingIds) {
        // For a page starting at 20, the ids 20, 21, 23 keep two rows: 23 is not the expected 22
        // and ends the loop. The next fetchMore then starts at 22, which keeps ids and row numbers
        // equal.
        if (!isAskedFor(id) || id != quint64(mRangeStart + matchingIds.size()))
            break;
        matchingIds.append(id);
    }
    if (matchingIds.size() < aMatchingIds.size())
        qCWarning(tessarilEas) << "GAL search gave" << aMatchingIds.size() << "ids for" << mRangeStart << "-"
                               << mRangeEnd << ", keeping" << matchingIds.size();
    if (matchingIds.isEmpty()) {
        setStatus(Idle);
        emit searchUpdated();
        return;
    }
    // Shortened before flushQueue runs, whose range check then drops entries beyond the rows kept.
    mRangeEnd = mRangeStart + matchingIds.size() - 1;
    qCDebug(tessarilEas) << "inserting to GALSearchModel:" << mRangeStart << "," << mRangeEnd;
    // The model has to announce the rows before mMatchingIds grows. The queue is flushed before
    // endInsertRows, so views that read the new rows on that signal find the entries that have
    // already come.
    beginInsertRows(QModelIndex(), mRangeStart, mRangeEnd);
    flushQueue();
    // Taken before the total and the rows change. With a total of 25 in pages of 20, the first
    // page turns hasMore from false to true and the second back to false, and both changes are
    // signalled.
    const bool hadMore = hasMore();
    if (aTotalItemsCount != mTotalCount) {
        mTotalCount = aTotalItemsCount;
        emit totalCountChanged();
    }
    mMatchingIds.append(matchingIds);
    if (hasMore() != hadMore)
        emit hasMoreChanged();
    endInsertRows();
    setStatus(Idle);
    emit searchUpdated();
}

void GALSearchModel::onGalItemReceived(qulonglong aAccountId, qulonglong aRequestId, qulonglong aMatchingId,
                                       const GalItem &galItem)
{
    if (aAccountId != mAccountId)
        return;
    if (mEndedRequests.contains(aRequestId)) {
        qCDebug(tessarilEas) << "received GAL item for an answered request, matching id:" << aMatchingId;
        // An id that made no row, for instance one cut off by the loop in onSearchGalFinished, is
        // not found and its entry is dropped.
        const int row = mMatchingIds.indexOf(aMatchingId);
        if (row < 0)
            return;
        storeItem(aMatchingId, galItem);
        emit dataChanged(index(row), index(row));
        return;
    }
    // A lower id from outside this search belongs to an older one: with 7 current, 6 is dropped.
    // An 8 is queued, since its entry may overtake the reply that names the request on the other
    // connection.
    if (mRequestId != 0 && aRequestId < mRequestId && !mSearchRequests.contains(aRequestId))
        return;
    if (!isAskedFor(aMatchingId))
        return;
    qCDebug(tessarilEas) << "received a GAL item, request id:" << aRequestId << ", matching id:" << aMatchingId;
    mQueue.append({aRequestId, aMatchingId, galItem});
}

// The last condition matters for an empty range: a page size of 0 gives 0 to -1, which qMax would
// turn into 0 to 0 and so let id 0 through.
bool GALSearchModel::isAskedFor(quint64 matchingId) const
{
    return matchingId >= quint64(qMax(0, mRangeStart)) && matchingId <= quint64(qMax(0, mRangeEnd))
            && mRangeEnd >= mRangeStart;
}

void GALSearchModel::storeItem(quint64 matchingId, const GalItem &item)
{
    mItems.insert(matchingId, item);
}

// Entries may be queued before their request id is known, so whether they belong to this search is
// decided only here. What does not belong is dropped with the rest of the queue.
void GALSearchModel::flushQueue()
{
    for (const Queued &queued : qAsConst(mQueue)) {
        if (mSearchRequests.contains(queued.requestId) && isAskedFor(queued.matchingId))
            storeItem(queued.matchingId, queued.item);
    }
    mQueue.clear();
}

void GALSearchModel::clear()
{
    if (mMatchingIds.isEmpty())
        return;
    qCDebug(tessarilEas) << "removing from GALSearchModel:" << 0 << "," << mMatchingIds.size() - 1;
    beginRemoveRows(QModelIndex(), 0, mMatchingIds.size() - 1);
    // Read before the total drops to 0. Afterwards hasMore is false in any case, so testing the
    // old value is enough to know whether it changed.
    const bool hadMore = hasMore();
    if (mTotalCount != 0) {
        mTotalCount = 0;
        emit totalCountChanged();
    }
    mMatchingIds.clear();
    mItems.clear();
    if (hadMore)
        emit hasMoreChanged();
    endRemoveRows();
    setStatus(Idle);
}

// For a row outside the list index() gives an invalid index, and the result is an invalid
// QVariant.
QVariant GALSearchModel::get(int row, int role) const
{
    return data(index(row, 0), role);
}

QVariant GALSearchModel::get(int row) const
{
    return get(row, Qt::DisplayRole);
}

// Empty fields are left out of the map, so a row that does not exist, or whose entry has not come
// yet, gives an empty map.
QVariantMap GALSearchModel::getContact(int row) const
{
    QVariantMap contact;
    for (auto it = s_keys.constBegin(); it != s_keys.constEnd(); ++it) {
        const QVariant value = data(index(row, 0), it.value());
        if (!value.toString().isEmpty())
            contact.insert(it.key(), value);
    }
    return contact;
}

void GALSearchModel::setStatus(Status status)
{
    // Only a named request the daemon has yet to end is guarded.
    if (status != Searching && status != Fetching)
        mGuard.stop();
    // Busy covers three statuses, so going from Initiating to Searching emits statusChanged but
    // not busyChanged.
    const bool wasBusy = busy();
    if (status != mStatus) {
        mStatus = status;
        emit statusChanged();
    }
    if (busy() != wasBusy)
        emit busyChanged();
}
