/*
 * Queues messaging actions per account and runs them one at a time through the account's message
 * service. A request slot wraps its service call in a function and hands it to enqueue();
 * startNext() runs it from the event loop, onActionCompleted() notes its end, and finish() reports
 * it and schedules the next. Signals of the services are passed on with the number of their
 * action. Calls into a service may end the action or remove the account, so the shared account
 * table is looked up again after each of them.
 */
#include "messageserverhost.h"

#include <qmailmessagepartcontainer.h>
#include <qmailmessageservice.h>
#include <qmailmessageservicefactory.h>
#include <qmailmessagesink.h>
#include <qmailmessagesource.h>
#include <qmailstore.h>

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMetaType>
#include <QTimer>

using Status = QMailServiceAction::Status;

namespace {
// Ids cross the bus as plain 64-bit numbers. This and messageIds() convert each way and keep order
// and duplicates.
QList<qulonglong> numbers(const QMailMessageIdList &ids)
{
    QList<qulonglong> list;
    for (const QMailMessageId &id : ids)
        list.append(id.toULongLong());
    return list;
}

QMailMessageIdList messageIds(const QList<qulonglong> &numbers)
{
    QMailMessageIdList ids;
    for (qulonglong number : numbers)
        ids.append(QMailMessageId(number));
    return ids;
}

// The account of the first message; a request about messages of several
// accounts goes to the first one's service.
QMailAccountId accountOfMessages(const QMailMessageIdList &ids)
{
    // first() needs a list that is not empty. The invalid account returned instead has no service,
    // so enqueue() would fail the action with ErrConfiguration.
    return ids.isEmpty() ? QMailAccountId() : QMailStore::instance()->messageMetaData(ids.first()).parentAccountId();
}

QMailAccountId accountOfFolder(quint64 folderId)
{
    return QMailStore::instance()->folder(QMailFolderId(folderId)).parentAccountId();
}
} // namespace

MessageServerHost::MessageServerHost(const QString &pluginDirectory, QObject *parent)
    : QObject(parent)
    , mConnection(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("tessaril-messageserver")))
{
    qDBusRegisterMetaType<QList<qulonglong>>();
    qRegisterMetaType<QMailServiceAction::Status>();
    // Set before start(), which makes the first services and asks the factory for its keys.
    // Without a folder the factory keeps its own choice.
    if (!pluginDirectory.isEmpty())
        QMailMessageServiceFactory::setPluginDirectory(pluginDirectory);
}

MessageServerHost::~MessageServerHost()
{
    // Deleted directly, because deleteLater() depends on an event loop, and in the server's main()
    // that loop has ended by now.
    for (auto it = mAccounts.begin(); it != mAccounts.end(); ++it)
        delete it->service;
    mConnection.unregisterService(QMailServiceAction::serverServiceName());
    QDBusConnection::disconnectFromBus(mConnection.name());
}

bool MessageServerHost::start()
{
    QMailStore *store = QMailStore::instance();
    connect(store, &QMailStore::accountsAdded, this, &MessageServerHost::onAccountsChanged);
    connect(store, &QMailStore::accountsUpdated, this, &MessageServerHost::onAccountsChanged);
    connect(store, &QMailStore::accountsRemoved, this, &MessageServerHost::onAccountsRemoved);
    // The signals are connected before the accounts are read, so none slips between; an account
    // met twice keeps its first service. The services exist before the bus name is taken, so the
    // first request finds its account served.
    onAccountsChanged(store->queryAccounts());

    if (!mConnection.isConnected()) {
        qWarning() << "Message server: no session bus:" << mConnection.lastError().message();
        return false;
    }
    // The object is exported before the name appears, so a client that sees the name can call it.
    // When the export fails, the name is not asked for.
    if (!mConnection.registerObject(QMailServiceAction::serverPath(), this,
                                    QDBusConnection::ExportScriptableSlots | QDBusConnection::ExportScriptableSignals)
        || !mConnection.registerService(QMailServiceAction::serverServiceName())) {
        qWarning() << "Message server: cannot serve the bus:" << mConnection.lastError().message();
        return false;
    }
    return true;
}

QMailMessageService *MessageServerHost::service(const QMailAccountId &accountId) const
{
    // value() looks up without adding an entry. Operator [] would add one, and the contains()
    // checks in startNext() and cancelTransfer() would then take an account without a service for
    // a served one.
    return mAccounts.value(accountId.toULongLong()).service;
}

void MessageServerHost::onAccountsChanged(const QMailAccountIdList &ids)
{
    for (const QMailAccountId &id : ids) {
        // A change of an account leaves its service and queue alone. An account still without a
        // service gets a new try at each change, for instance once its configuration names one.
        if (!service(id))
            addService(id);
    }
}

void MessageServerHost::onAccountsRemoved(const QMailAccountIdList &ids)
{
    for (const QMailAccountId &id : ids)
        removeService(id);
}

void MessageServerHost::addService(const QMailAccountId &accountId)
{
    const QStringList configured = QMailStore::instance()->accountConfiguration(accountId).services();
    QMailMessageService *service = nullptr;
    // The factory's order decides, not the account's: with the keys c, b, a and an account
    // configured for a and b, b is tried first. A key whose service cannot be made is passed over
    // for the next.
    for (const QString &key : QMailMessageServiceFactory::keys()) {
        if (configured.contains(key) && (service = QMailMessageServiceFactory::createService(key, accountId)))
            break;
    }
    // No entry is made, so requests for this account fail at once in enqueue().
    if (!service)
        return;
    mAccounts[accountId.toULongLong()].service = service;

    // Services signal in two forms, with and without an action number. The form without one stands
    // for what the account is running; here 0 says so, and onActionCompleted() accepts it for the
    // current action.
    connect(service, QOverload<bool>::of(&QMailMessageService::actionCompleted), this,
            [this, service](bool success) { onActionCompleted(service, success, 0); });
    connect(service, QOverload<bool, quint64>::of(&QMailMessageService::actionCompleted), this,
            [this, service](bool success, quint64 action) { onActionCompleted(service, success, action); });
    connect(service, QOverload<uint, uint>::of(&QMailMessageService::progressChanged), this,
            [this, service](uint value, uint total) {
                // Progress without a number is dropped when nothing runs, since there is no action
                // to credit it to. The status handler below differs: it passes such a status on
                // with action 0.
                if (const quint64 action = currentAction(service))
                    emit progressChanged(action, value, total);
            });
    connect(service, QOverload<uint, uint, quint64>::of(&QMailMessageService::progressChanged), this,
            [this](uint value, uint total, quint64 action) { emit progressChanged(action, value, total); });
    connect(service, QOverload<const Status &>::of(&QMailMessageService::statusChanged), this,
            [this, service](const Status &status) { reportStatus(currentAction(service), status); });
    connect(service, QOverload<const Status &, quint64>::of(&QMailMessageService::statusChanged), this,
            [this](const Status &status, quint64 action) { reportStatus(action, status); });

    if (service->hasSource()) {
        QMailMessageSource *source = &service->source();
        connect(source, QOverload<const QMailMessageIdList &>::of(&QMailMessageSource::matchingMessageIds), this,
                [this, service](const QMailMessageIdList &ids) {
                    emit matchingMessageIds(currentAction(service), numbers(ids));
                });
        connect(source, QOverload<const QMailMessageIdList &, quint64>::of(&QMailMessageSource::matchingMessageIds),
                this, [this](const QMailMessageIdList &ids, quint64 action) {
                    emit matchingMessageIds(action, numbers(ids));
                });
        connect(source, QOverload<uint>::of(&QMailMessageSource::remainingMessagesCount), this,
                [this, service](uint count) { emit remainingMessagesCount(currentAction(service), count); });
        connect(source, QOverload<uint, quint64>::of(&QMailMessageSource::remainingMessagesCount), this,
                [this](uint count, quint64 action) { emit remainingMessagesCount(action, count); });
    }
    if (service->hasSink()) {
        QMailMessageSink *sink = &service->sink();
        connect(sink, QOverload<const QMailMessageIdList &>::of(&QMailMessageSink::messagesTransmitted), this,
                [this, service](const QMailMessageIdList &ids) {
                    // The message is moved before the signal goes out, so a client that reacts to
                    // the signal finds it already marked as sent.
                    takeOutOfOutbox(ids);
                    emit messagesTransmitted(currentAction(service), numbers(ids));
                });
        connect(sink, QOverload<const QMailMessageIdList &, quint64>::of(&QMailMessageSink::messagesTransmitted),
                this, [this](const QMailMessageIdList &ids, quint64 action) {
                    takeOutOfOutbox(ids);
                    emit messagesTransmitted(action, numbers(ids));
                });
        connect(sink, QOverload<const QMailMessageIdList &, Status::ErrorCode>::of(
                              &QMailMessageSink::messagesFailedTransmission),
                this, [this, service](const QMailMessageIdList &ids, Status::ErrorCode code) {
                    // The host leaves failed messages as they are. Those still in the Outbox are
                    // picked up again by the next transmitMessages().
                    emit messagesFailedTransmission(currentAction(service), numbers(ids), code);
                });
        connect(sink, QOverload<const QMailMessageIdList &, Status::ErrorCode, quint64>::of(
                              &QMailMessageSink::messagesFailedTransmission),
                this, [this](const QMailMessageIdList &ids, Status::ErrorCode code, quint64 action) {
                    emit messagesFailedTransmission(action, numbers(ids), code);
                });
    }
}

void MessageServerHost::removeService(const QMailAccountId &accountId)
{
    // The entry leaves the table before anything is reported, so receivers of the signals no
    // longer find the account. The local copy keeps the queue valid for the loop below.
    Account account = mAccounts.take(accountId.toULongLong());
    if (account.running)
        failAtOnce(account.current.id, Status::ErrConfiguration, QStringLiteral("The account was removed"));
    for (const Action &action : qAsConst(account.queue))
        failAtOnce(action.id, Status::ErrConfiguration, QStringLiteral("The account was removed"));
    // Deleted later, because this may happen inside a call into that very service, as when
    // startNext() is still waiting for it to return.
    if (account.service)
        account.service->deleteLater();
}

QMailAccountId MessageServerHost::accountOf(QMailMessageService *service) const
{
    // Services are told apart by pointer. One whose account was removed is no longer found and
    // yields an invalid id, so its late signals match no action.
    for (auto it = mAccounts.cbegin(); it != mAccounts.cend(); ++it) {
        if (it->service == service)
            return QMailAccountId(it.key());
    }
    return QMailAccountId();
}

quint64 MessageServerHost::currentAction(QMailMessageService *service) const
{
    const Account account = mAccounts.value(accountOf(service).toULongLong());
    // 0 means that the account runs nothing.
    return account.running ? account.current.id : 0;
}

void MessageServerHost::reportStatus(quint64 action, const Status &status)
{
    for (auto it = mAccounts.begin(); it != mAccounts.end(); ++it) {
        // Any status counts, whatever its code. startNext() reads the mark to decide whether a
        // refused action still needs a status of its own; it is set before the signal goes out.
        if (it->running && it->current.id == action)
            it->current.statusGiven = true;
    }
    emit statusChanged(action, status.errorCode, status.text, status.accountId.toULongLong(),
                       status.folderId.toULongLong(), status.messageId.toULongLong());
}

void MessageServerHost::failAtOnce(quint64 action, Status::ErrorCode code, const QString &text,
                                   const QMailAccountId &accountId)
{
    // The status comes first, so a client knows the reason by the time it hears that the action
    // failed.
    reportStatus(action, Status(code, text, accountId));
    emit activityChanged(action, QMailServiceAction::Failed);
}

void MessageServerHost::enqueue(quint64 action, const QMailAccountId &accountId, const Run &run)
{
    // Checked before the table is touched with operator [], which would add an entry for an
    // unserved account.
    if (!service(accountId)) {
        failAtOnce(action, Status::ErrConfiguration, QStringLiteral("The account has no message service"), accountId);
        return;
    }
    Account &account = mAccounts[accountId.toULongLong()];
    Action queued;
    queued.id = action;
    queued.run = run;
    account.queue.append(queued);
    // Started from the event loop, so the requesting slot returns before the action begins. Two
    // requests in a row may set two timers: the first starts action A, and the second finds A
    // running and returns, or starts B if A has already ended.
    if (!account.running)
        QTimer::singleShot(0, this, [this, accountId] { startNext(accountId); });
}

void MessageServerHost::startNext(const QMailAccountId &accountId)
{
    // The account may have been removed between the timer's start and now.
    if (!mAccounts.contains(accountId.toULongLong()))
        return;
    Account &account = mAccounts[accountId.toULongLong()];
    if (account.running || account.queue.isEmpty())
        return;
    account.current = account.queue.takeFirst();
    account.running = true;
    const quint64 id = account.current.id;
    emit activityChanged(id, QMailServiceAction::InProgress);

    // The account may go while the service works: keep what runs.
    const Run run = account.current.run;
    // depth counts the calls into the service now on the stack. While it is above 0,
    // onActionCompleted() only marks an end and leaves finish() to the caller, so an action that
    // completes inside run() is not finished before run() returns.
    ++account.depth;
    const bool accepted = run(account.service, id);
    if (!mAccounts.contains(accountId.toULongLong()))
        return;
    // Looked up anew, because the table may have changed during the call and the earlier reference
    // may no longer hold.
    Account &after = mAccounts[accountId.toULongLong()];
    --after.depth;
    // A cancelTransfer() handled while run() was busy may have finished the action already; then
    // nothing is left to end here.
    if (!after.running || after.current.id != id)
        return;
    // An end the service reported during the call outweighs the returned value, so a false after a
    // completion changes nothing.
    if (!accepted && !after.current.ended) {
        // A refusal says nothing more: the action ends failed, with the
        // service's status when it gave one.
        if (!after.current.statusGiven)
            reportStatus(id, Status(Status::ErrEnqueueFailed, QStringLiteral("The service refused the action"),
                                    accountId));
        after.current.ended = true;
        after.current.success = false;
    }
    // Otherwise the service is still working, and onActionCompleted() finishes the action when its
    // end comes.
    if (after.current.ended)
        finish(accountId);
}

void MessageServerHost::onActionCompleted(QMailMessageService *service, bool success, quint64 action)
{
    const QMailAccountId accountId = accountOf(service);
    Account *account = accountId.isValid() ? &mAccounts[accountId.toULongLong()] : nullptr;
    // Only the first end of the running action counts. With action 12 running, an end numbered 12
    // or 0 is taken; one numbered 11, or a second one for 12, is counted as stray and logged.
    if (!account || !account->running || account->current.ended || (action && action != account->current.id)) {
        ++mStrayCompletions;
        qWarning() << "Message server: an end without a running action from the service of" << accountId;
        return;
    }
    account->current.ended = true;
    account->current.success = success;
    // Inside a call, startNext() or cancelTransfer() finishes the action once the service has
    // returned.
    if (account->depth == 0)
        finish(accountId);
}

void MessageServerHost::finish(const QMailAccountId &accountId)
{
    Account &account = mAccounts[accountId.toULongLong()];
    // Copied first, because the entry is cleared before the signal goes out: a receiver then finds
    // the account idle, and the signal still needs the number and result.
    const Action ended = account.current;
    account.running = false;
    account.current = Action();
    emit activityChanged(ended.id, ended.success ? QMailServiceAction::Successful : QMailServiceAction::Failed);
    // The next action starts from the event loop, so a row of actions that end at once does not
    // nest ever deeper calls.
    if (!account.queue.isEmpty())
        QTimer::singleShot(0, this, [this, accountId] { startNext(accountId); });
}

void MessageServerHost::cancelTransfer(qulonglong action)
{
    // The caller gives only the action's number, so each account is searched. A number found
    // nowhere, such as that of an action already ended, has no effect and sends no signal.
    for (auto it = mAccounts.begin(); it != mAccounts.end(); ++it) {
        for (int i = 0; i < it->queue.size(); ++i) {
            if (it->queue.at(i).id == action) {
                // A waiting action has not reached the service, so it is taken out and reported
                // here. The return is needed, since the queue being walked has just changed.
                it->queue.removeAt(i);
                failAtOnce(action, Status::ErrCancel, QStringLiteral("Cancelled"), QMailAccountId(it.key()));
                return;
            }
        }
        if (it->running && it->current.id == action) {
            // Copied because the iterator may no longer be valid once the service has been called.
            const QMailAccountId accountId(it.key());
            ++it->depth;
            it->service->cancelOperation(Status::ErrCancel, QStringLiteral("Cancelled by the client"), action);
            if (!mAccounts.contains(accountId.toULongLong()))
                return;
            Account &after = mAccounts[accountId.toULongLong()];
            --after.depth;
            // A service that ends the action during the call has it finished here. One that ends
            // it later goes through onActionCompleted(), and until then the action still blocks
            // the account's queue.
            if (after.running && after.current.id == action && after.current.ended)
                finish(accountId);
            return;
        }
    }
}

void MessageServerHost::takeOutOfOutbox(const QMailMessageIdList &ids)
{
    QMailStore *store = QMailStore::instance();
    for (const QMailMessageId &id : ids) {
        QMailMessageMetaData message = store->messageMetaData(id);
        // The message may have been removed from the store since it was sent.
        if (!message.id().isValid())
            continue;
        message.setStatus(QMailMessage::Outbox, false);
        message.setStatus(QMailMessage::Sent, true);
        const QMailFolderId sent = QMailAccount(message.parentAccountId()).standardFolder(QMailFolder::SentFolder);
        // Without a Sent folder the message changes only its status and stays where it is.
        if (sent.isValid())
            message.setParentFolderId(sent);
        if (!store->updateMessage(&message))
            qWarning() << "Message server: cannot take" << id << "out of the Outbox";
    }
}

void MessageServerHost::retrieveFolderList(qulonglong action, qulonglong accountId, qulonglong folderId,
                                           bool descending)
{
    // The function holds copies of the arguments, because it runs after this slot has returned.
    // Its result says whether the service took the action on, not whether it succeeded; the other
    // request slots follow the same pattern.
    enqueue(action, QMailAccountId(accountId), [=](QMailMessageService *s, quint64 a) {
        return s->source().retrieveFolderList(QMailAccountId(accountId), QMailFolderId(folderId), descending, a);
    });
}

void MessageServerHost::retrieveMessageList(qulonglong action, qulonglong accountId, qulonglong folderId,
                                            uint minimum)
{
    enqueue(action, QMailAccountId(accountId), [=](QMailMessageService *s, quint64 a) {
        return s->source().retrieveMessageList(QMailAccountId(accountId), QMailFolderId(folderId), minimum,
                                               QMailMessageSortKey(), a);
    });
}

void MessageServerHost::retrieveMessages(qulonglong action, const QList<qulonglong> &ids, int spec)
{
    const QMailMessageIdList list = messageIds(ids);
    // Nothing to do counts as success and is reported without an InProgress before it. Passed on,
    // the empty list would have no account and the action would fail.
    if (list.isEmpty()) {
        emit activityChanged(action, QMailServiceAction::Successful);
        return;
    }
    enqueue(action, accountOfMessages(list), [=](QMailMessageService *s, quint64 a) {
        return s->source().retrieveMessages(list, static_cast<QMailRetrievalAction::RetrievalSpecification>(spec), a);
    });
}

void MessageServerHost::retrieveMessagePart(qulonglong action, const QString &location)
{
    const QMailMessagePartContainer::Location part(location);
    // The location names its message, and that message decides which account's service is asked.
    enqueue(action, accountOfMessages({part.containingMessageId()}), [=](QMailMessageService *s, quint64 a) {
        return s->source().retrieveMessagePart(part, a);
    });
}

void MessageServerHost::retrieveAll(qulonglong action, qulonglong accountId)
{
    enqueue(action, QMailAccountId(accountId), [=](QMailMessageService *s, quint64 a) {
        return s->source().retrieveAll(QMailAccountId(accountId), a);
    });
}

void MessageServerHost::exportUpdates(qulonglong action, qulonglong accountId)
{
    enqueue(action, QMailAccountId(accountId), [=](QMailMessageService *s, quint64 a) {
        return s->source().exportUpdates(QMailAccountId(accountId), a);
    });
}

// The unnamed last argument has no effect on the run.
void MessageServerHost::synchronize(qulonglong action, qulonglong accountId, uint)
{
    enqueue(action, QMailAccountId(accountId), [=](QMailMessageService *s, quint64 a) {
        return s->source().synchronize(QMailAccountId(accountId), a);
    });
}

void MessageServerHost::transmitMessages(qulonglong action, qulonglong accountId)
{
    enqueue(action, QMailAccountId(accountId), [=](QMailMessageService *s, quint64 a) {
        // An account that cannot send refuses the action, and startNext() then reports it as
        // failed with ErrEnqueueFailed.
        if (!s->hasSink())
            return false;
        // What is in the Outbox when the action runs, not when it was asked for.
        const QMailMessageIdList outbox = QMailStore::instance()->queryMessages(
                QMailMessageKey::parentAccountId(QMailAccountId(accountId))
                & QMailMessageKey::status(QMailMessage::Outbox, QMailDataComparator::Includes));
        return s->sink().transmitMessages(outbox, a);
    });
}

void MessageServerHost::onlineCreateFolder(qulonglong action, const QString &name, qulonglong accountId,
                                           qulonglong parentId)
{
    enqueue(action, QMailAccountId(accountId), [=](QMailMessageService *s, quint64 a) {
        return s->source().createFolder(name, QMailAccountId(accountId), QMailFolderId(parentId), a);
    });
}

void MessageServerHost::onlineRenameFolder(qulonglong action, qulonglong folderId, const QString &name)
{
    // The folder's account is looked up at the time of the request. A folder that yields no served
    // account fails at once in enqueue().
    enqueue(action, accountOfFolder(folderId), [=](QMailMessageService *s, quint64 a) {
        return s->source().renameFolder(QMailFolderId(folderId), name, a);
    });
}

void MessageServerHost::onlineDeleteFolder(qulonglong action, qulonglong folderId)
{
    enqueue(action, accountOfFolder(folderId), [=](QMailMessageService *s, quint64 a) {
        return s->source().deleteFolder(QMailFolderId(folderId), a);
    });
}

void MessageServerHost::onlineMoveFolder(qulonglong action, qulonglong folderId, qulonglong newParentId)
{
    // The moved folder decides the account; the new parent is only handed to the service.
    enqueue(action, accountOfFolder(folderId), [=](QMailMessageService *s, quint64 a) {
        return s->source().moveFolder(QMailFolderId(folderId), QMailFolderId(newParentId), a);
    });
}

void MessageServerHost::onlineDeleteMessages(qulonglong action, const QList<qulonglong> &ids)
{
    const QMailMessageIdList list = messageIds(ids);
    if (list.isEmpty()) {
        emit activityChanged(action, QMailServiceAction::Successful);
        return;
    }
    // The account is read now, while the messages are still in the store, since the action itself
    // removes them before it calls the service.
    enqueue(action, accountOfMessages(list), [=](QMailMessageService *s, quint64 a) {
        QMailMessageSource &source = s->source();
        // The service learns of the deletion from the store, by the
        // removal records it asked for.
        if (!QMailStore::instance()->removeMessages(QMailMessageKey::id(list), source.messageRemovalOption()))
            return false;
        return source.deleteMessages(list, a);
    });
}

void MessageServerHost::searchMessages(qulonglong action, qulonglong accountId, const QString &bodyText,
                                       qulonglong limit)
{
    // The account only chooses the service here. The message key is empty and sets no condition,
    // so bodyText is what narrows the search, and limit is handed on to the service.
    enqueue(action, QMailAccountId(accountId), [=](QMailMessageService *s, quint64 a) {
        return s->source().searchMessages(QMailMessageKey(), bodyText, limit, QMailMessageSortKey(), a);
    });
}

void MessageServerHost::searchAllMessages(qulonglong action, qulonglong accountId, const QString &bodyText)
{
    enqueue(action, QMailAccountId(accountId), [=](QMailMessageService *s, quint64 a) {
        return s->source().searchMessages(QMailMessageKey(), bodyText, QMailMessageSortKey(), a);
    });
}

void MessageServerHost::countMessages(qulonglong action, qulonglong accountId, const QString &bodyText)
{
    enqueue(action, QMailAccountId(accountId), [=](QMailMessageService *s, quint64 a) {
        return s->source().countMessages(QMailMessageKey(), bodyText, a);
    });
}

void MessageServerHost::protocolRequest(qulonglong action, qulonglong accountId, const QString &request,
                                        const QDBusVariant &data)
{
    QVariant value = data.variant();
    // Qt delivers a map inside a D-Bus variant still packed as a QDBusArgument, so it is unpacked
    // into a QVariantMap for the service. An empty list becomes an invalid QVariant, which means
    // no data; a plain value such as a string passes unchanged.
    if (value.userType() == qMetaTypeId<QDBusArgument>())
        value = qdbus_cast<QVariantMap>(value.value<QDBusArgument>());
    else if (value.userType() == QMetaType::QVariantList && value.toList().isEmpty())
        value = QVariant();
    enqueue(action, QMailAccountId(accountId), [=](QMailMessageService *s, quint64 a) {
        return s->source().protocolRequest(QMailAccountId(accountId), request, value, a);
    });
}
