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
//
// ignoreSSLErrors accepts one certificate, not any: the one whose
// fingerprint is acceptedCertificate. While that is empty, the certificate
// the server shows is taken, and its fingerprint becomes acceptedCertificate
// for the screen to keep with the account's "ignore SSL errors" setting
// (connection/accepted_certificate), where the daemon holds the server to
// it. Another certificate then fails as a TLS handshake; the screen clears
// acceptedCertificate when the user accepts the new one.
class CheckCredentials : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString acceptedCertificate READ acceptedCertificate WRITE setAcceptedCertificate
                       NOTIFY acceptedCertificateChanged)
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

    QString acceptedCertificate() const;
    void setAcceptedCertificate(const QString &fingerprint);

signals:
    void checkCredentialsDone();
    void checkCredentialsFailed(int error);
    void acceptedCertificateChanged();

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
    // Takes the certificate the server showed while none is accepted yet;
    // whether it is the accepted one.
    bool acceptShownCertificate();

    bool mIgnoreSslErrors = false;
    QString mAcceptedCertificate;
    QNetworkReply *mReply = nullptr;
    QNetworkAccessManager *mNetworkAccessManager = nullptr;
    QTimer mTimeout;
};

#endif // CHECKCREDENTIALS_H
