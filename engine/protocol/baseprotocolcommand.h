#ifndef BASEPROTOCOLCOMMAND_H
#define BASEPROTOCOLCOMMAND_H

#include "easaccountid.h"

#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QSslError>
#include <QTimer>

class ConnectionAccountConfiguration;
class EasAccount;
class MailStorage;
class OneShotBody;
class ParserBase;
class QNetworkRequest;
class QSslCertificate;
class QSslKey;
class QUrlQuery;

// One protocol command: runs one HTTP exchange at a time with the account's
// server and folds its outcome into one status, announced by finished().
//
// A derived command implements start() (beginRequest(), build the body,
// postBody()) and handleFinished() (parseReply() or replyArrived(), take the
// results, set mStatus, end()). Every run that begin() accepted ends with
// exactly one finished(), emitted as the run's very last step, so that its
// receiver may start the command again or delete it; once a helper has ended
// the run, the command sends and ends nothing more.
//
// The status: the protocol Status of the parsed reply; 10000 plus the
// QNetworkReply::NetworkError of a failed exchange (10005 after stop(),
// 10004 when no whole reply came in time); 20000 plus the HTTP status of a
// reply the protocol gives no meaning (a 3xx, a 2xx other than 200); 30000
// for a reply beyond its size limit; -2 when nothing could be sent (also
// when the account's credentials could not be read); -20 for a reply whose
// body is not WBXML; 0 until something is recorded.
//
// A run of an account whose credentials store has not answered yet waits,
// unsent, for the account to read them again (EasAccount::awaitsCredentials).
// A run of an account whose wipe is ordered (EasAccount::wipeOrdered) sends
// nothing and ends with WipeOrderedStatus, whenever it starts or starts
// again, unless the command is part of the wipe (goesDuringWipe()).
//
// Every exchange has a time-out and a bound on the reply it holds in memory.
class BaseProtocolCommand : public QObject
{
    Q_OBJECT
public:
    // Status offset of a failed exchange: 10000 + QNetworkReply::NetworkError.
    static constexpr int NetworkErrorBase = 10000;
    // Status of a run that sent nothing, or got a reply it cannot read.
    static constexpr int NotSentStatus = -2;
    // Status of a successful HTTP exchange whose body is not WBXML, such as a
    // server's HTML error page sent with 200: the server's trouble, worth
    // another try later, unlike a WBXML body that cannot be read.
    static constexpr int NotWbxmlReplyStatus = -20;
    // Status of a run that sent nothing because the account is to be wiped;
    // the number the requests end with then.
    static constexpr int WipeOrderedStatus = -7;
    // Status offset of an HTTP status without meaning to the protocol.
    static constexpr int HttpStatusBase = 20000;
    // Status of a reply larger than the command holds.
    static constexpr int ReplyTooLargeStatus = 30000;
    // What an exchange may take unless its command says otherwise, in ms.
    static constexpr int DefaultExchangeTimeout = 300000;
    // The reply a command holds in memory unless it says otherwise: room for
    // a window of long mails.
    static constexpr qint64 DefaultReplySizeLimit = 64 * 1024 * 1024;

    // What the server made of the last run's request, as far as a client
    // can tell.
    enum class Delivery {
        Unknown, // it may have carried it out: the reply was lost, cut, late or unread
        NotSent, // it never got the request: refused connection, unknown name, failed TLS
        Refused, // it answered with a whole failure reply and carried out nothing
    };

    BaseProtocolCommand(quint64 accountId, QObject *parent);
    ~BaseProtocolCommand() override;

    int status() const;
    // Between a start() that began a run and the run's finished().
    bool isActive() const;
    // The HTTP status of the run's last reply; 0 until one came. It tells
    // apart the answers that share one network error (449 among them).
    int httpStatus() const;
    Delivery delivery() const;
    // The run's request body is handed to the transport whole; false
    // before, and for a run without a body.
    bool isRequestSent() const;
    qint64 bytesReceived() const;
    qint64 bytesTotal() const;

    virtual quint64 accountId() const;
    // Looked up anew at every call: null once the account is gone.
    virtual EasAccount *account() const;

    // Each appends one query item; the value reaches the server unchanged,
    // whatever characters it holds.
    static void queryAddCommand(QUrlQuery &query, const QString &value);
    static void queryAddUser(QUrlQuery &query, const QString &value);
    static void queryAddDeviceId(QUrlQuery &query, const QString &value);
    static void queryAddDeviceType(QUrlQuery &query, const QString &value);
    // Appends one query item named key, keeping the value intact.
    static void queryAddItem(QUrlQuery &query, const QString &key, const QString &value);
    // Appends a server-issued id (a collection, item or attachment id) as the
    // server wrote it: servers issue ids fit for a URL, some holding escapes
    // of their own ("mail%2F1a2b"), which a second encoding would break. Only
    // what a query item cannot hold as it is gets encoded.
    static void queryAddServerId(QUrlQuery &query, const QString &key, const QString &serverId);

    // Scales every exchange's time-out, for tests: the time a server is
    // given to answer.
    static void setTimeScale(double scale);
    // A time a server is given, in ms, under that scale.
    static int scaledTimeout(int milliseconds);
    // The clock an exchange's time-out is measured on, in ms: a monotonic
    // one, which a change of the date does not move, unless a test drives
    // its own (null gives the system's back). The timer only wakes the
    // check; an exchange ends late only once this clock says so.
    using Clock = qint64 (*)();
    static void setClock(Clock clock);
    static qint64 now();

    // For a request sent before its answer is awaited (the next window of a
    // listing asked for while this one is stored): deferTimeout() stops its
    // time limit, at once or from its start, and awaitReply() starts it
    // whole again, so that the device's own work in between is not the
    // server's lateness.
    void deferTimeout();
    void awaitReply();

    // Loads a PKCS#12 file; false when it is missing, unreadable or broken.
    static bool getSslCredentials(const QString &path, const QString &passPhrase,
                                  QSslCertificate *certificate, QSslKey *key);

public slots:
    virtual void start() = 0;
    // Cancels the run: status 10005 and finished(false). Without a run it
    // still answers with finished(false).
    virtual void stop();

signals:
    void started();
    // The body left for the transport; Qt does that from the event loop,
    // and the signal comes from it too, never from inside the reply's own.
    void requestSent();
    void finished(bool success);

protected:
    // The account's mail store, looked up anew at every call: null without an
    // account or while its mail service is off.
    virtual QSharedPointer<MailStorage> mailStorage() const;
    // Runs the command again from start(), after a redirect or a new token.
    virtual void retryCommand();
    virtual void configureCommandSpecificQueryValues(QUrlQuery &query);
    virtual bool post(const QNetworkRequest &request, const QByteArray &body);
    virtual bool sendCustomRequest(const QNetworkRequest &request, const QByteArray &verb, const QByteArray &body);
    virtual void handleDownloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    // The reply's headers, then each piece of it as it arrives, before its
    // size is checked: a command that takes the bytes off the reply holds no
    // more of it.
    virtual void handleReadyRead(QNetworkReply *reply);
    // The most the transport holds of a reply before it waits for the
    // command to take it; 0 for no bound.
    virtual qint64 readBufferSize() const;
    virtual void handleFinished(QNetworkReply *reply);
    virtual void handleError(QNetworkReply::NetworkError networkError);
    virtual void handleSslErrors(const QList<QSslError> &errors);
    // The longest an exchange of this command may take, in unscaled ms.
    virtual int exchangeTimeout() const;
    // The largest reply this command holds; a larger one ends the run.
    virtual qint64 replySizeLimit() const;
    // True for a request that changes the server's data: the transport must
    // not send it again by itself after a broken connection, only the
    // command's owner may.
    virtual bool sendsOnce() const;
    // True for the exchange the wipe itself needs; every other goes no more
    // once the account's wipe is ordered.
    virtual bool goesDuringWipe() const;
    // An exact time-out for the next exchanges, not scaled; 0 for the
    // command's own.
    void setExchangeTimeoutOverride(int milliseconds);

    // The shape of a request.
    enum class RequestForm {
        Command,   // a protocol command: query items, protocol headers, WBXML body
        Discovery, // the bare OPTIONS request: the address, credentials and TLS only
    };
    // What a reply without a body means to a command.
    enum class EmptyReply {
        Complete,   // a complete reply without Status: no results, status 0
        Unreadable, // no answer at all: status -2
    };

    bool begin();
    void end(bool success);
    // Ends a run that sent nothing: status -2 and finished(false).
    void endUnsent();
    // Whether a reply's body is WBXML: stray bytes are not, nor a page a
    // server labels as HTML, maybe after the WBXML it wrote so far.
    static bool isWbxmlReply(const QByteArray &body, const QString &contentType);
    // Ends the run of a reply that is not WBXML with NotWbxmlReplyStatus.
    void endNotWbxml(const QString &contentType);
    // begin() and the request's composition; false, after logging, when the
    // run does not go on now (a run it began ends unsent, or waits for the
    // account's credentials and calls start() again once they came).
    bool beginRequest(QNetworkRequest &request, const QString &command,
                      RequestForm form = RequestForm::Command);
    // Posts the body of a run that beginRequest() began, traced under the
    // title; an empty body (the encoder could not build it) is not sent. False
    // when the run ended unsent.
    bool postBody(const QNetworkRequest &request, const QByteArray &body, const char *title);
    // The same for a body read as it goes out, which the command gives up;
    // sent once, and traced by its size alone.
    bool postBody(const QNetworkRequest &request, OneShotBody *body, const char *title);
    // Posts a request that the protocol sends without a body; traced by its
    // title alone. False when the run ended unsent.
    bool postWithoutBody(const QNetworkRequest &request, const char *title);
    // The first step of handleFinished() for a command that reads no body:
    // traces the reply; a failed exchange ends the run with the network status
    // the base recorded. True when the reply came.
    bool replyArrived(QNetworkReply *reply, const char *title);
    // The first step of handleFinished() for a command with a parser: as
    // replyArrived(), then the parser reads the body; a body it cannot read
    // ends the run with -2. True when the command is to take the parser's
    // results, set its status and end(). A body that is not WBXML at all
    // ends the run with NotWbxmlReplyStatus.
    bool parseReply(QNetworkReply *reply, const char *title, ParserBase &parser,
                    EmptyReply empty = EmptyReply::Complete);
    // parseReply() in two halves, for a parser run off the main thread: the
    // body to parse (true with an empty body for a complete reply without
    // one; false when the run ended), then whether the parser read it
    // (false, the run ended with -2, when it could not).
    bool takeReplyBody(QNetworkReply *reply, const char *title, QByteArray &body,
                       EmptyReply empty = EmptyReply::Complete);
    bool replyParsed(bool ready);

    // Fills an empty request with the URL, query, TLS settings and headers of
    // the account as they are now; false when it cannot be sent.
    bool configureNetworkRequest(QNetworkRequest &request, const QString &command);

    // The account's credential as the Authorization header, when it has one.
    static void setAuthorization(QNetworkRequest &request, const EasAccount *account);
    static const char *networkErrorName(QNetworkReply::NetworkError networkError);
    // Request trace (debug, easNetwork): a line of dashes, the title, the
    // body's element tree (easWbxml), the dashes again.
    static void traceRequest(int dashes, const char *title, const QByteArray &body);
    // Reply trace (debug, easNetwork) between two lines of "=": the title,
    // the network error, the headers and, when given, the body's length and
    // its element tree.
    static void traceReply(const char *title, QNetworkReply *reply, const QByteArray *body);

    int mStatus = 0;

private slots:
    void onReplyDownloadProgress(qlonglong bytesReceived, qlonglong bytesTotal);
    void onReplyFinished();
    void onReplyReadyRead();
    void onReplyError(QNetworkReply::NetworkError networkError);
    void onSslErrors(const QList<QSslError> &errors);
    void onEncrypted();
    void onCredentialsChanged(EasAccountId accountId);
    void onCredentialsFailed(EasAccountId accountId);
    void onExchangeTimeout();

private:
    bool composeRequest(QNetworkRequest &request, const QString &command, RequestForm form);
    // Traces the reply and ends a failed exchange; false when it ended.
    bool checkReply(QNetworkReply *reply, const char *title, const QByteArray *body);
    bool connectReply();
    void recordReply();
    void noteCredentialsAccepted();
    // False, the run ended, when a reply of this many bytes is too large.
    bool withinSizeLimit(qint64 bytes);
    void releaseReply();
    void followRedirect(QNetworkReply::NetworkError networkError);
    void refreshAccessToken(QNetworkReply::NetworkError networkError);
    // True, the run ended, when the account's wipe holds it back.
    bool endForWipe();
    // True when the run waits for credentials the account has not read yet.
    bool waitForCredentials();
    void listenForCredentials(EasAccount *easAccount);
    void credentialsUpdated(EasAccountId accountId, bool success);
    bool waitingForCredentials() const;
    void stopWaitingForCredentials();
    // Marks the run over; the caller emits finished() right after.
    void finishRun();
    void armExchangeTimer();
    // Gives up the reply in flight; the run ends through its error signal.
    void abortReply();
    // Stores the certificate shown as the one accepted when the account
    // accepts all certificates and has none yet; returns its fingerprint
    // (empty for none).
    QString holdToFirstCertificate(ConnectionAccountConfiguration &configuration, const QSslCertificate &shown);

    bool mActive = false;
    QPointer<QNetworkReply> mReply;
    qint64 mBytesReceived = -1;
    qint64 mBytesTotal = -1;
    quint64 mAccountId;
    bool mAccessTokenRefreshTried = false;
    // Redirects followed in the current run; bounded so a server cannot keep
    // the command going round.
    int mRedirects = 0;
    int mHttpStatus = 0;
    // The last run's request left, and how its reply ended.
    bool mPosted = false;
    bool mRequestSent = false;
    QNetworkReply::NetworkError mReplyError = QNetworkReply::NoError;
    QTimer mExchangeTimer;
    int mTimeoutOverride = 0;
    qint64 mExchangeDeadline = 0;
    bool mTimeoutDeferred = false;
    QMetaObject::Connection mCredentialsChangedConnection;
    QMetaObject::Connection mCredentialsFailedConnection;
};

#endif // BASEPROTOCOLCOMMAND_H
