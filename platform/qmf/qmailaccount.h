/*
 * Holds one mail account as a value: its identity, sender address, status bits and folder choices.
 * The setters change this object alone and don't touch the store, while the constructor from an id
 * fills the whole object from it. Status bits are static constants to be combined into masks for
 * setStatus() and for account keys.
 */
#ifndef QMAILACCOUNT_H
#define QMAILACCOUNT_H

#include "qmailaccountid.h"
#include "qmailcustomfields.h"
#include "qmailfolder.h"
#include "qmailfolderid.h"
#include "qmailmessagemetadata.h"

#include <QMap>
#include <QString>

class QMailAccount : public QMailCustomFields
{
public:
    // Bits of the 64-bit status word.
    static const quint64 SynchronizationEnabled;
    static const quint64 Synchronized;
    static const quint64 AppendSignature;
    static const quint64 UserEditable;
    static const quint64 UserRemovable;
    static const quint64 PreferredSender;
    static const quint64 MessageSource;
    static const quint64 CanRetrieve;
    static const quint64 MessageSink;
    static const quint64 CanTransmit;
    static const quint64 Enabled;
    static const quint64 CanReferenceExternalData;
    static const quint64 CanTransmitViaReference;
    static const quint64 CanCreateFolders;
    static const quint64 UseSmartReply;
    static const quint64 UseSmartForward;
    static const quint64 HasPersistentConnection;
    static const quint64 CanCollectGarbage;

    QMailAccount() = default;
    // The stored account; an invalid id when there is none.
    explicit QMailAccount(const QMailAccountId &id);

    QMailAccountId id() const { return mId; }
    // An account added with a valid id keeps it, so that the messaging
    // account of an account of the accounts database has its number.
    void setId(const QMailAccountId &id) { mId = id; }
    QString name() const { return mName; }
    void setName(const QString &name) { mName = name; }
    QMailMessageMetaData::MessageType messageType() const { return mMessageType; }
    void setMessageType(QMailMessageMetaData::MessageType type) { mMessageType = type; }
    QMailAddress fromAddress() const { return mFromAddress; }
    void setFromAddress(const QMailAddress &address) { mFromAddress = address; }

    quint64 status() const { return mStatus; }
    // Replaces the whole word, so bits left out of the argument are cleared; use the overload with
    // a mask to change some bits and keep the others.
    void setStatus(quint64 status) { mStatus = status; }
    // Bits outside mask keep their value: with status 5, mask 4 and set false give 5 & ~4 = 1, and
    // mask 2 with set true gives 7.
    void setStatus(quint64 mask, bool set) { mStatus = set ? (mStatus | mask) : (mStatus & ~mask); }

    // Gives a default-constructed id when the folder has no entry.
    QMailFolderId standardFolder(QMailFolder::StandardFolder folder) const { return mStandardFolders.value(folder); }
    void setStandardFolder(QMailFolder::StandardFolder folder, const QMailFolderId &id);
    QMap<QMailFolder::StandardFolder, QMailFolderId> standardFolders() const { return mStandardFolders; }

    // The folders chosen for synchronisation, in order.
    QMailFolderIdList foldersToSync() const { return mFoldersToSync; }
    // Taken as given: order and duplicates are kept, and the ids aren't checked.
    void setFoldersToSync(const QMailFolderIdList &ids) { mFoldersToSync = ids; }

private:
    QMailAccountId mId;
    QString mName;
    QMailMessageMetaData::MessageType mMessageType = QMailMessageMetaData::None;
    QMailAddress mFromAddress;
    quint64 mStatus = 0;
    // Written through setStandardFolder(), which keeps invalid ids out.
    QMap<QMailFolder::StandardFolder, QMailFolderId> mStandardFolders;
    QMailFolderIdList mFoldersToSync;
};

#endif // QMAILACCOUNT_H
