#include "qmailmessagecodec.h"

#include "qmailstore.h"

#include <KMime/Message>
#include <KMime/Util>

#include <QTextCodec>
#include <QUrl>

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

bool isStructured(const QByteArray &name)
{
    static const QList<QByteArray> names = {"message-id", "in-reply-to", "references", "received", "return-path"};
    return names.contains(name.toLower()) || name.toLower().startsWith("content-");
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

// C0 but a tab, DEL and C1: no reader takes them raw in a header.
bool isControl(ushort c)
{
    return (c < 0x20 && c != '\t') || (c >= 0x7f && c <= 0x9f);
}

// A header value keeps to its own field: a line break in it would begin
// another header. Each CR, LF or CRLF, and any other control but a tab,
// becomes one space; the header's encoder folds the line where it is long.
QString oneLine(const QString &value)
{
    QString line = value;
    line.replace(QLatin1String("\r\n"), QLatin1String(" "));
    for (QChar &c : line) {
        if (isControl(c.unicode()))
            c = QLatin1Char(' ');
    }
    return line;
}

// Text of UTF-8 is made one line as text: its C1 controls are two bytes,
// and the bytes of its other letters are no controls. Other bytes are
// taken one by one, as Latin-1.
QByteArray oneLine(const QByteArray &value)
{
    QTextCodec::ConverterState state;
    const QString text = QTextCodec::codecForMib(106)->toUnicode(value.constData(), value.size(), &state);
    if (state.invalidChars == 0 && state.remainingChars == 0)
        return oneLine(text).toUtf8();
    QByteArray line = value;
    line.replace("\r\n", " ");
    for (char &c : line) {
        if (isControl(uchar(c)))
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

bool isAscii(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() > 0x7f)
            return false;
    }
    return true;
}

KMime::Types::Mailbox mailboxOf(const QMailAddress &address)
{
    KMime::Types::Mailbox mailbox;
    mailbox.setName(oneLine(address.name()));
    const QString text = oneLine(address.address()).trimmed();
    if (isAscii(text)) {
        mailbox.setAddress(text.toUtf8());
        return mailbox;
    }
    // KMime reads no address of other letters: its first word is taken as
    // the address, as KMime takes the first of ASCII text, with the domain
    // in the ASCII form a server delivers to.
    const QString word = text.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty);
    const int at = word.lastIndexOf(QLatin1Char('@'));
    KMime::Types::AddrSpec spec;
    spec.localPart = at < 0 ? word : word.left(at);
    if (at >= 0) {
        const QString domain = word.mid(at + 1);
        const QByteArray ace = QUrl::toAce(domain);
        spec.domain = ace.isEmpty() ? domain : QString::fromLatin1(ace);
    }
    mailbox.setAddress(spec);
    return mailbox;
}

// KMime folds a header only between words: a word near the length a line
// may have (998, a pasted link) would make a line over it.
bool hasLongWord(const QString &value)
{
    int run = 0;
    for (const QChar c : value) {
        run = c.isSpace() ? 0 : run + 1;
        if (run > 800)
            return true;
    }
    return false;
}

// The value as encoded words of UTF-8 short enough for a line each, split
// between characters; the spaces between them fold and are not read back.
QByteArray encodedWords(const QString &value)
{
    QList<QByteArray> words;
    QByteArray chunk;
    for (int i = 0; i < value.size(); ++i) {
        const int width = value.at(i).isHighSurrogate() && i + 1 < value.size() ? 2 : 1;
        const QByteArray bytes = value.mid(i, width).toUtf8();
        i += width - 1;
        if (chunk.size() + bytes.size() > 45) {
            words.append("=?UTF-8?B?" + chunk.toBase64() + "?=");
            chunk.clear();
        }
        chunk += bytes;
    }
    if (!chunk.isEmpty() || words.isEmpty())
        words.append("=?UTF-8?B?" + chunk.toBase64() + "?=");
    return words.join(' ');
}

// A header written as given, already 7-bit; KMime folds it between words.
class EncodedHeader : public KMime::Headers::Generic
{
public:
    EncodedHeader(const char *type, const QByteArray &value)
        : KMime::Headers::Generic(type)
        , mValue(value)
    {
        Generic::from7BitString(value);
    }

    QByteArray as7BitString(bool withHeaderType = true) const override
    {
        return withHeaderType ? typeIntro() + mValue : mValue;
    }

private:
    QByteArray mValue;
};

// KMime writes an address of other letters as encoded words, which no
// server delivers: such an address goes with its domain in ASCII and its
// local part as UTF-8, as a server taking international mail reads it.
bool hasOtherLetters(const QMailAddress &address)
{
    return !isAscii(address.address());
}

// An address list's header as written here, for long names and local parts
// of other letters; null when KMime's own writing serves.
QByteArray addressListText(const QList<QMailAddress> &addresses)
{
    bool own = false;
    for (const QMailAddress &address : addresses)
        own = own || hasLongWord(address.name()) || hasOtherLetters(address);
    if (!own)
        return QByteArray();
    QList<QByteArray> entries;
    for (const QMailAddress &address : addresses) {
        const KMime::Types::Mailbox mailbox = mailboxOf(address);
        if (!hasLongWord(mailbox.name()) && !hasOtherLetters(address)) {
            entries.append(mailbox.as7BitString("utf-8"));
            continue;
        }
        const KMime::Types::AddrSpec spec = mailbox.addrSpec();
        const QByteArray addrSpec = spec.localPart.toUtf8() + '@' + spec.domain.toUtf8();
        entries.append(mailbox.name().isEmpty() ? addrSpec : encodedWords(mailbox.name()) + " <" + addrSpec + '>');
    }
    return entries.join(", ");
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
        const QByteArray text = fieldText(field);
        // Encoded words belong in text, not in a structured field.
        if (field.parameters().isEmpty() && !isStructured(field.id()) && hasLongWord(QString::fromUtf8(text))) {
            content->appendHeader(new EncodedHeader(field.id().constData(), encodedWords(QString::fromUtf8(text))));
            continue;
        }
        auto *header = new KMime::Headers::Generic(field.id().constData());
        header->from7BitString(text);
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
        // KMime writes a body's first line break as the end of the head;
        // its quoted-printable encoder makes a leading CR LF one such break.
        if (data.startsWith('\n') || (encoding == KMime::Headers::CEquPr && data.startsWith("\r\n")))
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
    const auto addAddresses = [&mime](const char *type, auto header, const QList<QMailAddress> &addresses) {
        const QByteArray text = addressListText(addresses);
        if (!text.isNull()) {
            mime->appendHeader(new EncodedHeader(type, text));
            return;
        }
        for (const QMailAddress &address : addresses)
            (mime.data()->*header)(true)->addAddress(mailboxOf(address));
    };
    if (!message.from().isNull())
        addAddresses("From", &KMime::Message::from, {message.from()});
    addAddresses("To", &KMime::Message::to, message.to());
    addAddresses("Cc", &KMime::Message::cc, message.cc());
    if (!transmission)
        addAddresses("Bcc", &KMime::Message::bcc, message.bcc());
    if (!message.replyTo().isNull())
        addAddresses("Reply-To", &KMime::Message::replyTo, {message.replyTo()});
    if (!message.subject().isNull()) {
        const QString subject = oneLine(message.subject());
        if (hasLongWord(subject))
            mime->appendHeader(new EncodedHeader("Subject", encodedWords(subject)));
        else
            mime->subject()->fromUnicodeString(subject, "utf-8");
    }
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
