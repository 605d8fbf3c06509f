/*
 * Writes a download under a temporary name and renames it into place once it is whole. create()
 * opens the folder and the temporary file, the caller writes through QFile, and commit() flushes
 * and renames. mTemporaryName is set only between the two, and discard() uses it to tell what must
 * be removed.
 */
#include "attachmentfile.h"

#include "debugtools.h"

#include <fcntl.h>
#include <unistd.h>

AttachmentFile::AttachmentFile(quint64 accountId, const QString &name, QObject *parent)
    : QFile(parent)
    , mFolder(accountId)
    , mName(name)
{
}

AttachmentFile::~AttachmentFile()
{
    discard();
}

QString AttachmentFile::path() const
{
    return mFolder.path() + QLatin1Char('/') + mName;
}

bool AttachmentFile::create()
{
    discard();
    if (!mFolder.open() || !mFolder.mayTake(mName))
        return false;
    // For "a.pdf" the temporary name is ".a.pdf." and six random characters, such as
    // ".a.pdf.x7Kq2B".
    const int descriptor = mFolder.createUnique(QLatin1Char('.') + mName + QLatin1Char('.'), O_RDWR,
                                                0666, &mTemporaryName);
    if (descriptor < 0)
        return false;
    // QFile owns the descriptor only once open() succeeds, so the failure path closes it by hand.
    if (!open(descriptor, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        qCCritical(eas) << "Cannot write" << path() << ":" << errorString();
        ::close(descriptor);
        discard();
        return false;
    }
    return true;
}

bool AttachmentFile::commit(const QString &name)
{
    if (mTemporaryName.isEmpty())
        return false;
    if (!name.isEmpty() && name != mName) {
        if (!mFolder.mayTake(name)) {
            discard();
            return false;
        }
        mName = name;
    }
    // Buffered data must reach the file before the rename, or a cut file could appear under the
    // final name. error() also catches a write that failed earlier.
    if (!flush() || error() != QFileDevice::NoError) {
        qCCritical(eas) << "Cannot write" << path() << ":" << errorString();
        discard();
        return false;
    }
    if (!mFolder.rename(mTemporaryName, mName)) {
        discard();
        return false;
    }
    // With the name cleared, discard() closes the file but leaves it in the folder, and a second
    // commit() returns false.
    mTemporaryName.clear();
    return true;
}

QString AttachmentFile::contentPath() const
{
    // The descriptor's own file, however its name was replaced since.
    return isOpen() ? QStringLiteral("/proc/self/fd/%1").arg(handle()) : QString();
}

void AttachmentFile::withdraw()
{
    mFolder.removeFile(mName);
}

// This does not open the folder itself, so create() has to come first. The caller owns the result
// if parent is null.
QFile *AttachmentFile::createSpool(QObject *parent) const
{
    QString name;
    const int descriptor = mFolder.createUnique(QStringLiteral(".fetch-"), O_RDWR, 0600, &name);
    if (descriptor < 0)
        return nullptr;
    // Unnamed at once: nobody can reach it, and it goes with its descriptor.
    mFolder.removeFile(name);
    auto *spool = new QFile(parent);
    if (!spool->open(descriptor, QIODevice::ReadWrite, QFileDevice::AutoCloseHandle)) {
        qCCritical(eas) << "Cannot open a spool file in" << mFolder.path();
        ::close(descriptor);
        delete spool;
        return nullptr;
    }
    return spool;
}

void AttachmentFile::discard()
{
    if (isOpen())
        close();
    if (!mTemporaryName.isEmpty())
        mFolder.removeFile(mTemporaryName);
    mTemporaryName.clear();
}
