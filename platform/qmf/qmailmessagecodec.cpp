#include "qmailmessagecodec.h"

#include "qmailstore.h"

#include <KMime/Message>
#include <KMime/Util>

namespace {

const char *const MultipartSubtypes[] = {
    "", "signed", "encrypted", "mixed", "alternative", "digest", "parallel", "related", "form-data", "report"
};

// The headers a message keeps in its metadata, and those the content
// fields make; neither is copied from or to the header list.
bool isStandard(const QByteArray &name)
{
    static const QList<QByteArray> names = {"from", "to", "cc", "bcc", "reply-to", "subject", "date", "mime-version"};
    return names.contains(name.toLower());
}

bool isContentField(const QByteArray &name)
{
    const QByteArray lower = name.toLower();
    return lower == "content-type" || lower == "content-transfer-encoding";
}

QMailAddress addressOf(const KMime::Types::Mailbox &mailbox)
{
    return QMailAddress(mailbox.name(), QString::fromUtf8(mailbox.address()));
}

template<class Header>
QList<QMailAddress> addressesOf(const Header *header)
{
    QList<QMailAddress> result;
    if (header) {
        for (const KMime::Types::Mailbox &mailbox : header->mailboxes())
            result.append(addressOf(mailbox));
    }
    return result;
}

// A header value keeps to its own field: a line break in it would begin
// another header. Each CR, LF or CRLF, and any other control but a tab,
// becomes one space; the header's encoder folds the line where it is long.
QString oneLine(const QString &value)
{
    QString line = value;
    line.replace(QLatin1String("\r\n"), QLatin1String(" "));
    for (QChar &c : line) {
        if (c.unicode() < 0x20 && c != QLatin1Char('\t'))
            c = QLatin1Char(' ');
    }
    return line;
}

QByteArray oneLine(const QByteArray &value)
{
    QByteArray line = value;
    line.replace("\r\n", " ");
    for (char &c : line) {
        if (uchar(c) < 0x20 && c != '\t')
            c = ' ';
    }
    return line;
}

// The field's value as it goes into the head, its content and each
// parameter made one line before they are encoded.
QByteArray fieldText(const QMailMessageHeaderField &field)
{
    QList<QMailMessageHeaderField::ParameterType> parameters;
    for (const QMailMessageHeaderField::ParameterType &parameter : field.parameters())
        parameters.append({oneLine(parameter.first), oneLine(parameter.second)});
    return oneLine(QMailMessageHeaderField(field.id(), oneLine(field.content()), parameters).toString(false));
}

KMime::Types::Mailbox mailboxOf(const QMailAddress &address)
{
    KMime::Types::Mailbox mailbox;
    mailbox.setName(oneLine(address.name()));
    mailbox.setAddress(oneLine(address.address()).toUtf8());
    return mailbox;
}

QMailMessageBody::TransferEncoding encodingOf(KMime::Headers::contentEncoding encoding)
{
    switch (encoding) {
    case KMime::Headers::CE7Bit: return QMailMessageBody::SevenBit;
    case KMime::Headers::CE8Bit: return QMailMessageBody::EightBit;
    case KMime::Headers::CEquPr: return QMailMessageBody::QuotedPrintable;
    case KMime::Headers::CEbase64: return QMailMessageBody::Base64;
    case KMime::Headers::CEbinary: return QMailMessageBody::Binary;
    default: return QMailMessageBody::NoEncoding;
    }
}

QMailMessagePartContainer::MultipartType multipartOf(const QByteArray &subType)
{
    for (int type = QMailMessagePartContainer::MultipartSigned; type <= QMailMessagePartContainer::MultipartReport; ++type) {
        if (subType == MultipartSubtypes[type])
            return QMailMessagePartContainer::MultipartType(type);
    }
    return QMailMessagePartContainer::MultipartMixed;  // an unknown multipart reads as mixed
}

} // namespace

void QMailMessageCodec::read(QMailMessagePartContainer *container, KMime::Content *content, bool topLevel)
{
    for (KMime::Headers::Base *header : content->headers()) {
        const QByteArray name = header->type();
        if ((topLevel && isStandard(name)) || name.toLower() == "content-transfer-encoding")
            continue;
        container->mHeaders.append(QMailMessageHeaderField(name, header->as7BitString(false)));
    }
    const KMime::Headers::ContentType *type = content->contentType(false);
    if (type && type->isMultipart()) {
        container->mMultipartType = multipartOf(type->subType().toLower());
        for (KMime::Content *child : content->contents()) {
            QMailMessagePart part;
            read(&part, child, false);
            container->mParts.push_back(part);
        }
        container->renumberParts();
        return;
    }
    const KMime::Headers::ContentTransferEncoding *encoding = content->contentTransferEncoding(false);
    const QMailMessageBody::TransferEncoding transfer = encoding ? encodingOf(encoding->encoding())
                                                                 : QMailMessageBody::NoEncoding;
    if (encoding)
        container->mHeaders.append(QMailMessageHeaderField("Content-Transfer-Encoding", encoding->as7BitString(false)));
    // KMime reads a body that starts with an empty line with one line break
    // more than it has.
    if (!content->head().isEmpty() && content->body().startsWith('\n'))
        content->setBody(content->body().mid(1));
    // KMime's decoding drops a quoted-printable body's final line break.
    container->mBody = transfer == QMailMessageBody::QuotedPrintable
        ? QMailMessageBody::fromData(content->body(), container->contentType(), transfer,
                                     QMailMessageBody::AlreadyEncoded)
        : QMailMessageBody::fromData(content->decodedContent(), container->contentType(), transfer);
}

QMailMessage QMailMessageCodec::parse(const QByteArray &text)
{
    KMime::Message::Ptr mime(new KMime::Message);
    mime->setContent(KMime::CRLFtoLF(text));
    mime->parse();

    QMailMessage message;
    if (const auto *from = mime->from(false); from && !from->mailboxes().isEmpty())
        message.setFrom(addressOf(from->mailboxes().first()));
    message.setTo(addressesOf(mime->to(false)));
    message.setCc(addressesOf(mime->cc(false)));
    message.setBcc(addressesOf(mime->bcc(false)));
    if (const auto *replyTo = mime->replyTo(false); replyTo && !replyTo->mailboxes().isEmpty())
        message.setReplyTo(addressOf(replyTo->mailboxes().first()));
    if (const auto *subject = mime->subject(false))
        message.setSubject(subject->asUnicodeString());
    if (const auto *date = mime->date(false); date && date->dateTime().isValid())
        message.setDate(QMailTimeStamp(date->dateTime()));
    read(&message, mime.data(), true);

    const QMailMessageContentType type = message.contentType();
    if (message.multipartType() != QMailMessagePartContainer::MultipartNone)
        message.setContent(QMailMessageMetaData::MultipartContent);
    else if (type.content().isEmpty() || (type.type() == "text" && type.subType() == "plain"))
        message.setContent(QMailMessageMetaData::PlainTextContent);
    else if (type.type() == "text" && type.subType() == "html")
        message.setContent(QMailMessageMetaData::HtmlContent);
    else
        message.setContent(QMailMessageMetaData::UnknownContent);
    message.setSize(uint(text.size()));
    message.setId(QMailMessageId());
    return message;
}

void QMailMessageCodec::write(KMime::Content *content, const QMailMessagePartContainer &container,
                              const QMailMessagePart *part, bool transmission)
{
    for (const QMailMessageHeaderField &field : container.mHeaders) {
        if (isContentField(field.id()))
            continue;
        auto *header = new KMime::Headers::Generic(field.id().constData());
        header->from7BitString(fieldText(field));
        content->appendHeader(header);
    }

    QMailMessageContentType type = container.contentType();
    if (container.multipartType() != QMailMessagePartContainer::MultipartNone) {
        if (type.boundary().isEmpty())
            type.setBoundary(KMime::multiPartBoundary());
        content->contentType()->from7BitString(fieldText(type));
        for (const QMailMessagePart &child : container.mParts) {
            auto *childContent = new KMime::Content;
            write(childContent, child, &child, transmission);
            content->addContent(childContent);
        }
        return;
    }

    QByteArray data = container.mBody.data(QMailMessageBody::Decoded);
    if (part && part->referenceType() == QMailMessagePart::MessageReference && transmission) {
        data = QMailStore::instance()->message(part->messageReference()).toRfc2822(QMailMessage::TransmissionFormat);
        if (type.content().isEmpty())
            type = QMailMessageContentType("message/rfc822");
    }
    // A body without a type but with a charset is text in that charset.
    if (type.content().isEmpty() && !type.charset().isEmpty())
        type.setContent("text/plain");
    if (!type.content().isEmpty())
        content->contentType()->from7BitString(fieldText(type));

    KMime::Headers::contentEncoding encoding = KMime::Headers::CE7Bit;
    switch (container.transferEncoding()) {
    case QMailMessageBody::Base64: encoding = KMime::Headers::CEbase64; break;
    case QMailMessageBody::QuotedPrintable: encoding = KMime::Headers::CEquPr; break;
    case QMailMessageBody::Binary: encoding = KMime::Headers::CEbinary; break;
    case QMailMessageBody::EightBit: encoding = KMime::Headers::CE8Bit; break;
    case QMailMessageBody::SevenBit:
    case QMailMessageBody::NoEncoding:
        // Text that is not 7-bit would be damaged on the way; others are
        // sent as base64 unless they are messages.
        if (!KMime::isUsAscii(QString::fromLatin1(data)) || data.contains('\0')) {
            encoding = type.type() == "text" || type.type() == "message" || type.content().isEmpty()
                ? KMime::Headers::CE8Bit : KMime::Headers::CEbase64;
        }
        break;
    }
    // Line breaks go out as the message's own, CRLF on the wire: one already
    // CRLF would otherwise gain a second CR there.
    if (encoding != KMime::Headers::CEbase64) {
        data = KMime::CRLFtoLF(data);
        // KMime writes a body's first line break as the end of the head.
        if (data.startsWith('\n'))
            data.prepend('\n');
    }
    if (encoding != KMime::Headers::CE7Bit || container.transferEncoding() == QMailMessageBody::SevenBit) {
        content->contentTransferEncoding()->setEncoding(encoding);
        content->contentTransferEncoding()->setDecoded(true);
    }
    content->setBody(data);
}

QByteArray QMailMessageCodec::write(const QMailMessage &message, QMailMessage::EncodingFormat format)
{
    KMime::Message::Ptr mime(new KMime::Message);
    const bool transmission = format == QMailMessage::TransmissionFormat;
    if (!message.from().isNull())
        mime->from()->addAddress(mailboxOf(message.from()));
    for (const QMailAddress &address : message.to())
        mime->to()->addAddress(mailboxOf(address));
    for (const QMailAddress &address : message.cc())
        mime->cc()->addAddress(mailboxOf(address));
    if (!transmission) {
        for (const QMailAddress &address : message.bcc())
            mime->bcc()->addAddress(mailboxOf(address));
    }
    if (!message.replyTo().isNull())
        mime->replyTo()->addAddress(mailboxOf(message.replyTo()));
    if (!message.subject().isNull())
        mime->subject()->fromUnicodeString(oneLine(message.subject()), "utf-8");
    if (message.date().isValid())
        mime->date()->setDateTime(message.date().dateTime());
    mime->appendHeader([] {
        auto *version = new KMime::Headers::MIMEVersion;
        version->from7BitString("1.0");
        return version;
    }());
    write(mime.data(), message, nullptr, transmission);
    mime->assemble();
    if (format == QMailMessage::HeaderOnlyFormat)
        return mime->head();
    return transmission ? KMime::LFtoCRLF(mime->encodedContent()) : mime->encodedContent();
}

QByteArray QMailMessageCodec::standardHeader(const QMailMessage &message, const QByteArray &name)
{
    const QByteArray head = write(message, QMailMessage::HeaderOnlyFormat);
    KMime::Message mime;
    mime.setHead(head);
    mime.parse();
    const KMime::Headers::Base *header = mime.headerByType(name.constData());
    return header ? header->as7BitString(false) : QByteArray();
}
