/*
 * Sends one synchronisation request over D-Bus and prints the signals that belong to it. The
 * constructor connects the signals, start sends the call, and onRequestStarted keeps the request
 * id from the answer, by which ours then filters. The end is told through done, either with the
 * status from requestFinished or with -1 when the call failed. All of this needs a running event
 * loop after start.
 */
#include "syncwatcher.h"

#include "easdbusinterfaceproxy.h"
#include "statustext.h"

#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QTextStream>

namespace {
QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}
} // namespace

SyncWatcher::SyncWatcher(quint64 accountId, QObject *parent)
    : QObject(parent)
    , mAccountId(accountId)
    , mProxy(new EasDBusInterfaceProxy(ExchangeActiveSync::EAS_DBUS_SERVICE_NAME,
                                       ExchangeActiveSync::EAS_DBUS_PATH_NAME, QDBusConnection::sessionBus()))
{
    // Reports of other requests are not ours to print; a report may come before
    // the call's answer, so nothing is dropped until the id is known.
    connect(mProxy.data(), &EasDBusInterfaceProxy::syncStarted, this, [this](qulonglong account, qulonglong request) {
        if (ours(account, request))
            out() << "synchronisation started" << Qt::endl;
    });
    // The signal carries the maximum first, the output the current value: 40 and 10 print as
    // "progress 10/40".
    connect(mProxy.data(), &EasDBusInterfaceProxy::requestProgress, this,
            [this](qulonglong account, qulonglong request, qlonglong maxValue, qlonglong currentValue) {
                if (ours(account, request))
                    out() << "progress " << currentValue << "/" << maxValue << Qt::endl;
            });
    connect(mProxy.data(), &EasDBusInterfaceProxy::syncCompleted, this,
            [this](qulonglong account, qulonglong request, int status) {
                if (ours(account, request))
                    out() << "synchronisation completed: " << StatusText::describe(status) << Qt::endl;
            });
    connect(mProxy.data(), &EasDBusInterfaceProxy::requestFinished, this,
            [this](qulonglong account, qulonglong request, int status) {
                // While the id is unknown, ours accepts any request of the account, and the end of
                // another one must not be taken for the end of this one.
                if (ours(account, request) && mRequestId != 0)
                    emit done(status);
            });
}

// Defined here because the header only declares the proxy class, and QScopedPointer needs the full
// type to delete it.
SyncWatcher::~SyncWatcher() = default;

void SyncWatcher::start()
{
    auto *call = new QDBusPendingCallWatcher(mProxy->sync(mAccountId), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, &SyncWatcher::onRequestStarted);
}

void SyncWatcher::onRequestStarted(QDBusPendingCallWatcher *call)
{
    // The watcher is still emitting its signal, so it may only be deleted later; the reply is read
    // from it below.
    call->deleteLater();
    const QDBusPendingReply<qulonglong> reply = *call;
    // An id of 0 counts as a refusal, since mRequestId uses 0 for "not known yet".
    if (reply.isError() || reply.value() == 0) {
        out() << "The daemon did not take the synchronisation: "
              << (reply.isError() ? reply.error().message() : QStringLiteral("no request id")) << Qt::endl;
        emit done(-1);
        return;
    }
    mRequestId = reply.value();
    out() << "request " << mRequestId << " queued" << Qt::endl;
}

bool SyncWatcher::ours(qulonglong accountId, qulonglong requestId) const
{
    // For account 7, requests 12 and 13 both pass until the answer names 12; from then on 13 is
    // refused.
    return accountId == mAccountId && (mRequestId == 0 || requestId == mRequestId);
}
