#ifndef CHECKCREDENTIALS_H
#define CHECKCREDENTIALS_H

#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QSslError>
#include <QTimer>

class QNetworkAccessManager;
class QSslCertificate;
class QSslKey;

// Checks a server address and credentials with one authenticated OPTIONS
// request: good when the answer names the protocol versions. A request
// still unanswered after 30 s ends as a network error.
class CheckCredentials : public QObject
{
    Q_OBJECT
public:
    enum CheckCredentialsError {
        CHECKCREDENTIALS_ERROR_NONE = 0,
        CHECKCREDENTIALS_ERROR_INPUT = 1,
        CHECKCREDENTIALS_ERROR_INTERNAL = 2,
        CHECKCREDENTIALS_ERROR_CANCELED = 3,
        CHECKCREDENTIALS_ERROR_AUTH = 4,
        CHECKCREDENTIALS_ERROR_PROTOCOL = 5,
        CHECKCREDENTIALS_ERROR_SLL_HANDSHAKE = 6,
        CHECKCREDENTIALS_ERROR_NETWORK = 7,
    };
    Q_ENUM(CheckCredentialsError)

    explicit CheckCredentials(QObject *parent = nullptr);
    ~CheckCredentials() override;

signals:
    void checkCredentialsDone();
    void checkCredentialsFailed(int error);

private slots:
    void onIgnoreSSLErrors(const QList<QSslError> &errors);
    void onRequestFinished();
    void onRequestFailed(QNetworkReply::NetworkError code);

public:
    Q_INVOKABLE void checkCredentials(const QString &user, const QString &password, const QString &host, int port,
                                      bool isSecure, const QString &domain, bool ignoreSSLErrors,
                                      const QString &sslCertificatePath = QString(),
                                      const QString &sslCertificatePassword = QString());
    Q_INVOKABLE void checkOAuthCredentials(const QString &token, const QString &host, int port, bool isSecure,
                                           bool ignoreSSLErrors, const QString &sslCertificatePath = QString(),
                                           const QString &sslCertificatePassword = QString());
    Q_INVOKABLE void cancelCheck();

    // Reads a PKCS#12 file with a pass phrase in UTF-8, as the daemon does.
    static bool getSslCredentials(const QString &path, const QString &password, QSslCertificate *certificate,
                                  QSslKey *key);

private:
    void checkCredentialsCommon(const QByteArray &authorization, const QString &host, int port, bool isSecure,
                                bool ignoreSSLErrors, const QString &sslCertificatePath,
                                const QString &sslCertificatePassword);
    // Forgets the request in flight; abort also ends its connection.
    void resetNetworkReply(bool abort = false);
    void onTimeout();

    bool mIgnoreSslErrors = false;
    QNetworkReply *mReply = nullptr;
    QNetworkAccessManager *mNetworkAccessManager = nullptr;
    QTimer mTimeout;
};

#endif // CHECKCREDENTIALS_H
