/*
 * Gives the folder status bits their values and builds folders either from the store or from a
 * path and its parents.
 */
#include "qmailfolder.h"

#include "qmailstore.h"

// The bit positions are stored in every status word: append, never reorder.
const quint64 QMailFolder::SynchronizationEnabled = Q_UINT64_C(1) << 0;
// One bit per constant, so they combine with |: Synchronized | PartialContent is 2 | 4 = 6.
const quint64 QMailFolder::Synchronized = Q_UINT64_C(1) << 1;
const quint64 QMailFolder::PartialContent = Q_UINT64_C(1) << 2;
const quint64 QMailFolder::Removed = Q_UINT64_C(1) << 3;
const quint64 QMailFolder::Incoming = Q_UINT64_C(1) << 4;
const quint64 QMailFolder::Outgoing = Q_UINT64_C(1) << 5;
const quint64 QMailFolder::Sent = Q_UINT64_C(1) << 6;
const quint64 QMailFolder::Trash = Q_UINT64_C(1) << 7;
const quint64 QMailFolder::Drafts = Q_UINT64_C(1) << 8;
const quint64 QMailFolder::Junk = Q_UINT64_C(1) << 9;
const quint64 QMailFolder::ChildCreationPermitted = Q_UINT64_C(1) << 10;
const quint64 QMailFolder::RenamePermitted = Q_UINT64_C(1) << 11;
const quint64 QMailFolder::DeletionPermitted = Q_UINT64_C(1) << 12;
const quint64 QMailFolder::NonMail = Q_UINT64_C(1) << 13;
const quint64 QMailFolder::MessagesPermitted = Q_UINT64_C(1) << 14;
const quint64 QMailFolder::ReadOnly = Q_UINT64_C(1) << 15;
const quint64 QMailFolder::Favourite = Q_UINT64_C(1) << 16;
const quint64 QMailFolder::LocalOnly = Q_UINT64_C(1) << 17;

QMailFolder::QMailFolder(const QMailFolderId &id)
{
    // An invalid id leaves a default folder and does not ask the store. Otherwise the whole
    // object, custom fields included, is replaced by what the store returns.
    if (id.isValid())
        *this = QMailStore::instance()->folder(id);
}

// The id stays invalid and the status 0, since this describes a folder without looking it up.
QMailFolder::QMailFolder(const QString &path, const QMailFolderId &parentFolderId, const QMailAccountId &parentAccountId)
    : mPath(path)
    , mParentFolderId(parentFolderId)
    , mParentAccountId(parentAccountId)
{
}
