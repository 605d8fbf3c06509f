#include "attachmentfolder.h"

#include "debugtools.h"
#include "easaccount.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const int kUniqueTries = 100;

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// The folder of that name in the folder of `at`, never reached through a
// link; made first when asked. -1 with errno ENOENT when it is missing;
// anything else standing there is refused and logged.
int openFolder(int at, const QString &path, bool make)
{
    const QByteArray name = QFile::encodeName(QFileInfo(path).fileName());
    if (make && mkdirat(at, name.constData(), 0777) != 0 && errno != EEXIST) {
        qCCritical(eas) << "Cannot make the folder" << path << ":" << systemError();
        return -1;
    }
    const int descriptor = openat(at, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0 && errno != ENOENT) {
        const int error = errno;
        qCCritical(eas) << "Refusing" << path << ": not a folder of its own (a link or a file stands there):"
                        << systemError();
        errno = error;
    }
    return descriptor;
}

// The folder that holds the accounts' folders, opened as openFolder() does;
// the Downloads folder above it is the user's own and taken as it is.
int openParent(const QString &accountPath, bool make)
{
    const QString parent = QFileInfo(accountPath).path();
    const QString downloads = QFileInfo(parent).path();
    if (make && !QDir().mkpath(downloads)) {
        qCCritical(eas) << "Cannot make the folder" << downloads;
        return -1;
    }
    const int top = ::open(QFile::encodeName(downloads).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top < 0) {
        if (errno != ENOENT)
            qCCritical(eas) << "Cannot open the folder" << downloads << ":" << systemError();
        return -1;
    }
    const int descriptor = openFolder(top, parent, make);
    const int error = errno;
    ::close(top);
    errno = error;
    return descriptor;
}

// Removes all in the folder of the descriptor, which it takes over: files
// and links are unlinked, folders (opened without following links)
// emptied and removed.
bool empty(int descriptor, const QString &path)
{
    DIR *folder = fdopendir(descriptor);
    if (!folder) {
        qCCritical(eas) << "Cannot read the folder" << path << ":" << systemError();
        ::close(descriptor);
        return false;
    }
    const int at = dirfd(folder);
    bool emptied = true;
    while (const dirent *entry = readdir(folder)) {
        const char *name = entry->d_name;
        if (qstrcmp(name, ".") == 0 || qstrcmp(name, "..") == 0)
            continue;
        const QString entryPath = path + QLatin1Char('/') + QFile::decodeName(name);
        struct stat status;
        if (fstatat(at, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue;
        } else if (S_ISDIR(status.st_mode)) {
            const int inner = openFolder(at, entryPath, false);
            if (inner >= 0 && empty(inner, entryPath) && unlinkat(at, name, AT_REMOVEDIR) == 0)
                continue;
        } else if (unlinkat(at, name, 0) == 0 || errno == ENOENT) {
            continue;
        }
        qCCritical(eas) << "Cannot remove" << entryPath << ":" << systemError();
        emptied = false;
    }
    closedir(folder);
    return emptied;
}

} // namespace

AttachmentFolder::AttachmentFolder(quint64 accountId)
    : mPath(EasAccount::attachmentsFolder(accountId))
{
}

QString AttachmentFolder::path() const
{
    return mPath;
}

AttachmentFolder::~AttachmentFolder()
{
    if (mDescriptor >= 0)
        ::close(mDescriptor);
}

bool AttachmentFolder::open()
{
    if (mDescriptor >= 0)
        return true;
    const int parent = openParent(mPath, true);
    if (parent < 0)
        return false;
    mDescriptor = openFolder(parent, mPath, true);
    ::close(parent);
    return mDescriptor >= 0;
}

bool AttachmentFolder::remove(quint64 accountId)
{
    const QString path = EasAccount::attachmentsFolder(accountId);
    const int parent = openParent(path, false);
    if (parent < 0)
        return errno == ENOENT;
    const int descriptor = openFolder(parent, path, false);
    bool removed = errno == ENOENT;
    if (descriptor >= 0) {
        const QByteArray name = QFile::encodeName(QFileInfo(path).fileName());
        removed = empty(descriptor, path) && unlinkat(parent, name.constData(), AT_REMOVEDIR) == 0;
        if (!removed)
            qCCritical(eas) << "Cannot remove" << path << ":" << systemError();
    }
    ::close(parent);
    return removed;
}

bool AttachmentFolder::mayTake(const QString &name) const
{
    struct stat status;
    if (fstatat(mDescriptor, QFile::encodeName(name).constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (S_ISREG(status.st_mode))
        return true;
    qCCritical(eas) << "Refusing" << mPath + QLatin1Char('/') + name << ": a link or a folder stands there";
    return false;
}

int AttachmentFolder::createUnique(const QString &prefix, int flags, int mode, QString *name) const
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < kUniqueTries; ++attempt) {
        QString candidate = prefix;
        for (int i = 0; i < 6; ++i)
            candidate += QLatin1Char(letters[QRandomGenerator::global()->bounded(int(sizeof(letters)) - 1)]);
        const int descriptor = openat(mDescriptor, QFile::encodeName(candidate).constData(),
                                      flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (descriptor >= 0) {
            *name = candidate;
            return descriptor;
        }
        if (errno != EEXIST)
            break;
    }
    qCCritical(eas) << "Cannot make a file in" << mPath << ":" << systemError();
    return -1;
}

bool AttachmentFolder::rename(const QString &from, const QString &to) const
{
    if (!mayTake(to))
        return false;
    // A name replaced is a name: whatever stood there, nothing is written
    // through it.
    if (renameat(mDescriptor, QFile::encodeName(from).constData(), mDescriptor,
                 QFile::encodeName(to).constData()) != 0) {
        qCCritical(eas) << "Cannot name the file" << mPath + QLatin1Char('/') + to << ":" << systemError();
        return false;
    }
    return true;
}

bool AttachmentFolder::removeFile(const QString &name) const
{
    return unlinkat(mDescriptor, QFile::encodeName(name).constData(), 0) == 0 || errno == ENOENT;
}
