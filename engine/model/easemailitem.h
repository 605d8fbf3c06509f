/*
 * Holds one mail as plain values, filled through setters and read back through getters without
 * checks or conversions. Bodies, flag and meeting request are nested containers handed out as
 * copies, so a change to one takes effect when the changed copy is set again. Attachments and
 * recurrences are returned by reference to the stored lists instead. Details of moves and replies
 * are stored beside the protocol's values, but storing them triggers nothing. A reset also drops
 * the inherited ids, so whoever reuses the object has to save those first.
 */
#ifndef EASEMAILITEM_H
#define EASEMAILITEM_H

#include "easattachmentcontainer.h"
#include "easbodycontainer.h"
#include "easbodypartcontainer.h"
#include "easflagcontainer.h"
#include "easgeneralitem.h"
#include "easitemscommon.h"
#include "easmeetingrequestcontainer.h"
#include "easrecurrencecontainer.h"

#include <QByteArray>
#include <QStringList>

// One mail as the protocol's Email class describes it, with the engine's own
// bookkeeping for moves and replies.
class EasEmailItem : public EasGeneralItem
{
public:
    // There is no unset value. A new mail starts as NormalImportance, so one without a stated
    // importance looks the same as one marked normal.
    enum EmailImportance : int {
        LowImportance = 0,
        NormalImportance = 1,
        HighImportance = 2,
    };

    // -1 says that no value was set, which keeps it apart from 0, a value that can be stored in
    // its own right.
    enum LastVerbExecutedValues : int {
        LastVerbUnset = -1,
        LastVerbUnknown = 0,
        LastVerbReplyToSender = 1,
        LastVerbReplyToAll = 2,
        LastVerbForward = 3,
    };

    // The part of a new mail has the type plain text, but after clear() its type is unset. The two
    // do not compare equal, so == against a new container is no test for a cleared mail.
    EasBodyPartContainer bodyPart() const { return mBodyPart; }
    // The way to change the part: take the copy from bodyPart(), change it and store it here.
    void setBodyPart(const EasBodyPartContainer &bodyPart) { mBodyPart = bodyPart; }
    EasBodyContainer body() const { return mBody; }
    void setBody(const EasBodyContainer &body) { mBody = body; }
    EasMeetingRequestContainer meetingRequest() const { return mMeetingRequest; }
    void setMeetingRequest(const EasMeetingRequestContainer &request) { mMeetingRequest = request; }
    EasFlagContainer flag() const { return mFlag; }
    void setFlag(const EasFlagContainer &flag) { mFlag = flag; }
    // Refers to the mail's own list, which setAttachments and clear() change; copy it to keep the
    // old entries.
    const QList<EasAttachmentContainer> &attachments() const { return mAttachments; }
    void setAttachments(const QList<EasAttachmentContainer> &attachments) { mAttachments = attachments; }
    // The mail's own rules, outside a meeting request.
    const QList<EasRecurrenceContainer> &recurrences() const { return mRecurrences; }
    void setRecurrences(const QList<EasRecurrenceContainer> &recurrences) { mRecurrences = recurrences; }
    QStringList categories() const { return mCategories; }
    void setCategories(const QStringList &categories) { mCategories = categories; }

    // One text for the whole field; splitting it into single addresses is left to the reader.
    QString recipientsTo() const { return mRecipientsTo; }
    void setRecipientsTo(const QString &value) { mRecipientsTo = value; }
    QString recipientsCc() const { return mRecipientsCc; }
    void setRecipientsCc(const QString &value) { mRecipientsCc = value; }
    QString fromAddress() const { return mFromAddress; }
    void setFromAddress(const QString &value) { mFromAddress = value; }
    QString subject() const { return mSubject; }
    void setSubject(const QString &value) { mSubject = value; }
    QString replyTo() const { return mReplyTo; }
    void setReplyTo(const QString &value) { mReplyTo = value; }
    // Kept as text, so sorting mails by time calls for parsing it first.
    QString dateReceived() const { return mDateReceived; }
    void setDateReceived(const QString &value) { mDateReceived = value; }
    QString displayTo() const { return mDisplayTo; }
    void setDisplayTo(const QString &value) { mDisplayTo = value; }
    QString threadTopic() const { return mThreadTopic; }
    void setThreadTopic(const QString &value) { mThreadTopic = value; }
    QString messageClass() const { return mMessageClass; }
    void setMessageClass(const QString &value) { mMessageClass = value; }
    QString contentClass() const { return mContentClass; }
    void setContentClass(const QString &value) { mContentClass = value; }
    // Separate from fromAddress: neither is filled from the other, so a reader has to expect one
    // of them to be null.
    QString sender() const { return mSender; }
    void setSender(const QString &value) { mSender = value; }
    QString internetCPID() const { return mInternetCPID; }
    void setInternetCPID(const QString &value) { mInternetCPID = value; }
    QString callerId() const { return mCallerId; }
    void setCallerId(const QString &value) { mCallerId = value; }
    QString userNotes() const { return mUserNotes; }
    void setUserNotes(const QString &value) { mUserNotes = value; }
    // Not linked to lastVerbExecuted: setting the verb leaves this time unchanged, so callers
    // update both.
    QString lastVerbExecutedTime() const { return mLastVerbExecutedTime; }
    void setLastVerbExecutedTime(const QString &value) { mLastVerbExecutedTime = value; }
    QString accountId() const { return mAccountId; }
    void setAccountId(const QString &value) { mAccountId = value; }
    // This text, the destination folder and the previous server id merely describe a move. Setting
    // them neither moves the mail nor changes its inherited collection or server id.
    QString sourceFolderId() const { return mSourceFolderId; }
    void setSourceFolderId(const QString &value) { mSourceFolderId = value; }
    QString destinationFolderId() const { return mDestinationFolderId; }
    void setDestinationFolderId(const QString &value) { mDestinationFolderId = value; }
    QString previousServerId() const { return mPreviousServerId; }
    void setPreviousServerId(const QString &value) { mPreviousServerId = value; }
    // Set this together with replyToCollectionId; nothing here notices when just one of the two is
    // present.
    QString replyToId() const { return mReplyToId; }
    void setReplyToId(const QString &value) { mReplyToId = value; }
    // The collection of the answered mail, which its server id alone does not tell.
    QString replyToCollectionId() const { return mReplyToCollectionId; }
    void setReplyToCollectionId(const QString &value) { mReplyToCollectionId = value; }


    // Opaque bytes, kept exactly as the server sent them.
    QByteArray conversationId() const { return mConversationId; }
    // A byte array can hold NUL and bytes that are not valid text. Passing the value through a
    // QString could alter it, so keep it as bytes when storing or comparing.
    void setConversationId(const QByteArray &value) { mConversationId = value; }
    QByteArray conversationIndex() const { return mConversationIndex; }
    void setConversationIndex(const QByteArray &value) { mConversationIndex = value; }

    EmailImportance importance() const { return mImportance; }
    void setImportance(EmailImportance value) { mImportance = value; }
    EasItemsCommon::NativeBodyType nativeBodyType() const { return mNativeBodyType; }
    void setNativeBodyType(EasItemsCommon::NativeBodyType value) { mNativeBodyType = value; }
    LastVerbExecutedValues lastVerbExecuted() const { return mLastVerbExecuted; }
    void setLastVerbExecuted(LastVerbExecutedValues value) { mLastVerbExecuted = value; }
    bool read() const { return mRead; }
    void setRead(bool value) { mRead = value; }
    bool receivedAsBcc() const { return mReceivedAsBcc; }
    void setReceivedAsBcc(bool value) { mReceivedAsBcc = value; }

    // Unlike the other items' clear, this also resets the ids and collection.
    void clear();

private:
    // clear() resets this member through its own clear() before assigning the empty mail, as a
    // default-made one would say plain text.
    EasBodyPartContainer mBodyPart;
    EasBodyContainer mBody;
    EasMeetingRequestContainer mMeetingRequest;
    EasFlagContainer mFlag;
    QList<EasAttachmentContainer> mAttachments;
    QList<EasRecurrenceContainer> mRecurrences;
    QStringList mCategories;
    // The texts from here to mReplyToCollectionId start out null, which isNull() can tell from a
    // text that was set but is empty.
    QString mRecipientsTo;
    QString mRecipientsCc;
    QString mFromAddress;
    QString mSubject;
    QString mReplyTo;
    QString mDateReceived;
    QString mDisplayTo;
    QString mThreadTopic;
    QString mMessageClass;
    QString mContentClass;
    QString mSender;
    QString mInternetCPID;
    QString mCallerId;
    QString mUserNotes;
    QString mLastVerbExecutedTime;
    QString mAccountId;
    QString mSourceFolderId;
    QString mDestinationFolderId;
    QString mPreviousServerId;
    QString mReplyToId;
    QString mReplyToCollectionId;

    QByteArray mConversationId;
    QByteArray mConversationIndex;
    EmailImportance mImportance = NormalImportance;
    EasItemsCommon::NativeBodyType mNativeBodyType = EasItemsCommon::NativeBodyTypeUnspecified;
    // Starts at -1, not 0, because 0 is already LastVerbUnknown.
    LastVerbExecutedValues mLastVerbExecuted = LastVerbUnset;
    // A new mail counts as read until the server says otherwise.
    bool mRead = true;
    // Starts false, so a mail counts as received by Bcc only after setReceivedAsBcc(true).
    bool mReceivedAsBcc = false;
};

#endif // EASEMAILITEM_H
