/*
 * Holds one message's record in memory as plain values. The setters change this copy only, check
 * nothing and do not adjust related members, so a caller that changes one of a pair has to see to
 * the other. The kinds of message, content and response come from one base class and the named
 * extra fields from the other. A copy loaded from the store also carries the version it was read
 * with, which lets a later conditional write notice that the stored message has changed since.
 */
#ifndef QMAILMESSAGEMETADATA_H
#define QMAILMESSAGEMETADATA_H

#include "qmailaccountid.h"
#include "qmailaddress.h"
#include "qmailcustomfields.h"
#include "qmailfolderid.h"
#include "qmailmessageid.h"
#include "qmailmessagemetadatafwd.h"
#include "qmailthreadid.h"
#include "qmailtimestamp.h"

#include <QMap>
#include <QString>

// What the store keeps of a message besides its content.
class QMailMessageMetaData : public QMailMessageMetaDataFwd, public QMailCustomFields
{
public:
    // Bits of the 64-bit status word.
    static const quint64 Incoming;
    // The values are defined in the .cpp file, so code elsewhere cannot use these names as case
    // labels or in other compile-time constants.
    static const quint64 Outgoing;
    static const quint64 Sent;
    static const quint64 Replied;
    static const quint64 RepliedAll;
    static const quint64 Forwarded;
    static const quint64 ContentAvailable;
    static const quint64 Read;
    static const quint64 Removed;
    static const quint64 ReadElsewhere;
    static const quint64 UnloadedData;
    static const quint64 New;
    static const quint64 ReadReplyRequested;
    static const quint64 Trash;
    static const quint64 PartialContentAvailable;
    static const quint64 HasAttachments;
    static const quint64 HasReferences;
    static const quint64 HasSignature;
    static const quint64 HasEncryption;
    static const quint64 Draft;
    static const quint64 Outbox;
    static const quint64 Junk;
    static const quint64 TransmitFromExternal;
    static const quint64 LocalOnly;
    static const quint64 Temporary;
    static const quint64 ImportantElsewhere;
    static const quint64 Important;
    static const quint64 HighPriority;
    static const quint64 LowPriority;
    static const quint64 CalendarInvitation;
    static const quint64 Todo;
    static const quint64 NoNotification;
    static const quint64 CalendarCancellation;

    QMailMessageMetaData() = default;
    // The stored metadata; an invalid id when there is none.
    explicit QMailMessageMetaData(const QMailMessageId &id);
    QMailMessageMetaData(const QString &serverUid, const QMailAccountId &accountId);
    // Lets a subclass object be deleted through a pointer to this class. Declaring it also keeps
    // the compiler from generating move operations, so moving a metadata object copies its
    // members.
    virtual ~QMailMessageMetaData() = default;

    QMailMessageId id() const { return mId; }
    // Virtual so that a subclass can act on a new id too. The loading constructors do not go
    // through it; they assign the whole object.
    virtual void setId(const QMailMessageId &id) { mId = id; }
    MessageType messageType() const { return mMessageType; }
    void setMessageType(MessageType type) { mMessageType = type; }

    QMailAccountId parentAccountId() const { return mParentAccountId; }
    void setParentAccountId(const QMailAccountId &id) { mParentAccountId = id; }
    QMailFolderId parentFolderId() const { return mParentFolderId; }
    // Changes the current folder only. The folder the message leaves is not recorded here; a local
    // move has to set previousParentFolderId with a call of its own.
    void setParentFolderId(const QMailFolderId &id) { mParentFolderId = id; }
    // The folder a local move took the message from, until the move is
    // reported to the server.
    QMailFolderId previousParentFolderId() const { return mPreviousParentFolderId; }
    void setPreviousParentFolderId(const QMailFolderId &id) { mPreviousParentFolderId = id; }
    QMailFolderId restoreFolderId() const { return mRestoreFolderId; }
    void setRestoreFolderId(const QMailFolderId &id) { mRestoreFolderId = id; }
    QMailThreadId parentThreadId() const { return mParentThreadId; }
    void setParentThreadId(const QMailThreadId &id) { mParentThreadId = id; }
    QMailMessageId inResponseTo() const { return mInResponseTo; }
    // Independent of the response type: setting one leaves the other as it was, so a reply needs
    // both calls.
    void setInResponseTo(const QMailMessageId &id) { mInResponseTo = id; }
    ResponseType responseType() const { return mResponseType; }
    void setResponseType(ResponseType type) { mResponseType = type; }

    QString serverUid() const { return mServerUid; }
    void setServerUid(const QString &uid) { mServerUid = uid; }

    QMailAddress from() const { return mFrom; }
    void setFrom(const QMailAddress &from) { mFrom = from; }
    // The list is returned by value. Appending to the result does not change the message; the
    // changed list has to go back through setTo.
    QList<QMailAddress> to() const { return mTo; }
    void setTo(const QList<QMailAddress> &to) { mTo = to; }
    // Replaces the whole list with this one address; it does not append.
    void setTo(const QMailAddress &to) { mTo = {to}; }
    QList<QMailAddress> cc() const { return mCc; }
    void setCc(const QList<QMailAddress> &cc) { mCc = cc; }
    QList<QMailAddress> bcc() const { return mBcc; }
    void setBcc(const QList<QMailAddress> &bcc) { mBcc = bcc; }
    QMailAddress replyTo() const { return mReplyTo; }
    void setReplyTo(const QMailAddress &replyTo) { mReplyTo = replyTo; }
    // To, Cc and Bcc together.
    QList<QMailAddress> recipients() const { return mTo + mCc + mBcc; }

    QString subject() const { return mSubject; }
    void setSubject(const QString &subject) { mSubject = subject; }
    QMailTimeStamp date() const { return mDate; }
    void setDate(const QMailTimeStamp &date) { mDate = date; }
    QMailTimeStamp receivedDate() const { return mReceivedDate; }
    void setReceivedDate(const QMailTimeStamp &date) { mReceivedDate = date; }

    quint64 status() const { return mStatus; }
    // Replaces the whole word, while the overload with a bool touches only the bits of its mask.
    // On a status of 0x41, setStatus(Read) leaves just 0x80, but setStatus(Read, true) gives 0xC1,
    // and setStatus(Read, false) then returns it to 0x41.
    void setStatus(quint64 status) { mStatus = status; }
    // Sets or clears the bits of mask.
    void setStatus(quint64 mask, bool set) { mStatus = set ? (mStatus | mask) : (mStatus & ~mask); }

    uint size() const { return mSize; }
    void setSize(uint size) { mSize = size; }
    // The kind of content, as an enum value, not the content itself.
    ContentType content() const { return mContent; }
    void setContent(ContentType content) { mContent = content; }
    QString preview() const { return mPreview; }
    void setPreview(const QString &preview) { mPreview = preview; }
    QString contentScheme() const { return mContentScheme; }
    void setContentScheme(const QString &scheme) { mContentScheme = scheme; }
    QString contentIdentifier() const { return mContentIdentifier; }
    void setContentIdentifier(const QString &identifier) { mContentIdentifier = identifier; }

    // The stored message's stamp when this copy was read or written; any
    // write of the message, by any process, gives it a new one. The store
    // keeps it; a conditional write compares it.
    quint64 version() const { return mVersion; }
    // Meant for the store. A value set elsewhere would make a conditional write compare a stamp
    // that this copy was not read with.
    void setVersion(quint64 version) { mVersion = version; }

private:
    QMailMessageId mId;
    // The enum and integer members need their initialisers: the defaulted constructor would
    // otherwise leave them indeterminate, and an object built from an invalid id is left with
    // exactly these defaults.
    MessageType mMessageType = None;
    QMailAccountId mParentAccountId;
    QMailFolderId mParentFolderId;
    QMailFolderId mPreviousParentFolderId;
    QMailFolderId mRestoreFolderId;
    QMailThreadId mParentThreadId;
    QMailMessageId mInResponseTo;
    ResponseType mResponseType = NoResponse;
    QString mServerUid;
    QMailAddress mFrom;
    QList<QMailAddress> mTo;
    QList<QMailAddress> mCc;
    QList<QMailAddress> mBcc;
    QMailAddress mReplyTo;
    QString mSubject;
    QMailTimeStamp mDate;
    QMailTimeStamp mReceivedDate;
    // No bit is set at first, so a new object counts as neither incoming nor outgoing until a
    // caller says which it is.
    quint64 mStatus = 0;
    uint mSize = 0;
    ContentType mContent = UnknownContent;
    QString mPreview;
    QString mContentScheme;
    QString mContentIdentifier;
    // Copied with the other members, so a copy that is passed on keeps the stamp of the read it
    // came from.
    quint64 mVersion = 0;
};

#endif // QMAILMESSAGEMETADATA_H
