/*
 * Holds a mail message as a tree: a header list beside either a body or a list of child parts,
 * each child a container itself. The Content-Type field is where type and boundary are kept, so
 * setBody and setMultipartType rewrite the header as they change mBody and mMultipartType.
 * appendPart, prependPart and removePartAt end in renumberParts, which keeps the locations
 * returned by the find methods in step with the tree. setInlineImages and setAttachments reshape
 * the tree in place: they strip earlier parts, wrap the content in a new multipart where needed
 * and append the new parts.
 */
#include "qmailmessagepartcontainer.h"

#include "qmailmessagepart.h"

#include <KCodecs>
#include <KMime/Util>

namespace {

const QByteArray ContentTypeName = QByteArrayLiteral("Content-Type");
const QByteArray TransferEncodingName = QByteArrayLiteral("Content-Transfer-Encoding");
const QByteArray DispositionName = QByteArrayLiteral("Content-Disposition");

// Indexed by MultipartType, so the order must follow the enum: MultipartMixed is 3 and gives
// "mixed". setMultipartType returns before it reads the empty entry of MultipartNone.
const char *const MultipartSubtypes[] = {
    "", "signed", "encrypted", "mixed", "alternative", "digest", "parallel", "related", "form-data", "report"
};

bool sameName(const QByteArray &a, const QString &b)
{
    return QString::fromLatin1(a).compare(b, Qt::CaseInsensitive) == 0;
}

// An empty result means there is no field to write, and setBody then removes
// Content-Transfer-Encoding. transferEncoding compares these names with lower-cased header text,
// so they must stay in lower case.
QByteArray transferEncodingName(QMailMessageBody::TransferEncoding encoding)
{
    switch (encoding) {
    case QMailMessageBody::SevenBit: return "7bit";
    case QMailMessageBody::EightBit: return "8bit";
    case QMailMessageBody::Base64: return "base64";
    case QMailMessageBody::QuotedPrintable: return "quoted-printable";
    case QMailMessageBody::Binary: return "binary";
    case QMailMessageBody::NoEncoding: break;
    }
    return QByteArray();
}

// A leaf whose content the reader sees as text, not as something attached.
bool isTextLeaf(const QMailMessagePartContainer &container, const QByteArray &subType)
{
    if (container.multipartType() != QMailMessagePartContainer::MultipartNone)
        return false;
    // Built from the raw field because the container may be the message itself, and this base
    // class has no accessor for the disposition.
    const QMailMessageContentDisposition disposition(container.headerField(QString::fromLatin1(DispositionName)));
    if (disposition.type() == QMailMessageContentDisposition::Attachment)
        return false;
    const QMailMessageContentType type = container.contentType();
    // A leaf without a Content-Type counts as text/plain, the MIME default, so a search for "html"
    // passes it by.
    if (type.content().isEmpty())
        return subType == "plain";
    return type.type() == "text" && type.subType() == subType;
}

// A multipart is never an attachment; for a leaf, an attachment disposition settles it. After that
// a file name or a Content-Type name is enough, even for text. A nameless leaf counts only when it
// has a Content-Type other than text.
bool isAttachment(const QMailMessagePart &part)
{
    if (part.multipartType() != QMailMessagePartContainer::MultipartNone)
        return false;
    const QMailMessageContentDisposition disposition = part.contentDisposition();
    if (disposition.type() == QMailMessageContentDisposition::Attachment)
        return true;
    const QMailMessageContentType type = part.contentType();
    if (!disposition.filename().isEmpty() || !type.name().isEmpty())
        return true;
    return !type.content().isEmpty() && type.type() != "text";
}

// Tests the disposition, not for an image type: an application/pdf leaf that is marked inline, or
// has no disposition, passes as well.
bool isInlineImage(const QMailMessagePart &part)
{
    return isAttachment(part) && part.contentDisposition().type() != QMailMessageContentDisposition::Attachment;
}

// Searches depth first, the container before its parts, and serves const and non-const callers
// alike. The recursion names Container explicitly so that a pointer to a child part is taken as a
// pointer to its base class.
template<class Container>
Container *findText(Container *container, const QByteArray &subType)
{
    if (isTextLeaf(*container, subType))
        return container;
    for (uint i = 0; i < container->partCount(); ++i) {
        if (Container *found = findText<Container>(&container->partAt(i), subType))
            return found;
    }
    return nullptr;
}

} // namespace

// Reads "3-1.2" as message id 3 and indices 1 and 2; without a dash the id stays unset. Part
// numbers start at 1, so a 0 or a non-number clears the whole path, which makes isValid false,
// rather than leaving a shorter path to some other part. Empty pieces are skipped: "1..2" reads
// like "1.2".
QMailMessagePartContainer::Location::Location(const QString &text)
{
    QString path = text;
    const int dash = path.indexOf(QLatin1Char('-'));
    if (dash >= 0) {
        mMessageId = QMailMessageId(path.left(dash).toULongLong());
        path = path.mid(dash + 1);
    }
    for (const QString &number : path.split(QLatin1Char('.'), Qt::SkipEmptyParts)) {
        bool ok = false;
        const uint index = number.toUInt(&ok);
        if (!ok || index == 0) {
            mIndices.clear();
            return;
        }
        mIndices.append(index);
    }
}

// The extended form also needs a valid message id; pass false for a path used within one message.
bool QMailMessagePartContainer::Location::isValid(bool extended) const
{
    return !mIndices.isEmpty() && (!extended || mMessageId.isValid());
}

QString QMailMessagePartContainer::Location::toString(bool extended) const
{
    QStringList numbers;
    for (uint index : mIndices)
        numbers.append(QString::number(index));
    const QString path = numbers.join(QLatin1Char('.'));
    return extended ? QString::number(mMessageId.toULongLong()) + QLatin1Char('-') + path : path;
}

// These are defaulted here and not in the header because copying or destroying mParts needs the
// complete QMailMessagePart, which the header only declares. A copy takes the whole tree below
// with it.
QMailMessagePartContainer::QMailMessagePartContainer() = default;
QMailMessagePartContainer::QMailMessagePartContainer(const QMailMessagePartContainer &other) = default;
QMailMessagePartContainer &QMailMessagePartContainer::operator=(const QMailMessagePartContainer &other) = default;
QMailMessagePartContainer::~QMailMessagePartContainer() = default;

// Gives the first field of the name, ignoring case, or a null field when there is none, so callers
// can tell a missing field with isNull.
QMailMessageHeaderField QMailMessagePartContainer::headerField(const QString &name) const
{
    for (const QMailMessageHeaderField &field : mHeaders) {
        if (sameName(field.id(), name))
            return field;
    }
    return QMailMessageHeaderField();
}

QString QMailMessagePartContainer::headerFieldText(const QString &name) const
{
    const QMailMessageHeaderField field = headerField(name);
    if (field.isNull())
        return QString();
    return KCodecs::decodeRFC2047String(QString::fromUtf8(field.toString(false)));
}

QList<QMailMessageHeaderField> QMailMessagePartContainer::headerFields() const
{
    return mHeaders;
}

// Text outside ASCII is stored as RFC 2047 encoded words in UTF-8, which headerFieldText decodes
// again. The field overload then does the replacing.
void QMailMessagePartContainer::setHeaderField(const QString &name, const QString &value)
{
    const QByteArray text = value.contains(QLatin1Char('\n')) || !KMime::isUsAscii(value) ? KCodecs::encodeRFC2047String(value, "UTF-8") : value.toLatin1();
    setHeaderField(QMailMessageHeaderField(name.toLatin1(), text));
}

// Replaces the first field of the name where it stands, so the header order is kept, and appends
// when there is none. Later duplicates are removed from the end backwards, so the indices still to
// be checked do not shift. A null field changes nothing, which putContent relies on for a part
// without a Content-Type.
void QMailMessagePartContainer::setHeaderField(const QMailMessageHeaderField &field)
{
    if (field.isNull())
        return;
    for (int i = 0; i < mHeaders.size(); ++i) {
        if (mHeaders.at(i).id().compare(field.id(), Qt::CaseInsensitive) == 0) {
            mHeaders[i] = field;
            // A set field is the only one of its name.
            for (int j = mHeaders.size() - 1; j > i; --j) {
                if (mHeaders.at(j).id().compare(field.id(), Qt::CaseInsensitive) == 0)
                    mHeaders.removeAt(j);
            }
            return;
        }
    }
    mHeaders.append(field);
}

// Adds the field at the end without looking for others of its name, so a name can occur more than
// once; headerField goes on giving the first.
void QMailMessagePartContainer::appendHeaderField(const QString &name, const QString &value)
{
    const QByteArray text = KMime::isUsAscii(value) ? value.toLatin1() : KCodecs::encodeRFC2047String(value, "UTF-8");
    mHeaders.append(QMailMessageHeaderField(name.toLatin1(), text));
}

// Removes every field of the name, from the end backwards so that a removal does not shift the
// fields still to be checked.
void QMailMessagePartContainer::removeHeaderField(const QString &name)
{
    for (int i = mHeaders.size() - 1; i >= 0; --i) {
        if (sameName(mHeaders.at(i).id(), name))
            mHeaders.removeAt(i);
    }
}

QMailMessageContentType QMailMessagePartContainer::contentType() const
{
    return QMailMessageContentType(headerField(QString::fromLatin1(ContentTypeName)));
}

// Finds the encoding by comparing the trimmed, lower-cased field with each known name: " Base64"
// gives Base64. A missing or unknown value gives NoEncoding. The loop needs the named encodings to
// lie between SevenBit and Binary in the enum.
QMailMessageBody::TransferEncoding QMailMessagePartContainer::transferEncoding() const
{
    const QByteArray name = headerField(QString::fromLatin1(TransferEncodingName)).content().trimmed().toLower();
    for (int encoding = QMailMessageBody::SevenBit; encoding <= QMailMessageBody::Binary; ++encoding) {
        if (transferEncodingName(QMailMessageBody::TransferEncoding(encoding)) == name)
            return QMailMessageBody::TransferEncoding(encoding);
    }
    return QMailMessageBody::NoEncoding;
}

void QMailMessagePartContainer::setMultipartType(MultipartType type,
                                                 const QList<QMailMessageHeaderField::ParameterType> &parameters)
{
    mMultipartType = type;
    // For MultipartNone only the stored type changes; header, body and parts stay, so stripParts
    // removes the Content-Type itself.
    if (type == MultipartNone)
        return;
    // Read before the new field replaces the old one. An existing boundary is kept unless the
    // parameters bring their own, so changing the type does not lose it.
    const QByteArray boundary = contentType().boundary();
    QMailMessageContentType contentType(QMailMessageHeaderField(ContentTypeName, QByteArray("multipart/") + MultipartSubtypes[type], parameters));
    if (!boundary.isEmpty() && contentType.boundary().isEmpty())
        contentType.setBoundary(boundary);
    setHeaderField(contentType);
    // The content now lies in the parts, so the encoding and body of the former leaf must go.
    // Parts already present are kept.
    removeHeaderField(QString::fromLatin1(TransferEncodingName));
    mBody = QMailMessageBody();
}

QByteArray QMailMessagePartContainer::boundary() const
{
    return contentType().boundary();
}

// contentType returns a copy, so the changed field has to be written back to the header.
void QMailMessagePartContainer::setBoundary(const QByteArray &boundary)
{
    QMailMessageContentType type = contentType();
    type.setBoundary(boundary);
    setHeaderField(type);
}

uint QMailMessagePartContainer::partCount() const
{
    return uint(mParts.size());
}

// The index counts from 0, unlike the numbers in a Location, and at() throws std::out_of_range
// past the end.
const QMailMessagePart &QMailMessagePartContainer::partAt(uint index) const
{
    return mParts.at(index);
}

QMailMessagePart &QMailMessagePartContainer::partAt(uint index)
{
    return mParts.at(index);
}

// Growing the vector can move its parts, so references from an earlier partAt must not be used
// afterwards.
void QMailMessagePartContainer::appendPart(const QMailMessagePart &part)
{
    mParts.push_back(part);
    renumberParts();
}

// Each part already here moves up by one: the location "1" becomes "2", and locations handed out
// before now point at other parts.
void QMailMessagePartContainer::prependPart(const QMailMessagePart &part)
{
    mParts.insert(mParts.begin(), part);
    renumberParts();
}

void QMailMessagePartContainer::removePartAt(uint index)
{
    if (index >= mParts.size())
        return;
    mParts.erase(mParts.begin() + index);
    renumberParts();
}

// Leaves the multipart type and the Content-Type field as they are; callers that want a leaf must
// reset those as well.
void QMailMessagePartContainer::clearParts()
{
    mParts.clear();
}

// Walks down one level per index: "2.1" checks the second part here, then the first part inside
// it. The message id is not compared, and an empty path names no part, so it gives false.
bool QMailMessagePartContainer::contains(const Location &location) const
{
    const QMailMessagePartContainer *container = this;
    for (uint index : location.mIndices) {
        if (index == 0 || index > container->partCount())
            return false;
        container = &container->partAt(index - 1);
    }
    return !location.mIndices.isEmpty();
}

// Shares the walk of the non-const overload, which changes nothing; the result is const again for
// the caller.
const QMailMessagePart &QMailMessagePartContainer::partAt(const Location &location) const
{
    return const_cast<QMailMessagePartContainer *>(this)->partAt(location);
}

QMailMessagePart &QMailMessagePartContainer::partAt(const Location &location)
{
    // Callers must make sure of contains first: Q_ASSERT checks it only in debug builds, and an
    // empty path would leave part null.
    Q_ASSERT(contains(location));
    QMailMessagePart *part = nullptr;
    QMailMessagePartContainer *container = this;
    for (uint index : location.mIndices) {
        part = &container->partAt(index - 1);
        container = part;
    }
    return *part;
}

// Turns the container into a leaf: the parts go, and Content-Type and Content-Transfer-Encoding
// are taken from the body so that the header describes what is stored. Other header fields stay.
void QMailMessagePartContainer::setBody(const QMailMessageBody &body, QMailMessageBody::EncodingFormat encodingStatus)
{
    Q_UNUSED(encodingStatus)
    mBody = body;
    mMultipartType = MultipartNone;
    mParts.clear();
    QMailMessageContentType type = body.contentType();
    type.setId(ContentTypeName);
    setHeaderField(type);
    const QByteArray encoding = transferEncodingName(body.transferEncoding());
    if (encoding.isEmpty())
        removeHeaderField(QString::fromLatin1(TransferEncodingName));
    else
        setHeaderField(QMailMessageHeaderField(TransferEncodingName, encoding));
}

// A leaf needs a body with content, so an empty one counts as not available. A multipart asks its
// parts recursively, skips references and gives true when it has no parts.
bool QMailMessagePartContainer::contentAvailable() const
{
    if (mMultipartType == MultipartNone)
        return hasBody();
    for (const QMailMessagePart &part : mParts) {
        if (part.referenceType() == QMailMessagePart::None && !part.contentAvailable())
            return false;
    }
    return true;
}

const QMailMessagePartContainer *QMailMessagePartContainer::findPlainTextContainer() const
{
    return findText<const QMailMessagePartContainer>(this, "plain");
}

QMailMessagePartContainer *QMailMessagePartContainer::findPlainTextContainer()
{
    return findText<QMailMessagePartContainer>(this, "plain");
}

const QMailMessagePartContainer *QMailMessagePartContainer::findHtmlContainer() const
{
    return findText<const QMailMessagePartContainer>(this, "html");
}

QMailMessagePartContainer *QMailMessagePartContainer::findHtmlContainer()
{
    return findText<QMailMessagePartContainer>(this, "html");
}

// The body's own subtype picks the leaf to replace, so an HTML body leaves a text/plain
// alternative alone. When a multipart has no such leaf, the body becomes its first part, ahead of
// any attachments.
void QMailMessagePartContainer::setPlainTextBody(const QMailMessageBody &body)
{
    if (mMultipartType == MultipartNone) {
        setBody(body);
        return;
    }
    QMailMessagePartContainer *target = body.contentType().subType() == "html" ? findHtmlContainer()
                                                                               : findPlainTextContainer();
    if (target) {
        target->setBody(body);
        return;
    }
    QMailMessagePart part;
    part.setBody(body);
    prependPart(part);
}

// Needs a body whose subtype is "html"; any other body replaces the plain text leaf, as the choice
// is made from the body and not from the method called.
void QMailMessagePartContainer::setHtmlBody(const QMailMessageBody &body)
{
    setPlainTextBody(body);
}

namespace {

// Collects locations depth first and does not look inside a part that passes. The locations are
// those last set by renumberParts.
void collect(const QMailMessagePartContainer &container, bool (*test)(const QMailMessagePart &),
             QList<QMailMessagePartContainer::Location> *result)
{
    for (uint i = 0; i < container.partCount(); ++i) {
        const QMailMessagePart &part = container.partAt(i);
        if (test(part))
            result->append(part.location());
        else
            collect(part, test, result);
    }
}

} // namespace

QList<QMailMessagePartContainer::Location> QMailMessagePartContainer::findAttachmentLocations() const
{
    QList<Location> result;
    collect(*this, isAttachment, &result);
    return result;
}

QList<QMailMessagePartContainer::Location> QMailMessagePartContainer::findInlineImageLocations() const
{
    QList<Location> result;
    collect(*this, isInlineImage, &result);
    return result;
}

namespace {

// Moves the content (content fields, body or parts) of a container into a
// new part.
QMailMessagePart takeContent(QMailMessagePartContainer &container)
{
    QMailMessagePart part;
    if (container.multipartType() != QMailMessagePartContainer::MultipartNone) {
        // The parameters carry the boundary along, so the moved multipart keeps the one it had.
        part.setMultipartType(container.multipartType(), container.contentType().parameters());
        for (uint i = 0; i < container.partCount(); ++i)
            part.appendPart(container.partAt(i));
    } else {
        part.setBody(container.body());
        // setBody wrote the body's own type into the new part; the container's field, which may
        // have been set separately, takes its place.
        const QMailMessageHeaderField type = container.headerField(QString::fromLatin1(ContentTypeName));
        if (!type.isNull())
            part.setHeaderField(type);
    }
    container.clearParts();
    // setBody resets the multipart type but also writes content fields, so these are removed after
    // it. If the old Content-Type stayed, setMultipartType would give its boundary to the wrapping
    // multipart too, and the two levels could not be told apart.
    container.setBody(QMailMessageBody());
    container.removeHeaderField(QString::fromLatin1(ContentTypeName));
    container.removeHeaderField(QString::fromLatin1(TransferEncodingName));
    return part;
}

// A Content-Type alone counts as content, so a typed but empty leaf is still wrapped and not
// dropped.
bool hasContent(const QMailMessagePartContainer &container)
{
    return container.multipartType() != QMailMessagePartContainer::MultipartNone
        || container.hasBody() || !container.contentType().content().isEmpty();
}

// The reverse of takeContent: only type, body and parts are taken over, while the container's
// other header fields, such as the subject of a message, stay. The part must not lie inside the
// container, whose parts are cleared on the way.
void putContent(QMailMessagePartContainer &container, const QMailMessagePart &part)
{
    if (part.multipartType() != QMailMessagePartContainer::MultipartNone) {
        container.setMultipartType(part.multipartType(), part.contentType().parameters());
        container.clearParts();
        for (uint i = 0; i < part.partCount(); ++i)
            container.appendPart(part.partAt(i));
    } else {
        container.setBody(part.body());
        container.setHeaderField(part.headerField(QString::fromLatin1(ContentTypeName)));
    }
}

// Drops the parts that pass test; a container left with one part takes its
// content.
void stripParts(QMailMessagePartContainer &container, bool (*test)(const QMailMessagePart &), uint from)
{
    // Goes backwards so that removals do not shift the parts still to be tested, and uses int
    // because an unsigned index could not fall below 0 to end the loop.
    for (int i = int(container.partCount()) - 1; i >= int(from); --i) {
        if (test(container.partAt(uint(i))))
            container.removePartAt(uint(i));
    }
    if (container.partCount() == 1) {
        // A copy and not a reference, because putContent destroys the container's parts before it
        // has finished reading this one.
        const QMailMessagePart only = container.partAt(0);
        putContent(container, only);
    } else if (container.partCount() == 0) {
        // With nothing left the container becomes an untyped leaf, for which hasContent is false,
        // so setAttachments adds no empty first part.
        container.clearParts();
        container.setMultipartType(QMailMessagePartContainer::MultipartNone);
        container.removeHeaderField(QString::fromLatin1(ContentTypeName));
    }
}

// Comes down to a leaf with an attachment disposition, as isInlineImage covers the other
// attachments.
bool isAttachedPart(const QMailMessagePart &part)
{
    return isAttachment(part) && !isInlineImage(part);
}

} // namespace

// Works on the multipart/related that holds the text, either this container or the first part of a
// multipart/mixed. For a mixed [text, file] and one image the result is [related [text, image],
// file].
void QMailMessagePartContainer::setInlineImages(const QList<QMailMessagePart> &images)
{
    QMailMessagePartContainer *related = nullptr;
    if (mMultipartType == MultipartRelated)
        related = this;
    else if (mMultipartType == MultipartMixed && partCount() > 0 && partAt(0).multipartType() == MultipartRelated)
        related = &partAt(0);
    // Starts at 1 to spare the first part, where the content of a related multipart stands. If
    // only that part is left, it takes the multipart's place, so the types are read afresh below.
    if (related)
        stripParts(*related, isInlineImage, 1);
    if (images.isEmpty())
        return;

    QMailMessagePartContainer *target = this;
    if (mMultipartType == MultipartMixed) {
        // The content is the first part unless there are only attachments.
        if (partCount() > 0 && !isAttachedPart(partAt(0))) {
            target = &partAt(0);
        } else {
            // With no content to sit beside, the images get a related part of their own in front.
            // They are numbered "1", "2" in the holder, and prependPart renumbers them to "1.1",
            // "1.2".
            QMailMessagePart holder;
            holder.setMultipartType(MultipartRelated);
            for (const QMailMessagePart &image : images)
                holder.appendPart(image);
            prependPart(holder);
            return;
        }
    }
    if (target->multipartType() != MultipartRelated) {
        const bool content = hasContent(*target);
        // Taken out before the type changes, since setMultipartType drops the body. The target
        // keeps its place in the tree and its old content becomes the first part of the new
        // related multipart.
        const QMailMessagePart inner = content ? takeContent(*target) : QMailMessagePart();
        target->setMultipartType(MultipartRelated);
        if (content)
            target->appendPart(inner);
    }
    for (const QMailMessagePart &image : images)
        target->appendPart(image);
    // The target may be a child, so the whole tree is numbered again from here.
    renumberParts();
}

void QMailMessagePartContainer::setAttachments(const QList<QMailMessagePart> &attachments)
{
    // When one part is left, stripParts puts its content in place of the mixed multipart, so
    // [text, file] becomes a plain text leaf. That is why the type is tested again below.
    if (mMultipartType == MultipartMixed)
        stripParts(*this, isAttachedPart, 0);
    if (attachments.isEmpty())
        return;
    // Wraps the present content as the first part, so the attachments follow it. The check comes
    // before takeContent, which would otherwise yield an empty part for a message with no content.
    if (mMultipartType != MultipartMixed) {
        const bool content = hasContent(*this);
        const QMailMessagePart inner = content ? takeContent(*this) : QMailMessagePart();
        setMultipartType(MultipartMixed);
        if (content)
            appendPart(inner);
    }
    for (const QMailMessagePart &attachment : attachments)
        appendPart(attachment);
}

// Calls renumberParts, which calls setLocation on each part, so a new location or message id
// reaches the whole subtree.
void QMailMessagePartContainer::setLocation(const Location &location)
{
    mLocation = location;
    renumberParts();
}

void QMailMessagePartContainer::renumberParts()
{
    for (uint i = 0; i < mParts.size(); ++i) {
        // Each part's path is this container's path plus its 1-based position: below "3-2" the
        // first part gets "3-2.1".
        Location location = mLocation;
        location.mIndices.append(i + 1);
        mParts[i].setLocation(location);
    }
}
