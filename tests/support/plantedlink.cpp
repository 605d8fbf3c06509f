/*
 * Builds a known file or folder in a temporary directory, puts a symbolic link to it at the given
 * path, and later compares the target with what was written. A failed step leaves planted() false,
 * so a test asks that before relying on the rest. The temporary directory goes with the object,
 * target included.
 */
#include "plantedlink.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

const QByteArray kContent("the user's own, not to be touched\n");
const QString kInside = QStringLiteral("kept.txt");

// Others may read it, as most of the user's files: a mode made private
// shows that something wrote through the link.
const QFile::Permissions kMode = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
// What the test's own user may do: not part of the file's mode.
const QFile::Permissions kUser = QFile::ReadUser | QFile::WriteUser | QFile::ExeUser;

bool writeFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(kContent) == kContent.size() && file.setPermissions(kMode);
}

bool holds(const QString &path)
{
    QFile file(path);
    return (file.permissions() & ~kUser) == kMode && file.open(QIODevice::ReadOnly) && file.readAll() == kContent;
}

} // namespace

PlantedLink::PlantedLink(const QString &path, Target target)
    : mPath(path)
    , mKind(target)
{
    mTarget = mOutside.filePath(target == File ? QStringLiteral("secret") : QStringLiteral("home"));
    const bool made = target == File ? writeFile(mTarget)
                                     : QDir().mkpath(mTarget) && writeFile(mTarget + QLatin1Char('/') + kInside);
    const QFileInfo place(path);
    // isDir() follows links, so a link to a folder is told apart here and goes as a file, its
    // target left alone.
    if (place.isDir() && !place.isSymLink())
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
    mPlanted = made && QDir().mkpath(place.absolutePath()) && QFile::link(mTarget, path);
}

PlantedLink::~PlantedLink()
{
    // Only a link goes; a file that took its place stays.
    if (QFileInfo(mPath).isSymLink())
        QFile::remove(mPath);
}

bool PlantedLink::planted() const
{
    return mPlanted;
}

bool PlantedLink::targetUntouched() const
{
    if (mKind == File)
        return holds(mTarget);
    // Listing hidden entries too shows a file added beside kept.txt.
    return QDir(mTarget).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot) == QStringList{kInside}
        && holds(mTarget + QLatin1Char('/') + kInside);
}
