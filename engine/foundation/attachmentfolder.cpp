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
// The daemon writes its files flat into the account's folder: a tree deeper
// than this was planted, and is left (logged) rather than walked down to
// the end of the stack.
const int kMaxDepth = 32;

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

// The Downloads folder, the user's own, taken as it is (made first when
// asked); -1 with errno ENOENT when it is missing.
int openDownloads(const QString &downloads, bool make)
{
    if (make && !QDir().mkpath(downloads)) {
        qCCritical(eas) << "Cannot make the folder" << downloads;
        return -1;
    }
    const int descriptor = ::open(QFile::encodeName(downloads).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0 && errno != ENOENT) {
        const int error = errno;
        qCCritical(eas) << "Cannot open the folder" << downloads << ":" << systemError();
        errno = error;
    }
    return descriptor;
}

// The folder that holds the accounts' folders, opened as openFolder() does.
int openParent(const QString &accountPath, bool make)
{
    const QString parent = QFileInfo(accountPath).path();
    const int top = openDownloads(QFileInfo(parent).path(), make);
    if (top < 0)
        return -1;
    const int descriptor = openFolder(top, parent, make);
    const int error = errno;
    ::close(top);
    errno = error;
    return descriptor;
}

bool removeEntry(int at, const QByteArray &name, const QString &path, int depth);

// Removes all in the folder of the descriptor, which it takes over, `depth`
// folders below the account's. Names are taken as the folder holds them,
// bytes that need not be valid text; the path only names them in the log.
// False when anything stayed (logged).
bool empty(int descriptor, const QString &path, int depth)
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
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        if (!removeEntry(at, name, path + QLatin1Char('/') + QFile::decodeName(name), depth + 1))
            emptied = false;
    }
    closedir(folder);
    return emptied;
}

// Removes what the name stands for in the folder of `at`: a folder with all
// in it, opened without following a link; anything else (a file, a link,
// whatever it leads to) by its name alone, never what it leads to. True when
// the name is gone; what stays is logged.
bool removeEntry(int at, const QByteArray &name, const QString &path, int depth)
{
    // O_DIRECTORY refuses anything but a folder before opening it, so a
    // pipe or a device never waits here.
    const int inner = openat(at, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (inner >= 0) {
        if (depth >= kMaxDepth) {
            ::close(inner);
            qCCritical(eas) << "Cannot remove" << path << ": folders nested too deep";
            return false;
        }
        if (!empty(inner, path, depth))
            return false;
        if (unlinkat(at, name.constData(), AT_REMOVEDIR) == 0 || errno == ENOENT)
            return true;
    } else if (errno == ENOENT) {
        return true;
    } else if ((errno == ENOTDIR || errno == ELOOP) && (unlinkat(at, name.constData(), 0) == 0 || errno == ENOENT)) {
        return true;
    }
    qCCritical(eas) << "Cannot remove" << path << ":" << systemError();
    return false;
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
    const QString parentPath = QFileInfo(path).path();
    const int downloads = openDownloads(QFileInfo(parentPath).path(), false);
    if (downloads < 0)
        return errno == ENOENT;
    const QByteArray parentName = QFile::encodeName(QFileInfo(parentPath).fileName());
    bool removed = true;
    const int parent = openat(downloads, parentName.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (parent >= 0) {
        removed = removeEntry(parent, QFile::encodeName(QFileInfo(path).fileName()), path, 0);
        ::close(parent);
    } else if (errno == ENOTDIR || errno == ELOOP) {
        // Planted in the place of every account's folder: it goes itself,
        // by its name, so that no account's folder is left there; a real
        // folder that took the name meanwhile is not removed here.
        qCWarning(eas) << "Removing" << parentPath << ": a link or a file stands in the place of the folder";
        removed = unlinkat(downloads, parentName.constData(), 0) == 0 || errno == ENOENT;
        if (!removed)
            qCCritical(eas) << "Cannot remove" << parentPath << ":" << systemError();
    } else if (errno != ENOENT) {
        qCCritical(eas) << "Cannot open the folder" << parentPath << ":" << systemError();
        removed = false;
    }
    ::close(downloads);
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
