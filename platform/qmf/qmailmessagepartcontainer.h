#ifndef QMAILMESSAGEPARTCONTAINER_H
#define QMAILMESSAGEPARTCONTAINER_H

#include "qmailmessagebody.h"
#include "qmailmessageheaderfield.h"
#include "qmailmessageid.h"

#include <QList>
#include <QString>

#include <vector>

class QMailMessagePart;

// What a message and each of its parts have in common: header fields, and
// either a body or (multipart) a list of parts.
class QMailMessagePartContainer
{
public:
    enum MultipartType {
        MultipartNone = 0, MultipartSigned = 1, MultipartEncrypted = 2, MultipartMixed = 3,
        MultipartAlternative = 4, MultipartDigest = 5, MultipartParallel = 6, MultipartRelated = 7,
        MultipartFormData = 8, MultipartReport = 9
    };

    // Where a part sits in its message: the message id and the part numbers
    // from the top, "3-1.2" as text (toString(false) leaves the id out).
    class Location
    {
    public:
        Location() = default;
        explicit Location(const QString &text);

        bool isValid(bool extended = true) const;
        QMailMessageId containingMessageId() const { return mMessageId; }
        void setContainingMessageId(const QMailMessageId &id) { mMessageId = id; }
        QList<uint> indices() const { return mIndices; }
        QString toString(bool extended) const;

        bool operator==(const Location &other) const
        { return mMessageId == other.mMessageId && mIndices == other.mIndices; }

    private:
        friend class QMailMessagePartContainer;
        QMailMessageId mMessageId;
        QList<uint> mIndices;
    };

    QMailMessagePartContainer();
    QMailMessagePartContainer(const QMailMessagePartContainer &other);
    QMailMessagePartContainer &operator=(const QMailMessagePartContainer &other);
    virtual ~QMailMessagePartContainer();

    // Header fields other than the content fields below keep their order.
    QMailMessageHeaderField headerField(const QString &name) const;
    QString headerFieldText(const QString &name) const;
    QList<QMailMessageHeaderField> headerFields() const;
    void setHeaderField(const QString &name, const QString &value);
    void setHeaderField(const QMailMessageHeaderField &field);
    void appendHeaderField(const QString &name, const QString &value);
    void removeHeaderField(const QString &name);

    QMailMessageContentType contentType() const;
    QMailMessageBody::TransferEncoding transferEncoding() const;

    MultipartType multipartType() const { return mMultipartType; }
    void setMultipartType(MultipartType type,
                          const QList<QMailMessageHeaderField::ParameterType> &parameters = {});
    QByteArray boundary() const;
    void setBoundary(const QByteArray &boundary);

    uint partCount() const;
    const QMailMessagePart &partAt(uint index) const;
    QMailMessagePart &partAt(uint index);
    void appendPart(const QMailMessagePart &part);
    void prependPart(const QMailMessagePart &part);
    void removePartAt(uint index);
    void clearParts();
    bool contains(const Location &location) const;
    const QMailMessagePart &partAt(const Location &location) const;
    QMailMessagePart &partAt(const Location &location);

    // The body's content type and transfer encoding become this container's.
    void setBody(const QMailMessageBody &body, QMailMessageBody::EncodingFormat encodingStatus = QMailMessageBody::None);
    QMailMessageBody body() const { return mBody; }
    // A body with content; an empty placeholder body counts as none.
    bool hasBody() const { return !mBody.isEmpty(); }
    // Every leaf part below has its body (a reference counts as available).
    bool contentAvailable() const;

    // The first text/plain (text/html) leaf, depth first, that is not an
    // attachment; this container itself when it is one; else null.
    const QMailMessagePartContainer *findPlainTextContainer() const;
    QMailMessagePartContainer *findPlainTextContainer();
    const QMailMessagePartContainer *findHtmlContainer() const;
    QMailMessagePartContainer *findHtmlContainer();
    // Sets the text body: this container's when it is not multipart, else
    // the text leaf's that findPlainTextContainer (or, for an HTML body,
    // findHtmlContainer) gives, else a new first part.
    void setPlainTextBody(const QMailMessageBody &body);
    void setHtmlBody(const QMailMessageBody &body);

    // Leaf parts with an attachment disposition, or inline with a file
    // name or a type other than text, depth first.
    QList<Location> findAttachmentLocations() const;
    QList<Location> findInlineImageLocations() const;
    bool hasAttachments() const { return !findAttachmentLocations().isEmpty(); }

    // Replace the message's inline images (kept beside the text in a
    // multipart/related part) and its attachments (after the content in
    // multipart/mixed). Calling them again replaces the earlier ones; an
    // empty list removes them.
    void setInlineImages(const QList<QMailMessagePart> &images);
    void setAttachments(const QList<QMailMessagePart> &attachments);

protected:
    void setLocation(const Location &location);
    Location containerLocation() const { return mLocation; }
    // Gives every part below its location in a message with this id.
    void renumberParts();

private:
    friend class QMailMessageCodec;
    friend class QMailStorePrivate;

    QList<QMailMessageHeaderField> mHeaders;
    MultipartType mMultipartType = MultipartNone;
    QMailMessageBody mBody;
    std::vector<QMailMessagePart> mParts;
    Location mLocation;
};

#endif // QMAILMESSAGEPARTCONTAINER_H
