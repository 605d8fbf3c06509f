#ifndef CERTIFICATEHELPER_H
#define CERTIFICATEHELPER_H

#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>

namespace SignOn {
class AuthSession;
class Identity;
} // namespace SignOn

// Attaches a PKCS#12 client certificate to an account: checks that the
// pass phrase opens it, copies it into the service's private folder (open
// to the user alone) and keeps the pass phrase as the secret of a
// single-sign-on identity; given that identity and the copy again, opens it
// again.
class CertificateHelper : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString certificatePath READ certificatePath NOTIFY certificatePathChanged)
    Q_PROPERTY(QString certificateIssuer READ certificateIssuer NOTIFY certificateInfoChanged)
    Q_PROPERTY(QString certificatePassphrase READ certificatePassphrase NOTIFY certificatePassphraseChanged)
    Q_PROPERTY(uint credentialsId READ credentialsId NOTIFY credentialsIdChanged)

public:
    explicit CertificateHelper(QObject *parent = nullptr);
    ~CertificateHelper() override;

    QString certificatePath() const;
    QString certificateIssuer() const;
    QString certificatePassphrase() const;
    uint credentialsId() const;

    // Where the copies go: the generic data location's "eas".
    static QString privateDirectory();

    Q_INVOKABLE void loadData(uint credentialsId, const QString &filePath);
    Q_INVOKABLE void storeData();
    Q_INVOKABLE void setCertificatePath(const QString &path);
    Q_INVOKABLE bool extractCertificate(const QString &passphrase, bool storeIfPossible);
    Q_INVOKABLE bool extractCertificate(const QString &passphrase);
    Q_INVOKABLE void cleanupData();

signals:
    void storeDataSucceeded(int id);
    void storeDataFailed(const QString &errorMessage);
    void certificateInfoChanged();
    void certificatePathChanged();
    void certificatePassphraseChanged();
    void certificateExtractionFailed();
    void credentialsIdChanged();

private:
    void copyCertificateToPrivateDirectory();
    void clearSignOnIdentity();
    void setCredentialsId(uint id);

    bool mPrivateCopy = false;
    uint mCredentialsId = 0;
    QString mCertificatePath;
    QSslKey mPrivateKey;
    QSslCertificate mCertificate;
    QString mPassphrase;
    SignOn::Identity *mLoadingIdentity = nullptr;
    QPointer<SignOn::AuthSession> mLoadingSession;
};

#endif // CERTIFICATEHELPER_H
