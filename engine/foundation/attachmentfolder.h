#ifndef ATTACHMENTFOLDER_H
#define ATTACHMENTFOLDER_H

#include <QString>

// An account's folder of downloaded attachments, which lives in the shared
// Downloads folder where apps look for them, and where any app allowed to
// use Downloads may plant a symbolic link at any name. So every step goes
// through the descriptor of a folder opened without following links: a link
// in the place of mail_attachments, of the account's folder or of a file
// written there is refused, never followed, and the removal removes such a
// link itself. Refusals and failures are logged once, where they happen,
// with the path.
class AttachmentFolder
{
public:
    // The folder of EasAccount::attachmentsFolder(accountId).
    explicit AttachmentFolder(quint64 accountId);
    ~AttachmentFolder();
    AttachmentFolder(const AttachmentFolder &) = delete;
    AttachmentFolder &operator=(const AttachmentFolder &) = delete;

    QString path() const;

    // Opens the account's folder, made (with mail_attachments) as a real
    // folder when missing; false when anything but a folder stands there.
    bool open();
    // Removes the account's folder with all in it, names taken as bytes; a
    // link or a file inside, in the folder's place or in that of
    // mail_attachments is removed itself, a link's target left alone. True
    // when the folder is gone or never was; false when something could not
    // be removed, each such thing logged.
    static bool remove(quint64 accountId);

    // Whether a file may take that name in the open folder: nothing is
    // there, or a regular file; a link (to anything) or a folder is refused.
    bool mayTake(const QString &name) const;
    // A new file of a unique name starting with the prefix, made in the open
    // folder with the mode and opened with the flags (O_WRONLY or O_RDWR);
    // its descriptor, and its name in *name, or -1 when it cannot be made.
    int createUnique(const QString &prefix, int flags, int mode, QString *name) const;
    // Gives the file of one name in the open folder the other name,
    // replacing what had it; the name must not stand for a link or folder.
    bool rename(const QString &from, const QString &to) const;
    bool removeFile(const QString &name) const;

private:
    QString mPath;
    int mDescriptor = -1;
};

#endif // ATTACHMENTFOLDER_H
