/*
 * Opens a PKCS#12 file with a pass phrase, saves the phrase in a single sign-on identity and keeps
 * the file as a copy in a private folder. For a new certificate, setCertificatePath names the
 * file, extractCertificate tries the phrase, and storeData saves the phrase and copies the file.
 * For a stored one, loadData fetches the phrase from the identity and passes it to
 * extractCertificate with storing switched off. These paths share mPrivateCopy, which tells
 * whether the current path is a copy that cleanupData may delete. Sign-on answers arrive through
 * signals, so storeData and loadData return before their outcome is known.
 */
#include "certificatehelper.h"

#include "exchangeactivesyncutils.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <SignOn/AuthSession>
#include <SignOn/Identity>
#include <SignOn/IdentityInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString kPasswordMethod = QStringLiteral("password");

// Only the daemon, which opens the certificate for its connections, and the
// settings screens that run this helper may read the pass phrase; single
// sign-on knows a program by the path it was started from.
QStringList passphraseReaders()
{
    // The daemon's entry comes first; the running program is added only if its path is known and
    // not the same string, so the list holds one or two entries.
    QStringList readers{QStringLiteral(EAS_DAEMON_ACCESS_TOKEN)};
    const QString screens = QCoreApplication::applicationFilePath();
    if (!screens.isEmpty() && !readers.contains(screens))
        readers.append(screens);
    return readers;
}

// Writes the bytes into a new file that only the user may read, created so
// before any byte goes in; false when the name is taken or writing fails.
bool writePrivateFile(const QString &path, const QByteArray &bytes)
{
    // O_EXCL makes the call fail if the name exists, so no file is overwritten, and O_CLOEXEC
    // keeps the descriptor out of programs started later. The mode applies from creation on;
    // narrowing it afterwards would leave a moment when others could open the file.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                          S_IRUSR | S_IWUSR);
    if (fd < 0)
        return false;
    QFile file;
    // AutoCloseHandle passes the descriptor to the QFile only once this open succeeds; until then
    // it has to be closed by hand.
    if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        QFile::remove(path);
        return false;
    }
    // QFile buffers its writes, so a full disk may show only at the flush. Both results count, and
    // a partly written file is removed below.
    const bool written = file.write(bytes) == bytes.size() && file.flush();
    file.close();
    if (!written)
        QFile::remove(path);
    return written;
}

// The folder, made for the user alone; an existing one is narrowed to him.
bool makePrivateDirectory(const QString &path)
{
    const QFileInfo info(path);
    // Only the parents are made by mkpath, with default permissions. The last folder is made by
    // mkdir with its narrow mode, so it never exists with a wider one.
    if (!QDir().mkpath(info.absolutePath()))
        return false;
    if (!info.exists() && ::mkdir(QFile::encodeName(path).constData(), S_IRWXU) != 0)
        return false;
    return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}
} // namespace

CertificateHelper::CertificateHelper(QObject *parent)
    : QObject(parent)
{
}

CertificateHelper::~CertificateHelper() = default;

QString CertificateHelper::certificatePath() const
{
    return mCertificatePath;
}

QString CertificateHelper::certificateIssuer() const
{
    if (mCertificate.isNull())
        return QString();
    // The first name present wins: an issuer without a common name but with organization "Example"
    // gives "Example". If none of the three is there, the file path is shown instead.
    for (auto field : {QSslCertificate::CommonName, QSslCertificate::Organization,
                       QSslCertificate::OrganizationalUnitName}) {
        const QStringList values = mCertificate.issuerInfo(field);
        if (!values.isEmpty())
            return values.first();
    }
    return mCertificatePath;
}

QString CertificateHelper::certificatePassphrase() const
{
    return mPassphrase;
}

uint CertificateHelper::credentialsId() const
{
    return mCredentialsId;
}

QString CertificateHelper::privateDirectory()
{
    return ExchangeActiveSync::certificatesFolder();
}

void CertificateHelper::setCredentialsId(uint id)
{
    if (id == mCredentialsId)
        return;
    mCredentialsId = id;
    emit credentialsIdChanged();
}

void CertificateHelper::setCertificatePath(const QString &path)
{
    // The same path again names the same file: a private copy stays ours to
    // remove, and is not copied a second time.
    if (path == mCertificatePath)
        return;
    // A newly named file belongs to the user, so cleanupData must not delete it, and the next
    // storeData has to copy it.
    mPrivateCopy = false;
    mCertificatePath = path;
    // A missing file leaves the path empty rather than keeping the previous one, and the change is
    // still signalled.
    if (!path.isEmpty() && !QFile::exists(path)) {
        qWarning() << Q_FUNC_INFO << "Certificate file not found";
        mCertificatePath.clear();
    }
    emit certificatePathChanged();
}

bool CertificateHelper::extractCertificate(const QString &passphrase)
{
    return extractCertificate(passphrase, true);
}

bool CertificateHelper::extractCertificate(const QString &passphrase, bool storeIfPossible)
{
    // Recorded before the file is tried, because storeData takes the phrase from mPassphrase and
    // not from an argument.
    if (passphrase != mPassphrase) {
        mPassphrase = passphrase;
        emit certificatePassphraseChanged();
    }
    // Only a warning: a PKCS#12 file may be protected with an empty phrase, so the import below
    // decides.
    if (passphrase.isEmpty())
        qWarning() << Q_FUNC_INFO << "Certificate passphrase is empty!";
    QFile file(mCertificatePath);
    if (mCertificatePath.isEmpty() || !file.exists()) {
        qWarning() << Q_FUNC_INFO << "Certificate file not found";
        emit certificateExtractionFailed();
        return false;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << Q_FUNC_INFO << "Can't open certificate file";
        emit certificateExtractionFailed();
        return false;
    }
    // UTF-8, as the daemon reads it: a Latin-1 phrase would not open a file
    // protected with letters beyond Latin-1.
    if (!QSslCertificate::importPkcs12(&file, &mPrivateKey, &mCertificate, nullptr, passphrase.toUtf8())) {
        qWarning() << Q_FUNC_INFO << "Unable to import certificate file, passphrase incorrect?";
        emit certificateExtractionFailed();
        return false;
    }
    emit certificateInfoChanged();
    // Without an identity yet (id 0) nothing is stored here, and the caller has to call storeData
    // itself. With one, a phrase that opened the file is saved at once.
    if (mCredentialsId != 0 && storeIfPossible)
        storeData();
    return true;
}

void CertificateHelper::copyCertificateToPrivateDirectory()
{
    if (mCertificatePath.isEmpty())
        return;
    QFile source(mCertificatePath);
    if (!source.exists()) {
        qWarning() << Q_FUNC_INFO << "Certificate file not found";
        return;
    }
    const QString directory = privateDirectory();
    const QFileInfo info(mCertificatePath);
    QString target = directory + QLatin1Char('/') + info.fileName();
    // Looks for a free name by counting up: "client.p12" becomes "client(1).p12", then
    // "client(2).p12". Should the name be taken between this check and the write, writePrivateFile
    // fails instead of overwriting.
    for (int n = 1; QFile::exists(target); ++n) {
        target = directory + QLatin1Char('/') + info.completeBaseName() + QStringLiteral("(%1).").arg(n)
                + info.suffix();
    }
    // The steps run in this order and stop at the first failure. The path then still names the
    // user's file and mPrivateCopy stays false, so a later storeData tries the copy again.
    const bool copied = makePrivateDirectory(directory) && source.open(QIODevice::ReadOnly)
            && writePrivateFile(target, source.readAll());
    if (!copied) {
        qWarning() << Q_FUNC_INFO << "Certificate file not copied to certificate folder";
        return;
    }
    mPrivateCopy = true;
    mCertificatePath = target;
    emit certificatePathChanged();
}

void CertificateHelper::storeData()
{
    SignOn::IdentityInfo info;
    info.setCaption(QStringLiteral("Vorka"));
    info.setUserName(QStringLiteral("eas-certificate"));
    info.setMethod(kPasswordMethod, {kPasswordMethod});
    info.setSecret(mPassphrase, true);
    info.setAccessControlList(passphraseReaders());

    // A known id updates that identity; id 0 creates a new one, whose id arrives with
    // credentialsStored.
    SignOn::Identity *identity = mCredentialsId != 0 ? SignOn::Identity::existingIdentity(mCredentialsId, this)
                                                     : SignOn::Identity::newIdentity(info, this);
    if (!identity) {
        emit storeDataFailed(QStringLiteral("No single sign-on identity %1").arg(mCredentialsId));
    } else {
        connect(identity, &SignOn::Identity::error, this, [this, identity](const SignOn::Error &error) {
            // The identity is the sender of this signal, so it may only be deleted once control is
            // back in the event loop.
            identity->deleteLater();
            emit storeDataFailed(error.message());
        }, Qt::DirectConnection);
        connect(identity, &SignOn::Identity::credentialsStored, this, [this, identity](quint32 id) {
            identity->deleteLater();
            // Set before the success signal, so that a listener reading credentialsId there gets
            // the stored id.
            setCredentialsId(id);
            emit storeDataSucceeded(int(id));
        }, Qt::DirectConnection);
        identity->storeCredentials(info);
    }
    // The copy does not wait for the sign-on answer and is made even if that fails. A file that is
    // already the private copy is not copied again.
    if (!mPrivateCopy)
        copyCertificateToPrivateDirectory();
}

void CertificateHelper::loadData(uint credentialsId, const QString &filePath)
{
    if (mLoadingIdentity) {
        qWarning() << Q_FUNC_INFO << "Loading in progress, ignoring loadData() call";
        return;
    }
    setCredentialsId(credentialsId);
    // The path is taken to be a copy from an earlier storeData. Without the flag, the next store
    // would copy it once more and cleanupData would leave it behind.
    mPrivateCopy = true;
    if (filePath != mCertificatePath) {
        mCertificatePath = filePath;
        emit certificatePathChanged();
    }
    if (mCertificatePath.isEmpty())
        return;
    mLoadingIdentity = SignOn::Identity::existingIdentity(mCredentialsId, this);
    if (!mLoadingIdentity) {
        qWarning() << Q_FUNC_INFO << "Can't find passphrase credentials id" << mCredentialsId;
        return;
    }
    mLoadingSession = mLoadingIdentity->createSession(kPasswordMethod);
    if (!mLoadingSession) {
        qCritical() << Q_FUNC_INFO << "can't create an AuthSession to retrieve SSL certificate credentials";
        return;
    }
    connect(mLoadingSession.data(), &SignOn::AuthSession::response, this, [this](const SignOn::SessionData &data) {
        // Passes false because the phrase has just come from the identity, so there is no need to
        // write it back.
        extractCertificate(data.getProperty(QStringLiteral("Secret")).toString(), false);
        clearSignOnIdentity();
    });
    connect(mLoadingSession.data(), &SignOn::AuthSession::error, this, [this](const SignOn::Error &error) {
        qWarning() << Q_FUNC_INFO << "passphrase load error on authsession" << error.type() << ", message:"
                   << error.message();
        clearSignOnIdentity();
        // The id gave no phrase, so it is dropped; a later storeData then creates a new identity.
        setCredentialsId(0);
    });
    SignOn::SessionData data;
    // Sign-on must answer from what it has stored or report an error, and not open a dialog of its
    // own.
    data.setUiPolicy(SignOn::NoUserInteractionPolicy);
    mLoadingSession->process(data, kPasswordMethod);
}

void CertificateHelper::clearSignOnIdentity()
{
    if (!mLoadingIdentity)
        return;
    // The session belongs to the identity and is ended through it first. Clearing mLoadingIdentity
    // at the end is what lets loadData run again.
    if (mLoadingSession) {
        mLoadingIdentity->destroySession(mLoadingSession);
        mLoadingSession.clear();
    }
    mLoadingIdentity->deleteLater();
    mLoadingIdentity = nullptr;
}

void CertificateHelper::cleanupData()
{
    if (mCertificatePath.isEmpty())
        return;
    if (mPrivateCopy) {
        if (QFile::exists(mCertificatePath)) {
            QFile::remove(mCertificatePath);
            qWarning() << "[ssl-dbg] certificate " << mCertificatePath << " removed!";
        } else {
            qWarning() << Q_FUNC_INFO << "Certificate file not found";
        }
    }
    // The path is emptied before storeData runs below, so its copy step returns at once and only
    // the identity is written.
    mCertificatePath.clear();
    mPrivateCopy = false;
    emit certificatePathChanged();
    if (!mPassphrase.isEmpty()) {
        mPassphrase.clear();
        emit certificatePassphraseChanged();
    }
    // The identity itself stays; it is stored again with the phrase that is now empty, and
    // storeData's signals report the result.
    if (mCredentialsId != 0)
        storeData();
}
