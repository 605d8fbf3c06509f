#ifndef QMAILSERVICEACTION_H
#define QMAILSERVICEACTION_H

#include "qmailaccountid.h"
#include "qmailfolderid.h"
#include "qmailmessageid.h"

#include <QObject>
#include <QPair>
#include <QString>
#include <QVariantList>

class QDBusPendingCallWatcher;

// An action of a client at the message server, which runs the actions of
// each account one at a time through the account's message service. The
// action reaches the server over the session bus, so any process may start
// one; the server reports back under the action's id, unique across
// processes. One object runs one action at a time; starting another one
// forgets the earlier.
class QMailServiceAction : public QObject
{
    Q_OBJECT
public:
    enum Activity { Pending = 0, InProgress = 1, Successful = 2, Failed = 3 };
    Q_ENUM(Activity)

    class Status
    {
    public:
        enum ErrorCode {
            ErrNoError = 0,
            ErrNotImplemented = 1024,
            ErrFrameworkFault = 1025,
            ErrSystemError = 1026,
            ErrFileSystemFull = 1027,
            ErrNonexistentMessage = 1028,
            ErrLoginFailed = 1029,
            ErrCancel = 1030,
            ErrEnqueueFailed = 1031,
            ErrInvalidAddress = 1032,
            ErrInvalidData = 1033,
            ErrNoConnection = 1034,
            ErrConnectionInUse = 1035,
            ErrConnectionNotReady = 1036,
            ErrConfiguration = 1037,
            ErrUnknownResponse = 1038,
            ErrInternalStateReset = 1039,
            ErrTimeout = 1040,
            ErrInternalServer = 1041,
            ErrNoSslSupport = 1042,
            ErrUntrustedCertificates = 1043
        };

        Status(ErrorCode code = ErrNoError, const QString &text = QString(),
               const QMailAccountId &accountId = QMailAccountId(), const QMailFolderId &folderId = QMailFolderId(),
               const QMailMessageId &messageId = QMailMessageId());

        ErrorCode errorCode;
        QString text;
        QMailAccountId accountId;
        QMailFolderId folderId;
        QMailMessageId messageId;
    };

    // Where the message server serves its actions on the session bus.
    static QString serverServiceName();
    static QString serverPath();
    static QString serverInterface();

    ~QMailServiceAction() override;

    Activity activity() const { return mActivity; }
    Status status() const { return mStatus; }
    QPair<uint, uint> progress() const { return mProgress; }
    // Started and not yet ended.
    bool isRunning() const;

public slots:
    // Asks the server to end the action; it ends failed, with the status
    // the service gives the cancel.
    void cancelOperation();

signals:
    void activityChanged(QMailServiceAction::Activity activity);
    void statusChanged(const QMailServiceAction::Status &status);
    void progressChanged(uint value, uint total);

protected:
    explicit QMailServiceAction(QObject *parent = nullptr);

    // Starts a new action: calls the server's method with the new action id
    // before the arguments.
    void start(const QString &method, const QVariantList &arguments);
    // An id or a number as the server's methods take it.
    static QVariant number(quint64 value);
    // Ends the action at once, failed, without asking the server.
    void fail(Status::ErrorCode code, const QString &text);
    quint64 actionId() const { return mActionId; }
    // Follows a signal of the server whose first argument is an action id.
    void listen(const QString &signal, const char *slot);

private slots:
    void onActivityChanged(qulonglong action, int activity);
    void onStatusChanged(qulonglong action, int code, const QString &text, qulonglong accountId,
                         qulonglong folderId, qulonglong messageId);
    void onProgressChanged(qulonglong action, uint value, uint total);
    void onCallFinished(QDBusPendingCallWatcher *watcher);

private:
    void setActivity(Activity activity);

    quint64 mActionId = 0;
    Activity mActivity = Pending;
    Status mStatus;
    QPair<uint, uint> mProgress;
    bool mStarted = false;
};

Q_DECLARE_METATYPE(QMailServiceAction::Status)
Q_DECLARE_METATYPE(QMailServiceAction::Status::ErrorCode)

#endif // QMAILSERVICEACTION_H
