/*
 * Defines the status bits and the parts of an account that need more than a plain assignment:
 * loading from the store and keeping the standard folder map. Each bit is a single shift, so flags
 * combine with |, as in CanRetrieve | CanTransmit = 128 + 512 = 640.
 */
#include "qmailaccount.h"

#include "qmailstore.h"

// The bit positions are stored in every status word: append, never reorder.
const quint64 QMailAccount::SynchronizationEnabled = Q_UINT64_C(1) << 0;
const quint64 QMailAccount::Synchronized = Q_UINT64_C(1) << 1;
const quint64 QMailAccount::AppendSignature = Q_UINT64_C(1) << 2;
const quint64 QMailAccount::UserEditable = Q_UINT64_C(1) << 3;
const quint64 QMailAccount::UserRemovable = Q_UINT64_C(1) << 4;
const quint64 QMailAccount::PreferredSender = Q_UINT64_C(1) << 5;
const quint64 QMailAccount::MessageSource = Q_UINT64_C(1) << 6;
const quint64 QMailAccount::CanRetrieve = Q_UINT64_C(1) << 7;
const quint64 QMailAccount::MessageSink = Q_UINT64_C(1) << 8;
const quint64 QMailAccount::CanTransmit = Q_UINT64_C(1) << 9;
const quint64 QMailAccount::Enabled = Q_UINT64_C(1) << 10;
const quint64 QMailAccount::CanReferenceExternalData = Q_UINT64_C(1) << 11;
const quint64 QMailAccount::CanTransmitViaReference = Q_UINT64_C(1) << 12;
const quint64 QMailAccount::CanCreateFolders = Q_UINT64_C(1) << 13;
const quint64 QMailAccount::UseSmartReply = Q_UINT64_C(1) << 14;
const quint64 QMailAccount::UseSmartForward = Q_UINT64_C(1) << 15;
const quint64 QMailAccount::HasPersistentConnection = Q_UINT64_C(1) << 16;
const quint64 QMailAccount::CanCollectGarbage = Q_UINT64_C(1) << 17;

QMailAccount::QMailAccount(const QMailAccountId &id)
{
    // An invalid id skips the store and leaves a default account with status 0.
    if (id.isValid())
        *this = QMailStore::instance()->account(id);
}

// An invalid id clears the folder's entry, so the map holds valid ids only and a missing entry
// means that no folder is set.
void QMailAccount::setStandardFolder(QMailFolder::StandardFolder folder, const QMailFolderId &id)
{
    if (id.isValid())
        mStandardFolders.insert(folder, id);
    else
        mStandardFolders.remove(folder);
}
