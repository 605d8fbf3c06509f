#ifndef ATTACHMENTFILE_H
#define ATTACHMENTFILE_H

#include "attachmentfolder.h"

#include <QFile>

// A downloaded attachment's file in the account's folder (AttachmentFolder):
// written under a hidden temporary name made afresh, and given its own name
// only by commit(), so that a cut download leaves nothing under it and a
// link planted at its name is refused, never written through. What is not
// committed goes when the object does. fileName() is empty: path() names
// the file.
class AttachmentFile : public QFile
{
    Q_OBJECT
public:
    AttachmentFile(quint64 accountId, const QString &name, QObject *parent = nullptr);
    ~AttachmentFile() override;

    // Where the file goes: the account's folder and its name.
    QString path() const;
    // Opens the temporary file for writing; false, logged, when the folder
    // cannot be had or a link or folder stands at the name.
    bool create();
    // The whole file under its name, or under name when one is given;
    // false, logged, when it cannot be (the temporary file then goes). The
    // file stays open until this object goes.
    bool commit(const QString &name = QString());
    // A path that reads the file written here, committed or not, even when
    // another app has put something else at its name since: read the
    // content through it, never through path().
    QString contentPath() const;
    // Removes the committed file from its name (whatever stands there now).
    void withdraw();
    // A file without a name in the same folder, open for reading and
    // writing, for what waits to be written here; null, logged, when none
    // can be made.
    QFile *createSpool(QObject *parent) const;

private:
    void discard();

    AttachmentFolder mFolder;
    QString mName;
    QString mTemporaryName;
};

#endif // ATTACHMENTFILE_H
