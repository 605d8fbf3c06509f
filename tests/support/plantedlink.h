#ifndef PLANTEDLINK_H
#define PLANTEDLINK_H

#include <QString>
#include <QTemporaryDir>

// What another app allowed to write the shared Downloads folder can do: a
// symbolic link planted at a name the daemon uses there, leading out to a
// file or a folder of the user's (a new one, with known content, outside).
// Whatever the daemon does, that content must stay.
class PlantedLink
{
public:
    enum Target { File, Folder };

    // Replaces what stands at the path (a folder goes with all in it) by the
    // link, making the folders above it first.
    PlantedLink(const QString &path, Target target);
    // The link goes, if it is still there.
    ~PlantedLink();

    bool planted() const;
    // The target holds what it was made with, no more, no less, in its mode.
    bool targetUntouched() const;

private:
    QTemporaryDir mOutside;
    QString mPath;
    QString mTarget;
    Target mKind;
    bool mPlanted = false;
};

#endif // PLANTEDLINK_H
