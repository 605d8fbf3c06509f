/*
 * Holds the values of one attachment as plain data: setters store what they are given, without
 * checks or side effects. Objects can be copied freely and compared by value.
 */
#ifndef EASATTACHMENTCONTAINER_H
#define EASATTACHMENTCONTAINER_H

#include <QString>

// One AirSyncBase Attachment of a mail, with the voice-mail values of Email2.
class EasAttachmentContainer
{
public:
    // The AirSyncBase Method numbers; 0 when none was given.
    enum Method : int {
        // Lies outside the numbers that stand for a real method, so a missing Method can be told
        // from a normal attachment.
        MethodUnset = 0,
        NormalAttachment = 1,
        EmbeddedMessage = 5,
        OleAttachment = 6,
    };

    QString displayName() const { return mDisplayName; }
    void setDisplayName(const QString &name) { mDisplayName = name; }
    // The server's handle for fetching the attachment.
    QString fileReference() const { return mFileReference; }
    void setFileReference(const QString &reference) { mFileReference = reference; }
    QString contentId() const { return mContentId; }
    void setContentId(const QString &contentId) { mContentId = contentId; }
    QString contentLocation() const { return mContentLocation; }
    void setContentLocation(const QString &location) { mContentLocation = location; }
    Method method() const { return mMethod; }
    // Takes the enumeration, so a caller that has read a number must convert it first.
    void setMethod(Method method) { mMethod = method; }
    int estimatedDataSize() const { return mEstimatedDataSize; }
    void setEstimatedDataSize(int size) { mEstimatedDataSize = size; }
    int attachmentDuration() const { return mAttachmentDuration; }
    void setAttachmentDuration(int duration) { mAttachmentDuration = duration; }
    int attachmentOrder() const { return mAttachmentOrder; }
    void setAttachmentOrder(int order) { mAttachmentOrder = order; }
    bool isInline() const { return mIsInline; }
    void setIsInline(bool isInline) { mIsInline = isInline; }

    void clear();

    bool operator==(const EasAttachmentContainer &other) const;

private:
    QString mDisplayName;
    QString mFileReference;
    QString mContentId;
    QString mContentLocation;
    // These initial values are also what clear() goes back to.
    Method mMethod = MethodUnset;
    // 0 stands for "not given" as well, so a missing size and a size of 0 look the same. The
    // duration and the order below behave alike.
    int mEstimatedDataSize = 0;
    int mAttachmentDuration = 0;
    int mAttachmentOrder = 0;
    bool mIsInline = false;
};

#endif // EASATTACHMENTCONTAINER_H
