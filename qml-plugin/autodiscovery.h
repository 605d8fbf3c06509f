#ifndef AUTODISCOVERY_H
#define AUTODISCOVERY_H

#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QUrl>

class QNetworkAccessManager;

// Finds the ActiveSync server of an e-mail address through the Autodiscover
// exchange, talking to the candidate hosts itself.
//
// Credentials are at stake, so the discovery trusts only what comes over
// verified TLS: settings and "Redirect" answers are read only from https
// replies, and HTTP redirects are followed only to https URLs (at most ten
// redirects of either kind in all). Credentials go only to hosts of the
// address's domain. A redirect of either kind to another host ends the
// discovery with AUTODISCOVERY_ERROR_UNTRUSTED_REDIRECT and the target in
// redirectUrl, before anything is sent there; a server found on plain http
// ends it with AUTODISCOVERY_ERROR_INSECURE_SERVER and the server in the
// result properties. Either way the screen asks the user, and confirm()
// goes on as the user agreed: to the target, or to autoDiscoveryDone.
//
// An answer is read as a stream and refused when its elements nest deeper
// than a real answer's ever do, so that no answer holds the screen up.
class AutoDiscovery : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString server READ server NOTIFY autoDiscoveryDone)
    Q_PROPERTY(QString uriPath READ uriPath NOTIFY autoDiscoveryDone)
    Q_PROPERTY(int port READ port NOTIFY autoDiscoveryDone)
    Q_PROPERTY(bool secureConnection READ secureConnection NOTIFY autoDiscoveryDone)
    Q_PROPERTY(QString userName READ userName WRITE setUserName NOTIFY userNameChanged)
    Q_PROPERTY(QString domain READ domain WRITE setDomain NOTIFY domainChanged)
    Q_PROPERTY(QString redirectUrl READ redirectUrl NOTIFY autoDiscoveryFailed)

public:
    enum AutoDiscoveryError {
        AUTODISCOVERY_ERROR_NONE = 0,
        AUTODISCOVERY_ERROR_INPUT = 1,
        AUTODISCOVERY_ERROR_INTERNAL = 2,
        AUTODISCOVERY_ERROR_NOT_SUPPORTED = 3,
        AUTODISCOVERY_ERROR_CANCELED = 4,
        AUTODISCOVERY_ERROR_SLL_HANDSHAKE = 5,
        AUTODISCOVERY_ERROR_NETWORK = 6,
        AUTODISCOVERY_ERROR_UNTRUSTED_REDIRECT = 7,
        AUTODISCOVERY_ERROR_INSECURE_SERVER = 8,
    };
    Q_ENUM(AutoDiscoveryError)

    explicit AutoDiscovery(QObject *parent = nullptr);
    ~AutoDiscovery() override;

    QString server() const;
    QString uriPath() const;
    int port() const;
    bool secureConnection() const;
    QString userName() const;
    void setUserName(const QString &userName);
    QString domain() const;
    void setDomain(const QString &domain);
    // Where a redirect would take the credentials; empty unless the last
    // discovery failed with AUTODISCOVERY_ERROR_UNTRUSTED_REDIRECT.
    QString redirectUrl() const;

signals:
    void autoDiscoveryDone();
    void autoDiscoveryFailed(int error);
    void userNameChanged(const QString &newName);
    void domainChanged(const QString &newDomain);

private slots:
    void onRequestFinished();
    void onRequestFailed(QNetworkReply::NetworkError code);

public:
    Q_INVOKABLE void startAutoDiscovery(const QString &email, const QString &password);
    Q_INVOKABLE void startAutoDiscoveryOAuth(const QString &email, const QString &token);
    Q_INVOKABLE void cancelAutoDiscovery();
    // The user's word on what the last failure asked: the credentials go to
    // redirectUrl, or the plain-http server is taken. Does nothing after
    // any other end.
    Q_INVOKABLE void confirm();

private:
    enum class Answer { Settings, Redirected, Unusable };
    // What an end with a question waits for.
    enum class Question { None, Redirect, InsecureServer };

    void reset();
    void startAutoDiscoveryCommon(const QString &email);
    // The three candidates of the address's domain replace those left;
    // false when the address has no domain.
    bool restartFrom(const QString &email);
    void sendRequest(const QUrl &url);
    void sendNextRequest();
    Answer parseResponse(const QByteArray &body);
    // Forgets the request in flight; abort also ends its connection.
    void resetNetworkReply(bool abort = false);
    void onTimeout();
    void onDownloadProgress(qint64 received, qint64 total);
    void fail(int error);
    void ask(Question question, int error);
    void succeed();
    bool isUserDomain(const QString &host) const;
    bool countRedirect();

    QString mServer;
    QString mUriPath;
    int mPort = 443;
    bool mSecureConnection = true;
    QString mUserName;
    QString mDomain;
    QString mEmailAddress;
    QByteArray mPrimaryAuthorization;
    QByteArray mSecondaryAuthorization;
    QByteArray mCurrentAuthorization;
    QList<QUrl> mCandidates;
    QNetworkReply *mReply = nullptr;
    QNetworkAccessManager *mNetworkAccessManager = nullptr;
    int mLastNetworkError = QNetworkReply::NoError;
    // The domains whose hosts may have the credentials: the user's, and
    // the hosts the user agreed to.
    QStringList mUserDomains;
    int mRedirects = 0;
    bool mTlsFailed = false;
    QString mRedirectUrl;
    Question mQuestion = Question::None;
    QTimer mTimeout;
};

#endif // AUTODISCOVERY_H
