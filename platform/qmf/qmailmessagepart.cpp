/*
 * Builds message parts and gives access to their descriptive headers. The factories for data and
 * files make a body and meet in fromBody, which adds the disposition; fromMessageReference goes
 * through setReference instead and gets an empty body with a message id beside it. Disposition,
 * id, location and description have no members of their own: getters read the header field and
 * setters write or remove it, so the two cannot drift apart.
 */
#include "qmailmessagepart.h"

#include <KCodecs>

namespace {

const QString DispositionName = QStringLiteral("Content-Disposition");
const QString IdName = QStringLiteral("Content-ID");
const QString LocationName = QStringLiteral("Content-Location");
const QString DescriptionName = QStringLiteral("Content-Description");

// Parameter values are held as UTF-8 bytes, so they become text first. Encoded words are decoded
// after that, as some mailers put them in parameters: =?UTF-8?Q?a=20b.txt?= becomes "a b.txt".
QString decodedName(const QByteArray &value)
{
    return KCodecs::decodeRFC2047String(QString::fromUtf8(value));
}

} // namespace

QMailMessagePart QMailMessagePart::fromBody(const QMailMessageBody &body,
                                            const QMailMessageContentDisposition &disposition)
{
    QMailMessagePart part;
    part.setBody(body);
    part.setContentDisposition(disposition);
    return part;
}

QMailMessagePart QMailMessagePart::fromData(const QString &input, const QMailMessageContentDisposition &disposition,
                                            const QMailMessageContentType &type,
                                            QMailMessageBody::TransferEncoding encoding,
                                            QMailMessageBody::EncodingStatus status)
{
    return fromBody(QMailMessageBody::fromData(input, type, encoding, status), disposition);
}

QMailMessagePart QMailMessagePart::fromData(const QByteArray &input, const QMailMessageContentDisposition &disposition,
                                            const QMailMessageContentType &type,
                                            QMailMessageBody::TransferEncoding encoding,
                                            QMailMessageBody::EncodingStatus status)
{
    return fromBody(QMailMessageBody::fromData(input, type, encoding, status), disposition);
}

QMailMessagePart QMailMessagePart::fromFile(const QString &fileName, const QMailMessageContentDisposition &disposition,
                                            const QMailMessageContentType &type,
                                            QMailMessageBody::TransferEncoding encoding,
                                            QMailMessageBody::EncodingStatus status)
{
    return fromBody(QMailMessageBody::fromFile(fileName, type, encoding, status), disposition);
}

QMailMessagePart QMailMessagePart::fromMessageReference(const QMailMessageId &id,
                                                        const QMailMessageContentDisposition &disposition,
                                                        const QMailMessageContentType &type,
                                                        QMailMessageBody::TransferEncoding encoding)
{
    QMailMessagePart part;
    part.setReference(id, type, encoding);
    part.setContentDisposition(disposition);
    return part;
}

void QMailMessagePart::setReference(const QMailMessageId &id, const QMailMessageContentType &type,
                                    QMailMessageBody::TransferEncoding encoding)
{
    // The empty body replaces any earlier one and records only the type and encoding; the text is
    // to come from the referenced message.
    setBody(QMailMessageBody::fromData(QByteArray(), type, encoding));
    // An invalid id makes this an ordinary part with an empty body, so check referenceType before
    // using messageReference.
    mReferenceType = id.isValid() ? MessageReference : None;
    mReference = id;
}

// Built from the header field on each call. Changes to the returned object reach the part only
// through setContentDisposition.
QMailMessageContentDisposition QMailMessagePart::contentDisposition() const
{
    return QMailMessageContentDisposition(headerField(DispositionName));
}

void QMailMessagePart::setContentDisposition(const QMailMessageContentDisposition &disposition)
{
    // Both must be empty for the field to go; a disposition that has only a filename parameter is
    // still written.
    if (disposition.content().isEmpty() && disposition.parameters().isEmpty())
        removeHeaderField(DispositionName);
    else
        setHeaderField(disposition);
}

QString QMailMessagePart::contentID() const
{
    QString id = headerFieldText(IdName).trimmed();
    // The brackets belong to the header's syntax, not to the id: "<part1>" has 7 characters, and
    // the 5 from position 1 give "part1". They are removed only as a pair; an id with just one of
    // them is returned as it stands.
    if (id.startsWith(QLatin1Char('<')) && id.endsWith(QLatin1Char('>')))
        id = id.mid(1, id.size() - 2);
    return id;
}

void QMailMessagePart::setContentID(const QString &id)
{
    // Without this case an empty id would be written as "<>". Otherwise brackets are added unless
    // the id already starts with one, so "part1" and "<part1>" store the same field.
    if (id.isEmpty())
        removeHeaderField(IdName);
    else
        setHeaderField(IdName, id.startsWith(QLatin1Char('<')) ? id : QLatin1Char('<') + id + QLatin1Char('>'));
}

QString QMailMessagePart::contentLocation() const
{
    return headerFieldText(LocationName);
}

void QMailMessagePart::setContentLocation(const QString &location)
{
    if (location.isEmpty())
        removeHeaderField(LocationName);
    else
        setHeaderField(LocationName, location);
}

QString QMailMessagePart::contentDescription() const
{
    return headerFieldText(DescriptionName);
}

void QMailMessagePart::setContentDescription(const QString &description)
{
    setHeaderField(DescriptionName, description);
}

QString QMailMessagePart::displayName() const
{
    const QByteArray name = contentType().name();
    if (!name.isEmpty())
        return decodedName(name);
    // Reached only when the content type has no name, so a filename that differs from the name is
    // not shown.
    const QByteArray filename = contentDisposition().filename();
    if (!filename.isEmpty())
        return decodedName(filename);
    // Already text and without its brackets. It can be empty too, so a caller that needs a label
    // must have a fallback.
    return contentID();
}
