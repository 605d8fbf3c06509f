#ifndef ACTIVESYNCCLIENT_H
#define ACTIVESYNCCLIENT_H

#include "exchangeactivesync.h"

#include <qmailaccountid.h>
#include <qmailfolderid.h>
#include <qmailprotocolaction.h>

#include <QDBusConnection>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <functional>

class EasDBusInterfaceProxy;
class EasDaemonWatcher;
class QDBusPendingCall;

// The account service's link to the daemon: each operation becomes one
// daemon request, whose id is filed by kind until the daemon reports its
// end. Also mirrors a synchronisation the daemon started by itself as the
// framework's "internalsync" action, and turns every failed request of the
// account into a status of the framework.
class ActiveSyncClient : public QObject
{
    Q_OBJECT
public:
    enum RequestType { Sync = 1, DownloadPart = 2 };

    explicit ActiveSyncClient(QObject *parent = nullptr);
    ~ActiveSyncClient() override;

    QMailAccountId accountId() const { return mAccountId; }
    void setAccountId(const QMailAccountId &id) { mAccountId = id; }

    // Each is true when the daemon gave a request id.
    bool syncMessages();
    bool syncFolders();
    bool syncMessages(const QMailFolderId &folderId);
    bool syncMessages(const QMailFolderIdList &folderIds);
    bool downloadMessagePart(qulonglong messageId, const QString &location);
    bool downloadMessages(const QList<qulonglong> &messageIds, bool fullContentDownload);
    bool searchMessages(const QString &bodyText, qulonglong limit);
    bool sendMessage(qulonglong messageId);
    bool sendMeetingResponse(qulonglong messageId, ExchangeActiveSync::EasMeetingResponseTypes response,
                             qulonglong replyMessageId);
    bool createFolder(const QString &name, const QMailFolderId &parentId);
    bool deleteFolder(const QMailFolderId &folderId);
    bool renameFolder(const QMailFolderId &folderId, const QString &name);
    bool moveFolder(const QMailFolderId &folderId, const QMailFolderId &newParentId);

    // Cancels one pending request.
    bool cancelOperation(QMailServiceAction::Status::ErrorCode code);

    bool hasValidAccount() const;
    bool isClientAccount(const QMailAccountId &id) const;
    bool isExternalActionWorking() const;
    // The framework's "internalsync" action reached the source with this
    // data. Only the one this client asked for is taken: false for any
    // other. When the mirrored synchronisation ended before, the action
    // ends at once with its result.
    bool internalSyncActionStarted(const QVariant &data);

    void emitServiceActionError(int status);
    // The framework's code for a daemon status.
    static QMailServiceAction::Status::ErrorCode errorCode(int status);

signals:
    void requestCompleted(bool success);
    void messageSendCompleted(qulonglong messageId);
    void messageSendFailed(qulonglong messageId, int status);
    // A cancel, or the daemon's long silence, ended the transfer while this
    // mail was with the daemon, as the request: its own end still comes,
    // after the transfer's, as cancelledSendEnded() of the same request.
    void messageSendCancelled(qulonglong messageId, qulonglong requestId);
    // The daemon's end of a send the cancel left with it: never the end of
    // a later send of the same mail.
    void cancelledSendEnded(qulonglong messageId, qulonglong requestId, int status);
    // The mail may have reached the server: neither sent nor failed
    // (ExchangeActiveSync::SendUnconfirmedStatus).
    void messageSendUnconfirmed(qulonglong messageId);
    void progressChanged(uint progress, uint total);
    void serviceActionError(QMailServiceAction::Status::ErrorCode code);
    void searchMessagesCompleted(uint remainingCount, const QList<qulonglong> &matchingIds);

private slots:
    void onSyncStarted(qulonglong accountId, qulonglong requestId);
    void onSyncCompleted(qulonglong accountId, qulonglong requestId, int status);
    void onRequestFinished(qulonglong accountId, qulonglong requestId, int status);
    void onRequestProgress(qulonglong accountId, qulonglong requestId, qlonglong maxValue, qlonglong currentValue);
    void onSearchMessagesFinished(qulonglong accountId, qulonglong requestId, int status, uint remainingCount,
                                  const QList<qulonglong> &matchingIds);
    void onDaemonLost();
    void onInternalSyncDeadline();
    void onSendDeadline();

private:
    // Makes the daemon call through the proxy and files the request id it
    // gives; false without a daemon or an id.
    bool callDaemon(const std::function<QDBusPendingCall(EasDBusInterfaceProxy &proxy, qulonglong accountId)> &call,
                    const std::function<void(quint64 requestId)> &file);
    void fileFolderRequest(const char *what, quint64 id);
    // Whether this client asked for the request (searches aside).
    bool isOwnRequest(quint64 requestId) const;
    // The end of a mirrored synchronisation reported to the framework.
    void completeInternalSync(int status);
    void emitSendEnd(quint64 messageId, int status);
    // The mirrored synchronisation is no longer followed: its later end is
    // no result of this client's.
    void dropInternalSync();
    // Ends the transfer of a pending send before the daemon does, and asks
    // the daemon to stop it: the mail's own end is still told when it comes.
    void endSendEarly(quint64 requestId, QMailServiceAction::Status::ErrorCode code);
    // Runs while a send is pending, from its start or the daemon's last news of it.
    void armSendDeadline();

    QMailAccountId mAccountId;
    QDBusConnection mConnection;
    QMailProtocolAction mProtocolAction;
    EasDBusInterfaceProxy *mProxy = nullptr;
    QMap<quint64, quint64> mSendRequests;
    QList<quint64> mDownloadRequests;
    QMap<quint64, RequestType> mRequests;
    QMap<quint64, QString> mSearchRequests;
    QList<quint64> mMeetingResponseRequests;
    QList<quint64> mFolderRequests;
    quint64 mInternalSyncRequestId = 0;

    // The framework's "internalsync" action of the mirrored synchronisation
    // is running here: its activity reaches the protocol action only later,
    // over the bus.
    bool mInternalSyncActionRunning = false;
    // From asking the framework for that action until this client ended it;
    // the protocol action's own activity says so only after a trip over the
    // bus, so a next synchronisation starting meanwhile would not be mirrored.
    bool mInternalSyncOutstanding = false;
    // A mirrored synchronisation that ended before its action started, and
    // its status, for that action when it comes.
    bool mHasEarlyInternalSyncEnd = false;
    int mEarlyInternalSyncStatus = 0;
    // Sent with this client's "internalsync" request: any other process may
    // send one, whose action nothing here would ever end.
    QString mInternalSyncToken;
    // Ends the running "internalsync" action when the daemon has not been
    // heard of the mirrored synchronisation for long.
    QTimer mInternalSyncDeadline;
    // The same for the pending sends: a daemon that took one and hangs
    // would keep the mail app's transfer running for ever.
    QTimer mSendDeadline;
    // Requests ended here by a cancel: the daemon's own later end of them
    // is not a second result.
    QSet<quint64> mCancelledRequests;
    // Sends ended here by a cancel, by request id: their mails' own ends are
    // still told when the daemon gives them.
    QMap<quint64, quint64> mCancelledSends;
    EasDaemonWatcher *mWatcher = nullptr;
};

#endif // ACTIVESYNCCLIENT_H
