#ifndef ITEMOPERATIONSFETCHITEM_H
#define ITEMOPERATIONSFETCHITEM_H

#include "easattachmentcontainer.h"
#include "easbodycontainer.h"
#include "easbodypartcontainer.h"
#include "easemailitem.h"

#include <QList>
#include <QString>

// The result of one Fetch of an ItemOperations reply: a document, an
// attachment by file reference, or a whole item such as a mail.
class ItemOperationsFetchItem
{
public:
    // The fetched item's class; an unknown class text is NoClass.
    enum ItemClass : int {
        NoClass = 0,
        EmailClass = 1,
        ContactsClass = 2,
        CalendarClass = 3,
        TasksClass = 4,
        SmsClass = 5,
        NotesClass = 6,
    };

    // A number of Eas::ItemOperationsStatus.
    int status() const { return mStatus; }
    void setStatus(int status) { mStatus = status; }
    int getClass() const { return mClass; }
    // Takes the reply's Class text, compared exactly.
    void setClass(const QString &itemClass);
    QString getClassStr() const;

    QString linkId() const { return mLinkId; }
    void setLinkId(const QString &linkId) { mLinkId = linkId; }
    QString collectionId() const { return mCollectionId; }
    void setCollectionId(const QString &collectionId) { mCollectionId = collectionId; }
    QString serverId() const { return mServerId; }
    void setServerId(const QString &serverId) { mServerId = serverId; }
    // The part of a multipart reply that carries the data.
    int part() const { return mPart; }
    void setPart(int part) { mPart = part; }
    // Full size of data fetched by range.
    int total() const { return mTotal; }
    void setTotal(int total) { mTotal = total; }
    QString range() const { return mRange; }
    void setRange(const QString &range) { mRange = range; }
    // The fetched content as the reply's text (base64 for binary data).
    QString data() const { return mData; }
    void setData(const QString &data) { mData = data; }
    QString longId() const { return mLongId; }
    void setLongId(const QString &longId) { mLongId = longId; }
    QString version() const { return mVersion; }
    void setVersion(const QString &version) { mVersion = version; }
    QString contentType() const { return mContentType; }
    void setContentType(const QString &contentType) { mContentType = contentType; }
    QString fileReference() const { return mFileReference; }
    void setFileReference(const QString &fileReference) { mFileReference = fileReference; }

    // A Body and a BodyPart that came outside Properties.
    EasBodyContainer body() const { return mBody; }
    void setBodyType(EasBodyContainer::BodyType type) { mBody.setType(type); }
    void setBodyData(const QString &data) { mBody.setData(data); }
    void setBodyPreview(const QString &preview) { mBody.setPreview(preview); }
    void setBodyDataSize(int size) { mBody.setEstimatedDataSize(size); }
    void setBodyTruncated(bool truncated) { mBody.setTruncated(truncated); }
    void setBodyPart(int part) { mBody.setPart(part); }
    EasBodyPartContainer bodyPart() const { return mBodyPart; }
    void setBodyPartType(EasBodyContainer::BodyType type) { mBodyPart.setType(type); }
    void setBodyPartData(const QString &data) { mBodyPart.setData(data); }
    void setBodyPartPreview(const QString &preview) { mBodyPart.setPreview(preview); }
    void setBodyPartDataSize(int size) { mBodyPart.setEstimatedDataSize(size); }
    void setBodyPartTruncated(bool truncated) { mBodyPart.setTruncated(truncated); }
    void setBodyPartStatus(EasBodyPartContainer::BodyPartStatus status) { mBodyPart.setStatus(status); }

    // The mail read from the Properties of an Email fetch. Setting it gives
    // the mail this result's LongId and ServerId as they are at that moment.
    const EasEmailItem &emailItem() const { return mEmailItem; }
    void setEmailItem(const EasEmailItem &item);

    // Attachment elements that came outside Properties, in reply order.
    const QList<EasAttachmentContainer> &attachments() const { return mAttachments; }
    void appendAttachment(const EasAttachmentContainer &attachment) { mAttachments.append(attachment); }

    void clear();

private:
    int mStatus = 0;
    int mClass = NoClass;
    QString mLinkId;
    QString mCollectionId;
    QString mServerId;
    int mPart = 0;
    int mTotal = 0;
    QString mRange;
    QString mData;
    QString mLongId;
    QString mVersion;
    QString mContentType;
    QString mFileReference;
    EasBodyContainer mBody;
    EasBodyPartContainer mBodyPart;
    EasEmailItem mEmailItem;
    QList<EasAttachmentContainer> mAttachments;
};

#endif // ITEMOPERATIONSFETCHITEM_H
