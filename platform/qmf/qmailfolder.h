/*
 * Holds one mail folder as a plain value: its id, path, names, parents and status word, with
 * custom fields inherited from QMailCustomFields. Only the constructor that takes an id reads from
 * the store. The setters change this object alone, so a changed folder has to be handed to the
 * store separately.
 */
#ifndef QMAILFOLDER_H
#define QMAILFOLDER_H

#include "qmailaccountid.h"
#include "qmailcustomfields.h"
#include "qmailfolderid.h"

#include <QMap>
#include <QString>

class QMailFolder : public QMailCustomFields
{
public:
    // A numbering of its own, not folder ids: InboxFolder is 1, and so is
    // QMailFolderId::LocalStorageFolderId.
    enum StandardFolder {
        InboxFolder = 1, OutboxFolder = 2, DraftsFolder = 3, SentFolder = 4, TrashFolder = 5, JunkFolder = 6
    };

    // Bits of the 64-bit status word.
    static const quint64 SynchronizationEnabled;
    static const quint64 Synchronized;
    static const quint64 PartialContent;
    static const quint64 Removed;
    static const quint64 Incoming;
    static const quint64 Outgoing;
    static const quint64 Sent;
    static const quint64 Trash;
    static const quint64 Drafts;
    static const quint64 Junk;
    static const quint64 ChildCreationPermitted;
    static const quint64 RenamePermitted;
    static const quint64 DeletionPermitted;
    static const quint64 NonMail;
    static const quint64 MessagesPermitted;
    static const quint64 ReadOnly;
    static const quint64 Favourite;
    static const quint64 LocalOnly;

    QMailFolder() = default;
    // The stored folder; an invalid id when there is none.
    explicit QMailFolder(const QMailFolderId &id);
    QMailFolder(const QString &path, const QMailFolderId &parentFolderId = QMailFolderId(),
                const QMailAccountId &parentAccountId = QMailAccountId());

    QMailFolderId id() const { return mId; }
    void setId(const QMailFolderId &id) { mId = id; }
    QString path() const { return mPath; }
    void setPath(const QString &path) { mPath = path; }
    // The path when no display name was given.
    QString displayName() const { return mDisplayName.isEmpty() ? mPath : mDisplayName; }
    // Setting an empty name makes displayName() fall back to the path again.
    void setDisplayName(const QString &name) { mDisplayName = name; }
    QMailFolderId parentFolderId() const { return mParentFolderId; }
    void setParentFolderId(const QMailFolderId &id) { mParentFolderId = id; }
    QMailAccountId parentAccountId() const { return mParentAccountId; }
    void setParentAccountId(const QMailAccountId &id) { mParentAccountId = id; }

    quint64 status() const { return mStatus; }
    // Replaces the whole word, so bits missing from status are lost; the overload with a mask
    // keeps the others.
    void setStatus(quint64 status) { mStatus = status; }
    // Touches only the bits of mask: from status 5, mask 6 gives 7 when set is true and 1 when it
    // is false.
    void setStatus(quint64 mask, bool set) { mStatus = set ? (mStatus | mask) : (mStatus & ~mask); }

private:
    // Invalid until setId() is called or a stored folder is assigned.
    QMailFolderId mId;
    QString mPath;
    QString mDisplayName;
    QMailFolderId mParentFolderId;
    QMailAccountId mParentAccountId;
    quint64 mStatus = 0;
};

#endif // QMAILFOLDER_H
