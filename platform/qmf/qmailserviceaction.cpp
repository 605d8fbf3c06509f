/*
 * Carries an action from its start to its end. start makes an id, resets the state, announces
 * Pending and sends an asynchronous call; the server's signals then move activity, status and
 * progress along. Those signals can reach every listening action object, so the handlers accept
 * only the current id, and only while the action runs. A call that fails ends the action through
 * fail instead. The activity changes only in setActivity.
 */
#include "qmailserviceaction.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <atomic>

// In the initialisers the outer name is the member and the inner one the parameter, although both
// read the same.
QMailServiceAction::Status::Status(ErrorCode code, const QString &text, const QMailAccountId &accountId,
                                   const QMailFolderId &folderId, const QMailMessageId &messageId)
    : errorCode(code), text(text), accountId(accountId), folderId(folderId), messageId(messageId)
{
}

QString QMailServiceAction::serverServiceName()
{
    return QStringLiteral("org.tessaril.qmf.MessageServer");
}

QString QMailServiceAction::serverPath()
{
    return QStringLiteral("/MessageServer");
}

QString QMailServiceAction::serverInterface()
{
    return QStringLiteral("org.tessaril.qmf.MessageServer");
}

QMailServiceAction::QMailServiceAction(QObject *parent)
    : QObject(parent)
{
    // Registered so that signals with these types also work over queued connections, such as
    // between threads.
    qRegisterMetaType<QMailServiceAction::Status>();
    qRegisterMetaType<QMailServiceAction::Status::ErrorCode>();
    qDBusRegisterMetaType<QList<qulonglong>>();
    listen(QStringLiteral("activityChanged"), SLOT(onActivityChanged(qulonglong, int)));
    listen(QStringLiteral("statusChanged"),
           SLOT(onStatusChanged(qulonglong, int, QString, qulonglong, qulonglong, qulonglong)));
    listen(QStringLiteral("progressChanged"), SLOT(onProgressChanged(qulonglong, uint, uint)));
}

QMailServiceAction::~QMailServiceAction() = default;

bool QMailServiceAction::isRunning() const
{
    // The activity is Pending from construction on, so without mStarted an unused object would
    // count as running.
    return mStarted && (mActivity == Pending || mActivity == InProgress);
}

void QMailServiceAction::listen(const QString &signal, const char *slot)
{
    QDBusConnection::sessionBus().connect(serverServiceName(), serverPath(), serverInterface(), signal, this, slot);
}

void QMailServiceAction::start(const QString &method, const QVariantList &arguments)
{
    // The process id in the high half keeps ids of different clients apart.
    static std::atomic<quint32> counter{0};
    // The counter is shared by all actions of the process. Process 5 gets 21474836481 for its
    // first action, which is 5 times 2^32 plus 1. The shift needs the 64-bit cast, and a counter
    // that wraps leaves the high half alone.
    mActionId = (quint64(QCoreApplication::applicationPid()) << 32) | ++counter;
    mStarted = true;
    mStatus = Status();
    mProgress = qMakePair(0u, 0u);
    // The id, status and progress are reset before this, because directly connected slots run
    // inside the signal and may read them.
    setActivity(Pending);

    QDBusMessage call = QDBusMessage::createMethodCall(serverServiceName(), serverPath(), serverInterface(), method);
    // The id leads the arguments: a search with a limit goes out as id, account, text, limit.
    call.setArguments(QVariantList{number(mActionId)} + arguments);
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    // The watcher remembers its own action, since mActionId may belong to a later one by the time
    // the reply comes.
    watcher->setProperty("action", QVariant::fromValue<qulonglong>(mActionId));
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &QMailServiceAction::onCallFinished);
}

QVariant QMailServiceAction::number(quint64 value)
{
    return QVariant::fromValue<qulonglong>(value);
}

void QMailServiceAction::fail(Status::ErrorCode code, const QString &text)
{
    mStarted = true;
    mStatus = Status(code, text);
    // The status is set and announced before the activity, so a slot that hears Failed can already
    // read the reason from status().
    emit statusChanged(mStatus);
    setActivity(Failed);
}

void QMailServiceAction::onCallFinished(QDBusPendingCallWatcher *watcher)
{
    // Deleted later, not here, because the watcher is still emitting the signal that led to this
    // slot.
    watcher->deleteLater();
    // A good reply changes nothing, as the outcome comes through the server's signals. An error
    // counts only for the current action while it still runs; one for an earlier action must not
    // fail its successor.
    if (!watcher->isError() || watcher->property("action").toULongLong() != mActionId || !isRunning())
        return;
    fail(Status::ErrFrameworkFault, QStringLiteral("The message server is not reachable: ") + watcher->error().message());
}

void QMailServiceAction::cancelOperation()
{
    if (!isRunning())
        return;
    // This only sends the request. The action stays running until the server reports its end.
    QDBusMessage call = QDBusMessage::createMethodCall(serverServiceName(), serverPath(), serverInterface(),
                                                       QStringLiteral("cancelTransfer"));
    call.setArguments({number(mActionId)});
    QDBusConnection::sessionBus().asyncCall(call);
}

void QMailServiceAction::onActivityChanged(qulonglong action, int activity)
{
    // Once the action is Successful or Failed, isRunning is false and later reports cannot reopen
    // it.
    if (action == mActionId && isRunning())
        setActivity(static_cast<Activity>(activity));
}

void QMailServiceAction::onStatusChanged(qulonglong action, int code, const QString &text, qulonglong accountId,
                                         qulonglong folderId, qulonglong messageId)
{
    if (action != mActionId || !isRunning())
        return;
    mStatus = Status(static_cast<Status::ErrorCode>(code), text, QMailAccountId(accountId), QMailFolderId(folderId),
                     QMailMessageId(messageId));
    emit statusChanged(mStatus);
}

void QMailServiceAction::onProgressChanged(qulonglong action, uint value, uint total)
{
    if (action != mActionId || !isRunning())
        return;
    // Stored before the signal, so progress() agrees with the values the slots receive.
    mProgress = qMakePair(value, total);
    emit progressChanged(value, total);
}

void QMailServiceAction::setActivity(Activity activity)
{
    // A repeated activity is not announced again, except Pending: a new object already holds that
    // value, and its first start would otherwise emit nothing.
    if (activity == mActivity && activity != Pending)
        return;
    mActivity = activity;
    emit activityChanged(activity);
}
