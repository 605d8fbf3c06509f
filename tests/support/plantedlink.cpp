#include "plantedlink.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

const QByteArray kContent("the user's own, not to be touched\n");
const QString kInside = QStringLiteral("kept.txt");

bool writeFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(kContent) == kContent.size();
}

bool holds(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.readAll() == kContent;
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
    if (place.isDir() && !place.isSymLink())
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
    mPlanted = made && QDir().mkpath(place.absolutePath()) && QFile::link(mTarget, path);
}

PlantedLink::~PlantedLink()
{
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
    return QDir(mTarget).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot) == QStringList{kInside}
        && holds(mTarget + QLatin1Char('/') + kInside);
}
