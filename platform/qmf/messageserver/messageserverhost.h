#ifndef MESSAGESERVERHOST_H
#define MESSAGESERVERHOST_H

#include <qmailaccountid.h>
#include <qmailserviceaction.h>

#include <QDBusConnection>
#include <QDBusVariant>
#include <QHash>
#include <QList>
#include <QObject>

#include <functional>

class QMailMessageService;

// The message server: serves the actions of every process on the session
// bus and runs them through the services of the message-service plug-ins
// that the accounts' configurations name, one action at a time per account.
// It reports each action's activity, status, progress and results under the
// action's id.
class MessageServerHost : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.tessaril.qmf.MessageServer")

public:
    // Loads the plug-ins of the folder (empty: Qt's "messageservices").
    explicit MessageServerHost(const QString &pluginDirectory = QString(), QObject *parent = nullptr);
    ~MessageServerHost() override;

    // Makes the accounts' services and serves the bus on a connection of its
    // own; false when the name is taken or the bus is not there.
    bool start();
    QMailMessageService *service(const QMailAccountId &accountId) const;
    // Ends of actions that a service reported while it had none running:
    // a service that ends an action twice.
    int strayCompletions() const { return mStrayCompletions; }

public slots:
    Q_SCRIPTABLE void retrieveFolderList(qulonglong action, qulonglong accountId, qulonglong folderId,
                                         bool descending);
    Q_SCRIPTABLE void retrieveMessageList(qulonglong action, qulonglong accountId, qulonglong folderId,
                                          uint minimum);
    Q_SCRIPTABLE void retrieveMessages(qulonglong action, const QList<qulonglong> &messageIds, int spec);
    Q_SCRIPTABLE void retrieveMessagePart(qulonglong action, const QString &location);
    Q_SCRIPTABLE void retrieveAll(qulonglong action, qulonglong accountId);
    Q_SCRIPTABLE void exportUpdates(qulonglong action, qulonglong accountId);
    Q_SCRIPTABLE void synchronize(qulonglong action, qulonglong accountId, uint minimum);
    Q_SCRIPTABLE void transmitMessages(qulonglong action, qulonglong accountId);
    Q_SCRIPTABLE void onlineCreateFolder(qulonglong action, const QString &name, qulonglong accountId,
                                         qulonglong parentId);
    Q_SCRIPTABLE void onlineRenameFolder(qulonglong action, qulonglong folderId, const QString &name);
    Q_SCRIPTABLE void onlineDeleteFolder(qulonglong action, qulonglong folderId);
    Q_SCRIPTABLE void onlineMoveFolder(qulonglong action, qulonglong folderId, qulonglong newParentId);
    Q_SCRIPTABLE void onlineDeleteMessages(qulonglong action, const QList<qulonglong> &messageIds);
    Q_SCRIPTABLE void searchMessages(qulonglong action, qulonglong accountId, const QString &bodyText,
                                     qulonglong limit);
    Q_SCRIPTABLE void searchAllMessages(qulonglong action, qulonglong accountId, const QString &bodyText);
    Q_SCRIPTABLE void countMessages(qulonglong action, qulonglong accountId, const QString &bodyText);
    Q_SCRIPTABLE void protocolRequest(qulonglong action, qulonglong accountId, const QString &request,
                                      const QDBusVariant &data);
    Q_SCRIPTABLE void cancelTransfer(qulonglong action);

signals:
    Q_SCRIPTABLE void activityChanged(qulonglong action, int activity);
    Q_SCRIPTABLE void statusChanged(qulonglong action, int code, const QString &text, qulonglong accountId,
                                    qulonglong folderId, qulonglong messageId);
    Q_SCRIPTABLE void progressChanged(qulonglong action, uint value, uint total);
    Q_SCRIPTABLE void messagesTransmitted(qulonglong action, const QList<qulonglong> &ids);
    Q_SCRIPTABLE void messagesFailedTransmission(qulonglong action, const QList<qulonglong> &ids, int code);
    Q_SCRIPTABLE void matchingMessageIds(qulonglong action, const QList<qulonglong> &ids);
    Q_SCRIPTABLE void remainingMessagesCount(qulonglong action, uint count);

private:
    using Run = std::function<bool(QMailMessageService *service, quint64 action)>;
    struct Action
    {
        quint64 id = 0;
        Run run;
        bool statusGiven = false;
        bool ended = false;
        bool success = false;
    };
    struct Account
    {
        QMailMessageService *service = nullptr;
        QList<Action> queue;
        Action current;
        bool running = false;
        // Calls into the service under way: an end reported inside one is
        // taken when the call returns, so that what the service reports in
        // the same call still belongs to the action.
        int depth = 0;
    };

    void addService(const QMailAccountId &accountId);
    void removeService(const QMailAccountId &accountId);
    void onAccountsChanged(const QMailAccountIdList &ids);
    void onAccountsRemoved(const QMailAccountIdList &ids);
    void enqueue(quint64 action, const QMailAccountId &accountId, const Run &run);
    void startNext(const QMailAccountId &accountId);
    void onActionCompleted(QMailMessageService *service, bool success, quint64 action);
    void finish(const QMailAccountId &accountId);
    void failAtOnce(quint64 action, QMailServiceAction::Status::ErrorCode code, const QString &text,
                    const QMailAccountId &accountId = QMailAccountId());
    // The running action of the service's account; 0 when none.
    quint64 currentAction(QMailMessageService *service) const;
    QMailAccountId accountOf(QMailMessageService *service) const;
    void reportStatus(quint64 action, const QMailServiceAction::Status &status);
    void takeOutOfOutbox(const QMailMessageIdList &ids);

    QDBusConnection mConnection;
    QHash<quint64, Account> mAccounts;
    int mStrayCompletions = 0;
};

#endif // MESSAGESERVERHOST_H
