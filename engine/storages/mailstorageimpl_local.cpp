#include "mailstorageimpl.h"

#include "calendarstorage.h"
#include "debugtools.h"
#include "easaccount.h"
#include "easdatabase.h"
#include "eastags.h"
#include "emailaccountconfiguration.h"
#include "exchangeactivesync.h"
#include "exchangeactivesyncutils.h"
#include "mailaddresstext.h"

#include <qmailstore.h>

#include <KCodecs>

#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QSet>
#include <QTemporaryFile>
#include <QUrl>
#include <QUuid>

#include <libical/ical.h>

#include <algorithm>

namespace {

const QMailFolderId kLocalStorageFolder(1);
const QByteArray kEncodedWordStart("=?UTF-8?B?");
const QByteArray kEncodedWordEnd("?=");
// Beyond this many candidates a whole-account query costs no more than one
// by ids, and keeps their list from growing without bound.
const int kMaxChangeCandidates = 1000;
// The end of each Bcc line written in front of an outgoing text.
const char kBccLineEnd[] = "\r\n";
// A text longer than this goes out from a file, never held whole.
const qint64 kStreamedTextSize = 256 * 1024;
// Base64 is written 57 bytes to a line of 76 characters, as the store's
// writer does.
const int kBase64LineBytes = 57;
const int kBase64LinesPerChunk = 2048;

// A part of an outgoing text that is written to it piece by piece: its
// body, read from the store as it is encoded, and the mark that stands for
// it in the text written without it. A text part's mark keeps the line
// breaks at its content's ends in the text.
struct StreamedPart
{
    QByteArray mark;
    QMailMessageBody body;
    QMailMessageBody::TransferEncoding encoding = QMailMessageBody::Base64;
    bool leadingBreak = false;
    bool trailingBreak = false;
    // Its content as written holds bytes that are not 7-bit.
    bool eightBit = false;
};

// What a text part's content is, read once through: its size, the line
// breaks at its ends and whether it is 7-bit text.
class ContentScan : public QIODevice
{
public:
    ContentScan() { open(QIODevice::WriteOnly | QIODevice::Unbuffered); }

    qint64 bytes() const { return mBytes; }
    bool leadingBreak() const { return mHead.startsWith('\n') || mHead.startsWith("\r\n"); }
    bool trailingBreak() const { return mLast == '\n'; }
    bool eightBit() const { return mEightBit; }

protected:
    qint64 readData(char *, qint64) override { return -1; }

    qint64 writeData(const char *data, qint64 size) override
    {
        if (mHead.size() < 2)
            mHead.append(data, int(qMin<qint64>(2 - mHead.size(), size)));
        if (size > 0)
            mLast = data[size - 1];
        for (qint64 i = 0; i < size && !mEightBit; ++i)
            mEightBit = data[i] == 0 || (data[i] & 0x80);
        mBytes += size;
        return size;
    }

private:
    qint64 mBytes = 0;
    QByteArray mHead;
    char mLast = 0;
    bool mEightBit = false;
};

// Beyond this depth a carried mail's own carried mails are written whole.
const int kMaxCarriedDepth = 8;

bool isField(const QMailMessageHeaderField &field, const char *name)
{
    return field.id().compare(name, Qt::CaseInsensitive) == 0;
}

// Puts back the part's own transfer encoding field, and with withType its
// own Content-Type (none when it had none), over those setBody() wrote:
// the text must be the same to the byte.
void keepContentFields(QMailMessagePart &part, const QList<QMailMessageHeaderField> &fields, bool withType)
{
    bool typed = false;
    for (const QMailMessageHeaderField &field : fields) {
        if (isField(field, "Content-Transfer-Encoding") || (withType && isField(field, "Content-Type"))) {
            part.setHeaderField(field);
            typed = typed || isField(field, "Content-Type");
        }
    }
    if (withType && !typed)
        part.removeHeaderField(QStringLiteral("Content-Type"));
}

void markParts(QMailStore &store, QMailMessagePartContainer &container, const QByteArray &nonce,
               QList<StreamedPart> &marked, int depth, int &missing, bool mark = true);

// A mail the part carries by reference, read once: its own text stands in
// the part's place as plain content, as the store's writer would write it,
// so the writer reads it no more. Its parts are marked only where the
// writer sends it as text: one it may encode as a whole shows no mark. One
// that is gone, or whose content cannot be read, is missing.
void markCarried(QMailStore &store, QMailMessagePart &part, const QByteArray &nonce, QList<StreamedPart> &marked,
                 int depth, int &missing, bool mark)
{
    if (depth >= kMaxCarriedDepth)
        return;
    QMailMessage carried = store.message(part.messageReference());
    if (!carried.id().isValid() || store.lastError() == QMailStore::ContentInaccessible) {
        ++missing;
        return;
    }
    const QMailMessageBody::TransferEncoding encoding = part.transferEncoding();
    QMailMessageContentType type = part.contentType();
    if (type.content().isEmpty())
        type = QMailMessageContentType("message/rfc822");
    // The writer sends text or a mail that is not 7-bit as 8-bit, another
    // type as base64.
    const bool sentAsText = encoding == QMailMessageBody::EightBit
            || ((encoding == QMailMessageBody::SevenBit || encoding == QMailMessageBody::NoEncoding)
                && (type.type() == "message" || type.type() == "text"));
    const int first = marked.size();
    markParts(store, carried, nonce, marked, depth + 1, missing, mark && sentAsText);
    const bool eightBit = std::any_of(marked.cbegin() + first, marked.cend(),
                                      [](const StreamedPart &streamed) { return streamed.eightBit; });
    const QList<QMailMessageHeaderField> fields = part.headerFields();
    part.setReference(QMailMessageId(), type, eightBit ? QMailMessageBody::EightBit : encoding);
    // Typed as the writer types a carried mail; 8-bit as the writer would
    // find the whole text, which its marks no longer show.
    part.setBody(QMailMessageBody::fromData(carried.toRfc2822(QMailMessage::TransmissionFormat), type,
                                            eightBit ? QMailMessageBody::EightBit : encoding));
    if (!eightBit)
        keepContentFields(part, fields, false);
}

// Gives each base64 leaf part, also in the mails the parts carry as text,
// and each large 8-bit or quoted-printable one, a mark in place of its
// content, which the store's writer encodes into the same text as the
// mark's. The part's own header fields stay as they were, so the text is
// the same to the byte. Counts in missing the attachments that would go
// without their content.
void markParts(QMailStore &store, QMailMessagePartContainer &container, const QByteArray &nonce,
               QList<StreamedPart> &marked, int depth, int &missing, bool mark)
{
    for (uint i = 0; i < container.partCount(); ++i) {
        QMailMessagePart &part = container.partAt(i);
        if (part.referenceType() == QMailMessagePart::MessageReference) {
            markCarried(store, part, nonce, marked, depth, missing, mark);
            continue;
        }
        if (part.referenceType() != QMailMessagePart::None)
            continue;
        if (part.multipartType() != QMailMessagePartContainer::MultipartNone) {
            markParts(store, part, nonce, marked, depth, missing, mark);
            continue;
        }
        if (part.contentDisposition().type() != QMailMessageContentDisposition::None && !part.hasBody())
            ++missing;
        const QMailMessageBody::TransferEncoding encoding = part.transferEncoding();
        const bool text = encoding == QMailMessageBody::EightBit || encoding == QMailMessageBody::QuotedPrintable;
        if (!mark || !part.hasBody() || !(encoding == QMailMessageBody::Base64 || text))
            continue;
        ContentScan scan;
        if (text) {
            QDataStream stream(&scan);
            if (!part.body().toStream(stream, QMailMessageBody::Decoded) || scan.bytes() <= kStreamedTextSize)
                continue;
        }
        // 48 base64 characters, no padding: they decode and encode back alike.
        const QByteArray mark = nonce + QByteArray::number(marked.size()).rightJustified(16, '0');
        const QList<QMailMessageHeaderField> fields = part.headerFields();
        if (text) {
            // Quoted-printable is 7-bit whatever it encodes.
            marked.append({mark, part.body(), encoding, scan.leadingBreak(), scan.trailingBreak(),
                           encoding == QMailMessageBody::EightBit && scan.eightBit()});
            const QByteArray standIn = (scan.leadingBreak() ? "\n" : "") + mark + (scan.trailingBreak() ? "\n" : "");
            part.setBody(QMailMessageBody::fromData(standIn, part.contentType(), encoding));
        } else {
            marked.append({mark, part.body()});
            part.setBody(QMailMessageBody::fromData(QByteArray::fromBase64(mark), part.contentType(),
                                                    QMailMessageBody::Base64));
        }
        keepContentFields(part, fields, true);
    }
}

// Bytes written to it go on to the file as base64 lines, CRLF between
// them, as the store's writer encodes a part.
class Base64Lines : public QIODevice
{
public:
    explicit Base64Lines(QIODevice &file)
        : mFile(file)
    {
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }

    // Writes what is left: the last, shorter line.
    bool finish() { return encode(mPending.size()); }

protected:
    qint64 readData(char *, qint64) override { return -1; }

    qint64 writeData(const char *data, qint64 size) override
    {
        mPending.append(data, int(size));
        const int chunk = kBase64LineBytes * kBase64LinesPerChunk;
        return mPending.size() < chunk || encode(mPending.size() - mPending.size() % chunk) ? size : -1;
    }

private:
    bool encode(int bytes)
    {
        const QByteArray encoded = QByteArray::fromRawData(mPending.constData(), bytes).toBase64();
        mPending.remove(0, bytes);
        mLines.clear();
        for (int i = 0; i < encoded.size(); i += 76) {
            if (!mFirst)
                mLines += "\r\n";
            mFirst = false;
            mLines += QByteArray::fromRawData(encoded.constData() + i, qMin(76, encoded.size() - i));
        }
        return mFile.write(mLines) == mLines.size();
    }

    QIODevice &mFile;
    QByteArray mPending;
    QByteArray mLines;
    bool mFirst = true;
};

// Bytes written to it go on to the file as the store's writer writes a text
// part's content: quoted-printable when asked, every line break as CRLF,
// without the line breaks at its ends that the text around its mark keeps.
class TextLines : public QIODevice
{
public:
    TextLines(QIODevice &file, const StreamedPart &part)
        : mFile(file)
        , mSkipLeading(part.leadingBreak)
        , mSkipTrailing(part.trailingBreak)
    {
        if (part.encoding == QMailMessageBody::QuotedPrintable) {
            mEncoder.reset(KCodecs::Codec::codecForName("quoted-printable")->makeEncoder());
            mBuffer.resize(64 * 1024);
        }
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }

    bool finish()
    {
        if (mPendingReturn && !lineFeedText(QByteArray(1, '\r')))
            return false;
        mPendingReturn = false;
        if (mEncoder) {
            QByteArray out;
            for (bool done = false; !done;) {
                char *at = mBuffer.data();
                done = mEncoder->finish(at, mBuffer.data() + mBuffer.size());
                out.append(mBuffer.constData(), int(at - mBuffer.data()));
            }
            if (!encoded(out))
                return false;
        }
        // The last line break is the text's.
        if (mSkipTrailing && mHeld == "\n")
            mHeld.clear();
        mHeld.replace('\n', "\r\n");
        const bool written = write(mHeld);
        mHeld.clear();
        return written;
    }

protected:
    qint64 readData(char *, qint64) override { return -1; }

    // CRLF to LF first, as the writer reads the content.
    qint64 writeData(const char *data, qint64 size) override
    {
        QByteArray text;
        text.reserve(int(size) + 1);
        for (qint64 i = 0; i < size; ++i) {
            const char c = data[i];
            if (mPendingReturn && c != '\n')
                text += '\r';
            mPendingReturn = c == '\r';
            if (!mPendingReturn)
                text += c;
        }
        return lineFeedText(text) ? size : -1;
    }

private:
    bool lineFeedText(QByteArray text)
    {
        if (mSkipLeading && !text.isEmpty()) {
            text.remove(0, 1);
            mSkipLeading = false;
        }
        if (!mEncoder)
            return encoded(text);
        QByteArray out;
        const char *from = text.constData();
        const char *const end = from + text.size();
        while (from < end) {
            char *at = mBuffer.data();
            mEncoder->encode(from, end, at, mBuffer.data() + mBuffer.size());
            out.append(mBuffer.constData(), int(at - mBuffer.data()));
        }
        return encoded(out);
    }

    // Written with LF as CRLF, its last byte held back.
    bool encoded(const QByteArray &text)
    {
        if (text.isEmpty())
            return true;
        QByteArray lines = mHeld + text.left(text.size() - 1);
        mHeld = text.right(1);
        lines.replace('\n', "\r\n");
        return write(lines);
    }

    bool write(const QByteArray &lines) { return mFile.write(lines) == lines.size(); }

    QIODevice &mFile;
    QScopedPointer<KCodecs::Encoder> mEncoder;
    QByteArray mBuffer;
    QByteArray mHeld;
    bool mPendingReturn = false;
    bool mSkipLeading;
    bool mSkipTrailing;
};

// The text with each mark replaced by its part's content in its transfer
// encoding, in a file of its own read from its start; null when it could
// not be written.
QSharedPointer<QIODevice> writeWithParts(const QByteArray &text, const QList<StreamedPart> &parts)
{
    QList<QPair<int, int>> places; // where each mark stands, and its part
    for (int i = 0; i < parts.size(); ++i) {
        const int at = text.indexOf(parts.at(i).mark);
        if (at < 0) {
            qCCritical(eas) << "The text of an outgoing mail lost the place of an attachment";
            return {};
        }
        places.append({at, i});
    }
    std::sort(places.begin(), places.end());
    QSharedPointer<QTemporaryFile> file(new QTemporaryFile(QDir::temp().filePath(QStringLiteral("eas-mail-XXXXXX"))));
    if (!file->open()) {
        qCCritical(eas) << "Can't make a file for an outgoing mail:" << file->errorString();
        return {};
    }
    int from = 0;
    for (const auto &place : qAsConst(places)) {
        const StreamedPart &part = parts.at(place.second);
        const QByteArray before = QByteArray::fromRawData(text.constData() + from, place.first - from);
        if (file->write(before) != before.size()) {
            qCCritical(eas) << "Can't write an outgoing mail to its file:" << file->errorString();
            return {};
        }
        bool written = false;
        if (part.encoding == QMailMessageBody::Base64) {
            Base64Lines lines(*file);
            QDataStream stream(&lines);
            written = part.body.toStream(stream, QMailMessageBody::Decoded) && lines.finish();
        } else {
            TextLines lines(*file, part);
            QDataStream stream(&lines);
            written = part.body.toStream(stream, QMailMessageBody::Decoded) && lines.finish();
        }
        if (!written) {
            qCCritical(eas) << "Can't write an attachment of an outgoing mail to its file:" << file->errorString();
            return {};
        }
        from = place.first + part.mark.size();
    }
    const QByteArray rest = QByteArray::fromRawData(text.constData() + from, text.size() - from);
    if (file->write(rest) != rest.size() || !file->flush() || !file->seek(0)) {
        qCCritical(eas) << "Can't write an outgoing mail to its file:" << file->errorString();
        return {};
    }
    return file;
}

QMailMessageId messageId(const QString &localId)
{
    return QMailMessageId(localId.toULongLong());
}

const QString kMessageIdHeader = QStringLiteral("Message-ID");

QString textUpToZero(const QByteArray &bytes, bool utf8)
{
    const int end = bytes.indexOf('\0');
    const QByteArray text = end < 0 ? bytes : bytes.left(end);
    return utf8 ? QString::fromUtf8(text) : QString::fromLatin1(text);
}

// The display name a placeholder carries in its name parameter.
QString attachmentDisplayName(const QByteArray &name)
{
    QByteArray encoded = name;
    if (encoded.startsWith(kEncodedWordStart))
        encoded.remove(0, kEncodedWordStart.size());
    if (encoded.endsWith(kEncodedWordEnd))
        encoded.chop(kEncodedWordEnd.size());
    // The name was written as UTF-8 (the placeholder's encoded word).
    return textUpToZero(QByteArray::fromBase64(encoded), true);
}

EasAttachmentContainer attachmentFromPart(const QMailMessagePart &part)
{
    EasAttachmentContainer attachment;
    const QMailMessageContentDisposition disposition = part.contentDisposition();
    attachment.setIsInline(disposition.type() == QMailMessageContentDisposition::Inline);
    attachment.setDisplayName(attachmentDisplayName(part.contentType().name()));
    attachment.setFileReference(textUpToZero(disposition.filename(), false));
    attachment.setEstimatedDataSize(disposition.size());
    attachment.setMethod(attachment.displayName().endsWith(QLatin1String(".eml"))
                                 ? EasAttachmentContainer::EmbeddedMessage
                                 : EasAttachmentContainer::NormalAttachment);
    return attachment;
}

// The mail address of the ORGANIZER of iCalendar text's meeting: the series'
// where the text also lists changed occurrences. Empty without one.
QString organizerAddress(const QString &iCalendar)
{
    // The parser unfolds lines however the sender folded them.
    icalcomponent *calendar = icalparser_parse_string(iCalendar.toUtf8().constData());
    if (!calendar)
        return QString();
    icalproperty *organizer = nullptr;
    for (icalcomponent *event = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT); event;
         event = icalcomponent_get_next_component(calendar, ICAL_VEVENT_COMPONENT)) {
        icalproperty *own = icalcomponent_get_first_property(event, ICAL_ORGANIZER_PROPERTY);
        if (!own)
            continue;
        // Else the last occurrence's, as the answer is built.
        organizer = own;
        if (!icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY))
            break;
    }
    QString address;
    const QString value = organizer ? QString::fromUtf8(icalproperty_get_organizer(organizer)).trimmed() : QString();
    if (value.startsWith(QLatin1String("mailto:"), Qt::CaseInsensitive))
        address = value.mid(7).trimmed();
    icalcomponent_free(calendar);
    return address;
}

// The addresses of every To, Cc and Bcc field of a MIME text's head: those
// it goes to, whatever the mail's own lists say.
QStringList headRecipients(const QByteArray &mime)
{
    QStringList recipients;
    for (const QString &field : {QStringLiteral("To"), QStringLiteral("Cc"), QStringLiteral("Bcc")}) {
        for (const QString &value : EasBodyContainer::mimeHeaders(mime, field)) {
            for (const QMailAddress &address : MailAddressText::list(value))
                recipients.append(address.address());
        }
    }
    return recipients;
}

bool isCalendarPart(const QMailMessagePart &part)
{
    return part.contentType().type() == "text" && part.contentType().subType() == "calendar";
}

// The first text/calendar part, depth first.
const QMailMessagePartContainer *findCalendarPart(const QMailMessagePartContainer &container)
{
    for (uint i = 0; i < container.partCount(); ++i) {
        const QMailMessagePart &part = container.partAt(i);
        if (isCalendarPart(part))
            return &part;
        if (part.multipartType() != QMailMessagePartContainer::MultipartNone) {
            if (const QMailMessagePartContainer *found = findCalendarPart(part))
                return found;
        }
    }
    return nullptr;
}

// The calendar text of the meeting the server named: the part the sync
// built from its meeting request, beside the sender's content. A sender's
// calendar parts (an attached event, a forwarded invitation) may be of
// another meeting, with another organizer.
const QMailMessagePartContainer *findInvitationPart(const QMailMessage &invitation)
{
    for (uint i = invitation.partCount(); i-- > 0;) {
        const QMailMessagePart &part = invitation.partAt(i);
        if (isCalendarPart(part) && part.contentDisposition().type() == QMailMessageContentDisposition::None)
            return &part;
    }
    // Kept without the sync's part (no calendar store then).
    return findCalendarPart(invitation);
}

} // namespace

EasEmailItem MailStorageImpl::mailItemFromMetaData(const QMailMessageMetaData &message,
                                                   const QMap<QString, QString> &localToServer,
                                                   bool markReadChanged) const
{
    EasEmailItem item;
    const QString folderId = QString::number(message.parentFolderId().toULongLong());
    item.setCollectionId(localToServer.value(folderId));
    item.setLocalId(QString::number(message.id().toULongLong()));
    item.setRecipientsTo(QMailAddress::toStringList(message.to()).join(QLatin1Char(',')));
    item.setRecipientsCc(QMailAddress::toStringList(message.cc()).join(QLatin1Char(',')));
    item.setFromAddress(message.from().toString(false));
    item.setLocalCollectionId(message.parentFolderId().toULongLong());
    item.setSubject(message.subject());
    item.setReplyTo(message.replyTo().toString(false));

    EasBodyContainer body;
    switch (message.content()) {
    case QMailMessage::PlainTextContent:
        body.setType(EasBodyContainer::PlainTextBody);
        break;
    case QMailMessage::HtmlContent:
        body.setType(EasBodyContainer::HtmlBody);
        break;
    case QMailMessage::RichTextContent:
        body.setType(EasBodyContainer::RtfBody);
        break;
    case QMailMessage::MultipartContent:
        break;
    default:
        qCCritical(eas) << "unhandled message content type" << message.content();
    }
    body.setEstimatedDataSize(message.size());
    body.setTruncated(!(message.status() & QMailMessage::ContentAvailable));
    const EasAccount::ProtocolVersion version = account() ? account()->protocolVersion()
                                                          : EasAccount::ProtocolVersionUndefined;
    if (version == EasAccount::ProtocolVersion14_0 || version == EasAccount::ProtocolVersion14_1)
        body.setPreview(message.preview());
    item.setBody(body);

    if (message.inResponseTo().isValid()) {
        const EasEmailItem answered = EasDatabase::instance()->emailItemByLocalId(
                accountId(), QString::number(message.inResponseTo().toULongLong()));
        if (!answered.serverId().isEmpty()) {
            item.setReplyToId(answered.serverId());
            item.setReplyToCollectionId(answered.collectionId());
        } else {
            // A search result is kept apart from the folders' mails: the
            // server knows it by its long id alone.
            const QMailMessageMetaData result = mMailStore->messageMetaData(message.inResponseTo());
            if ((result.status() & QMailMessage::Temporary) && !result.serverUid().isEmpty())
                item.setLongId(result.serverUid());
        }
    }
    item.setRead(message.status() & QMailMessage::Read);
    if (message.status() & QMailMessage::HighPriority)
        item.setImportance(EasEmailItem::HighImportance);
    if (message.status() & QMailMessage::LowPriority)
        item.setImportance(EasEmailItem::LowImportance);
    if (markReadChanged)
        item.appendChangedField(EasTag::EmailRead);

    const QMailFolderId previous = message.previousParentFolderId();
    if (previous.isValid()) {
        const QString previousId = QString::number(previous.toULongLong());
        if (localToServer.contains(previousId) || previous == kLocalStorageFolder) {
            if (previous != kLocalStorageFolder)
                item.setSourceFolderId(localToServer.value(previousId));
            item.setDestinationFolderId(item.collectionId());
        } else {
            qCWarning(eas) << "unknown previous folder id" << previousId;
        }
    }
    item.setServerId(message.serverUid());
    return item;
}

EasEmailItem MailStorageImpl::mailItemFromEmailMessageId(const QMailMessageId &id,
                                                         const QMap<QString, QString> &localToServer,
                                                         bool markReadChanged, bool smart) const
{
    if (!id.isValid()) {
        qCWarning(eas) << "local email id is invalid";
        return EasEmailItem();
    }
    const QMailMessage message(id);
    EasEmailItem item = mailItemFromMetaData(message, localToServer, markReadChanged);
    EasBodyContainer body = item.body();
    bool smartMime = false;
    const QMailMessage sent = messageToSend(message, smart, smartMime);
    body.setSmartMimeData(smartMime);
    // A send reads its text itself, its attachments piece by piece
    // (outgoingMime): whole here, they would be held in memory at once.
    if (!smart)
        body.setData(QString::fromUtf8(getBccHeader(message) + sent.toRfc2822(QMailMessage::TransmissionFormat)));
    item.setBody(body);
    if (message.hasAttachments()) {
        QList<EasAttachmentContainer> attachments;
        for (uint i = 0; i < message.partCount(); ++i) {
            const QMailMessagePart &part = message.partAt(i);
            if (part.contentDisposition().type() != QMailMessageContentDisposition::None)
                attachments.append(attachmentFromPart(part));
        }
        item.setAttachments(attachments);
    }
    return item;
}

QByteArray MailStorageImpl::getBccHeader(const QMailMessage &message)
{
    QByteArray result;
    if (message.bcc().isEmpty())
        return result;
    // Written alone: no other field of the mail reaches these lines.
    QMailMessage bccOnly;
    bccOnly.setBcc(message.bcc());
    bool inBcc = false;
    for (QByteArray line : bccOnly.toRfc2822(QMailMessage::HeaderOnlyFormat).split('\n')) {
        if (line.startsWith("Bcc:")) {
            inBcc = true;
        } else if (!inBcc || !(line.startsWith(' ') || line.startsWith('\t'))) {
            inBcc = false;
            continue;
        }
        if (line.endsWith('\r'))
            line.chop(1);
        result += line + kBccLineEnd;
    }
    return result;
}

QMailMessage MailStorageImpl::messageToSend(const QMailMessage &message, bool smart, bool &smartMime) const
{
    smartMime = false;
    if (!smart)
        return message;
    const QMailMessage replied(message.inResponseTo());
    if (!replied.id().isValid()) {
        qCInfo(eas) << "invalid response message id" << message.inResponseTo().toULongLong();
        return message;
    }
    const QString messageClass = replied.customField(ExchangeActiveSync::MESSAGE_CLASS_FIELD);
    const bool force = ((replied.status() & QMailMessage::CalendarInvitation)
                        && messageClass.compare(ExchangeActiveSync::MESSAGE_CLASS_MEETING_REQUEST, Qt::CaseInsensitive) == 0)
            || ((replied.status() & QMailMessage::CalendarCancellation)
                && messageClass.compare(ExchangeActiveSync::MESSAGE_CLASS_MEETING_REQUEST_CANCELLED,
                                        Qt::CaseInsensitive) == 0);
    for (uint i = 0; i < message.partCount(); ++i) {
        const QMailMessagePart &part = message.partAt(i);
        if (part.contentType().type() == "message" && part.contentType().subType() == "rfc822"
            && part.referenceType() == QMailMessagePart::MessageReference
            && part.messageReference() == replied.id()) {
            QMailMessage copy = message;
            copy.removePartAt(i);
            smartMime = true;
            return copy;
        }
    }
    smartMime = force;
    qCWarning(eas) << "Tried to get a smart mime, but response message part is not found.Force smart mime is"
                   << (force ? "true" : "false");
    return message;
}

MailStorage::OutgoingMime MailStorageImpl::outgoingMime(const QString &localMessageId, bool smart)
{
    OutgoingMime outgoing;
    if (!mMailStore) {
        qCCritical(eas) << "QMailStore is null";
        return outgoing;
    }
    QList<StreamedPart> streamed;
    QByteArray text;
    {
        const QMailMessage message = mMailStore->message(messageId(localMessageId));
        if (!message.id().isValid())
            return outgoing;
        if (mMailStore->lastError() == QMailStore::ContentInaccessible) {
            qCWarning(eas) << "The content of mail" << localMessageId << "cannot be read";
            return outgoing;
        }
        QMailMessage sent = messageToSend(message, smart, outgoing.smart);
        const QByteArray nonce = QUuid::createUuid().toRfc4122().toHex();
        markParts(*mMailStore, sent, nonce, streamed, 0, outgoing.missingAttachments);
        text = getBccHeader(message) + sent.toRfc2822(QMailMessage::TransmissionFormat);
    }
    // The store may keep a part's content in a file: its size shows once
    // it is encoded. A large text without marks, such as a forward sent as
    // base64 whole, goes to a file too, so the request need not copy it.
    const bool toFile = !streamed.isEmpty() || text.size() > kStreamedTextSize;
    const QSharedPointer<QIODevice> file = toFile ? writeWithParts(text, streamed) : QSharedPointer<QIODevice>();
    if (toFile && !file)
        return OutgoingMime();
    if (!file) {
        outgoing.mime = text;
    } else if (file->size() <= kStreamedTextSize) {
        outgoing.mime = file->readAll();
    } else {
        outgoing.file = file;
        const int headEnd = text.indexOf("\r\n\r\n");
        outgoing.mime = headEnd < 0 ? text : text.left(headEnd + 4);
    }
    outgoing.recipients = headRecipients(outgoing.mime);
    return outgoing;
}


QMailMessageIdList MailStorageImpl::queryLocalChanges(ChangeCandidates &candidates, const QMailMessageKey &change)
{
    QMailMessageIdList found;
    if (!candidates.known) {
        found = mMailStore->queryMessages(QMailMessageKey::parentAccountId(mMailAccountId) & change);
    } else if (!candidates.ids.isEmpty()) {
        QMailMessageIdList ids;
        ids.reserve(candidates.ids.size());
        for (const quint64 id : qAsConst(candidates.ids))
            ids.append(QMailMessageId(id));
        // By id alone: with the account in the query the store would walk
        // all of the account's messages. The few found are checked one by one.
        const QMailMessageIdList changed = mMailStore->queryMessages(QMailMessageKey::id(ids) & change);
        for (const QMailMessageId &id : changed) {
            if (mMailStore->messageMetaData(id).parentAccountId() == mMailAccountId)
                found.append(id);
        }
    }
    candidates.ids.clear();
    candidates.known = found.size() <= kMaxChangeCandidates;
    if (candidates.known) {
        for (const QMailMessageId &id : qAsConst(found))
            candidates.ids.insert(id.toULongLong());
    }
    return found;
}

void MailStorageImpl::onMessagesTouched(const QMailMessageIdList &ids)
{
    for (ChangeCandidates *candidates : {&mReadChanges, &mMoves}) {
        if (!candidates->known)
            continue;
        if (candidates->ids.size() + ids.size() > kMaxChangeCandidates) {
            candidates->known = false;
            candidates->ids.clear();
            continue;
        }
        for (const QMailMessageId &id : ids)
            candidates->ids.insert(id.toULongLong());
    }
}

void MailStorageImpl::onMessagesUpdated(const QMailMessageIdList &ids)
{
    if (!mMailStore || !mMailAccountId.isValid() || ids.isEmpty())
        return;
    // Every process's writes are announced, the daemon's own too: those
    // bring a mail in line with the server, so only a mail that still
    // differs from it is news.
    const QMailMessageKey moved =
            QMailMessageKey::previousParentFolderId(QMailFolderId(), QMailDataComparator::NotEqual)
            & QMailMessageKey::status(QMailMessage::Temporary, QMailDataComparator::Excludes);
    QMailMessageKey among = QMailMessageKey::parentAccountId(mMailAccountId)
            & QMailMessageKey::serverUid(QStringLiteral(""), QMailDataComparator::NotEqual);
    if (ids.size() <= kMaxChangeCandidates)
        among &= QMailMessageKey::id(ids);
    // A folder of the phone alone has nothing to sync.
    const QMap<QString, QString> localToServer = EasDatabase::instance()->localToServerFolderIds(accountId());
    QStringList folders;
    const auto note = [&](const QMailFolderId &id) {
        const QString local = QString::number(id.toULongLong());
        if (localToServer.contains(local) && !folders.contains(local))
            folders.append(local);
    };
    QSet<quint64> ownMarks;
    for (const QMailMessageId &id : ids) {
        if (mOwnReadMarks.remove(id.toULongLong()))
            ownMarks.insert(id.toULongLong());
    }
    for (const QMailMessageId &id : mMailStore->queryMessages(among & (MailServerRecord::readChangedKey() | moved))) {
        const QMailMessageMetaData message = mMailStore->messageMetaData(id);
        // The read change a sync takes up is marked by the sync itself.
        if (ownMarks.contains(id.toULongLong()) && !message.previousParentFolderId().isValid())
            continue;
        note(message.parentFolderId());
        note(message.previousParentFolderId());
    }
    if (!folders.isEmpty())
        emit messagesChanged(folders);
}

void MailStorageImpl::onRemovalRecordsAdded(const QMailAccountIdList &ids)
{
    if (!mMailStore || !mMailAccountId.isValid() || !ids.contains(mMailAccountId))
        return;
    EasDatabase *database = EasDatabase::instance();
    const QMap<QString, QString> serverToLocal = database->serverToLocalFolderIds(accountId());
    QStringList folders;
    QSet<QPair<quint64, QString>> held;
    for (const QMailMessageRemovalRecord &record : mMailStore->messageRemovalRecords(mMailAccountId)) {
        const QPair<quint64, QString> key(record.parentFolderId().toULongLong(), record.serverUid());
        held.insert(key);
        if (mOwnRemovals.contains(key))
            continue;
        // A mail moved and then removed goes up with its old folder's sync.
        QString local = record.parentFolderId().isValid()
                ? removedMailFolder(record, serverToLocal)
                : serverToLocal.value(database->folderServerIdByEmailServerId(accountId(), record.serverUid()));
        if (!local.isEmpty() && !folders.contains(local))
            folders.append(local);
    }
    mOwnRemovals.intersect(held);
    if (!folders.isEmpty())
        emit messagesChanged(folders);
}

bool MailStorageImpl::addOwnRemovalRecord(const QMailMessageRemovalRecord &record)
{
    const QPair<quint64, QString> key(record.parentFolderId().toULongLong(), record.serverUid());
    // Noted first: the store may announce the record before it returns.
    const bool known = mOwnRemovals.contains(key);
    mOwnRemovals.insert(key);
    if (mMailStore->addMessageRemovalRecord(record))
        return true;
    if (!known)
        mOwnRemovals.remove(key);
    return false;
}

QList<EasEmailItem> MailStorageImpl::updatedEmails(const QString &localFolderId)
{
    QList<EasEmailItem> items;
    if (!mMailStore) {
        qCCritical(eas) << "QMailStore is null";
        return items;
    }
    const QMailMessageKey readChange = MailServerRecord::readChangedKey();
    const QMailMessageIdList changed = queryLocalChanges(mReadChanges, readChange);
    if (changed.isEmpty())
        return items;
    // A mail the server never had, as the phone's own sent mail the message
    // server puts into Sent, has no read state there to change.
    const QMailMessageKey inFolder = QMailMessageKey::parentFolderId(QMailFolderId(localFolderId.toULongLong()))
            & QMailMessageKey::serverUid(QStringLiteral(""), QMailDataComparator::NotEqual);
    const QMailMessageIdList ids = mMailStore->queryMessages(
            changed.size() <= kMaxChangeCandidates
                    ? QMailMessageKey::id(changed) & inFolder
                    : QMailMessageKey::parentAccountId(mMailAccountId) & inFolder & readChange);
    const QMap<QString, QString> localToServer = EasDatabase::instance()->localToServerFolderIds(accountId());
    // The read state alone goes up: the mail's content stays in the store.
    for (const QMailMessageId &id : ids)
        items.append(mailItemFromMetaData(mMailStore->messageMetaData(id), localToServer, true));
    // Marked before they go: should the answer be lost, the server may hold
    // this state, and a later change back to what it confirmed before still
    // has to go up.
    QList<int> written;
    const bool marked = decideAndWrite<QMailMessageMetaData>(
            ids,
            [](int, QMailMessageMetaData &message) {
                return MailServerRecord::markReadUnconfirmed(message) ? Decision::Write : Decision::Leave;
            },
            {}, &written);
    if (!marked)
        qCWarning(eas) << "failed to mark the read changes of messages" << ids;
    for (int index : written)
        mOwnReadMarks.insert(ids.at(index).toULongLong());
    return items;
}

bool MailStorageImpl::successfullyUpdatedEmails(QList<EasEmailItem> &emails)
{
    if (!mMailStore) {
        qCCritical(eas) << "QMailStore is null";
        return false;
    }
    bool result = true;
    QList<QMailMessageId> ids;
    QList<const EasEmailItem *> itemOf;
    for (const EasEmailItem &item : qAsConst(emails)) {
        if (!mMailStore->messageMetaData(messageId(item.localId())).id().isValid()) {
            qCCritical(eas) << "failed to update message with server id" << item.serverId();
            result = false;
            continue;
        }
        ids.append(messageId(item.localId()));
        itemOf.append(&item);
    }
    // The server holds what went up, no more: a read change made since
    // leaves Read apart from ReadElsewhere and goes up next.
    if (!decideAndWrite<QMailMessageMetaData>(ids, [&](int i, QMailMessageMetaData &message) {
            MailServerRecord::confirmRead(message, itemOf.at(i)->read());
            return Decision::Write;
        })) {
        qCCritical(eas) << "failed to update the messages of the confirmed read changes";
        result = false;
    }
    return result;
}

QList<EasEmailItem> MailStorageImpl::movedEmails()
{
    QList<EasEmailItem> items;
    if (!mMailStore) {
        qCCritical(eas) << "QMailStore is null";
        return items;
    }
    const QMap<QString, QString> localToServer = EasDatabase::instance()->localToServerFolderIds(accountId());
    // A search result's server uid is its LongId, which names no mail to move.
    const QMailMessageIdList ids = queryLocalChanges(
            mMoves, QMailMessageKey::previousParentFolderId(QMailFolderId(), QMailDataComparator::NotEqual)
                    & QMailMessageKey::status(QMailMessage::Temporary, QMailDataComparator::Excludes));
    for (const QMailMessageId &id : ids) {
        const EasEmailItem item = mailItemFromMetaData(mMailStore->messageMetaData(id), localToServer, false);
        if (item.serverId().isEmpty() || item.destinationFolderId().isEmpty())
            qCCritical(eas) << "failed to create a valid item from message with id" << id.toULongLong();
        else
            items.append(item);
    }
    return items;
}

QList<EasEmailItem> MailStorageImpl::addedEmails(const QString &localFolderId)
{
    QList<EasEmailItem> items;
    if (!mMailStore) {
        qCCritical(eas) << "QMailStore is null";
        return items;
    }
    const QSharedPointer<EmailAccountConfiguration> configuration = account()
            ? account()->emailConfiguration()
            : QSharedPointer<EmailAccountConfiguration>();
    const QDateTime since = QDateTime::fromMSecsSinceEpoch(configuration ? configuration->syncPastTime() : 0);
    const QMailMessageIdList ids = mMailStore->queryMessages(
            QMailMessageKey::timeStamp(since, QMailDataComparator::GreaterThan)
            & QMailMessageKey::parentAccountId(mMailAccountId)
            & QMailMessageKey::parentFolderId(QMailFolderId(localFolderId.toULongLong())));
    const QMap<QString, QString> localToServer = EasDatabase::instance()->localToServerFolderIds(accountId());
    for (const QMailMessageId &id : ids)
        items.append(mailItemFromEmailMessageId(id, localToServer, false, false));
    return items;
}

QStringList MailStorageImpl::deletedEmails(const QString &localFolderId)
{
    QStringList serverIds;
    if (!mMailStore) {
        qCCritical(eas) << "QMailStore is null";
        return serverIds;
    }
    EasDatabase *database = EasDatabase::instance();
    const QMailMessageRemovalRecordList records = mMailStore->messageRemovalRecords(mMailAccountId, QMailFolderId());
    const QMap<QString, QString> serverToLocal = database->serverToLocalFolderIds(accountId());
    for (const QMailMessageRemovalRecord &record : records) {
        if (record.serverUid().isEmpty()) {
            qCWarning(eas) << "serverUid is empty in Removal Record";
            continue;
        }
        // The record knows the mail's folder: the server id alone may name
        // mails of several folders.
        if (record.parentFolderId().isValid()) {
            if (removedMailFolder(record, serverToLocal) == localFolderId)
                serverIds.append(record.serverUid());
            continue;
        }
        const QString collection = database->folderServerIdByEmailServerId(accountId(), record.serverUid());
        if (serverToLocal.contains(collection) && serverToLocal.value(collection) == localFolderId)
            serverIds.append(record.serverUid());
    }
    return serverIds;
}

QString MailStorageImpl::removedMailFolder(const QMailMessageRemovalRecord &record,
                                          const QMap<QString, QString> &serverToLocalFolders) const
{
    // A mail moved on the device and removed before its move went up is
    // still in its old folder on the server. The removed mail is the one
    // whose mapping outlives its message.
    const QString recorded = QString::number(record.parentFolderId().toULongLong());
    EasDatabase *database = EasDatabase::instance();
    QStringList removedFrom;
    for (auto it = serverToLocalFolders.cbegin(); it != serverToLocalFolders.cend(); ++it) {
        const QString localId =
                database->serverToLocalEmailIds(accountId(), it.key(), {record.serverUid()}).value(record.serverUid());
        if (!localId.isEmpty() && mappedMail(localId, record.serverUid()) != MappedMail::Stored)
            removedFrom.append(it.value());
    }
    return removedFrom.size() == 1 ? removedFrom.first() : recorded;
}

MailStorageImpl::MappedMail MailStorageImpl::mappedMail(const QString &localId, const QString &serverId) const
{
    const QMailMessageMetaData message = mMailStore ? mMailStore->messageMetaData(messageId(localId))
                                                    : QMailMessageMetaData();
    if (!message.id().isValid())
        return MappedMail::Gone;
    return message.parentAccountId() == mMailAccountId && message.serverUid() == serverId ? MappedMail::Stored
                                                                                          : MappedMail::Other;
}

bool MailStorageImpl::deleteEmailsByLocalIds(const QList<unsigned long long> &localIds)
{
    if (localIds.isEmpty()) {
        qCWarning(eas) << "Tried to delete local emails, but emails list is empty";
        return true;
    }
    if (!mMailStore) {
        qCCritical(eas) << "QMailStore is null";
        return false;
    }
    if (!initialized()) {
        qCCritical(eas) << "MailStore is not initialized yet";
        return false;
    }
    QMailMessageIdList ids;
    for (unsigned long long id : localIds)
        ids.append(QMailMessageId(id));
    const bool removed = mMailStore->removeMessages(QMailMessageKey::id(ids), QMailStore::NoRemovalRecord);
    if (!removed)
        qCCritical(eas) << "failed to remove messages: " << localIds;
    return removed;
}

EasEmailItem MailStorageImpl::queryMessage(const QString &localMessageId)
{
    return queryMessage(localMessageId, false);
}

EasEmailItem MailStorageImpl::smartQueryMessage(const QString &localMessageId)
{
    return queryMessage(localMessageId, true);
}

EasEmailItem MailStorageImpl::queryMessage(const QString &localMessageId, bool smart)
{
    if (!mMailStore) {
        qCCritical(eas) << "QMailStore is null";
        return EasEmailItem();
    }
    const QMailMessageId id = messageId(localMessageId);
    if (!id.isValid() || !QMailMessageMetaData(id).id().isValid())
        return EasEmailItem();
    const QMap<QString, QString> localToServer = EasDatabase::instance()->localToServerFolderIds(accountId());
    return mailItemFromEmailMessageId(id, localToServer, false, smart);
}

QString MailStorageImpl::outgoingMessageId(const QString &localMessageId)
{
    if (!mMailStore) {
        qCCritical(eas) << "QMailStore is null";
        return QString();
    }
    const QMailMessageId id = messageId(localMessageId);
    if (!id.isValid())
        return QString();
    QString own;
    const bool written = decideAndWrite<QMailMessage>({id}, [&own](int, QMailMessage &message) {
        own = message.headerFieldText(kMessageIdHeader).trimmed();
        if (!own.isEmpty())
            return Decision::Leave;
        const QString address = message.from().address();
        const int at = address.lastIndexOf(QLatin1Char('@'));
        // ASCII, as the header's text is written: an encoded word would
        // make the sent header differ from the recorded one.
        QString domain = at >= 0 && at + 1 < address.size() ? QString::fromLatin1(QUrl::toAce(address.mid(at + 1)))
                                                            : QString();
        if (domain.isEmpty())
            domain = QStringLiteral("localhost");
        own = QLatin1Char('<') + QUuid::createUuid().toString(QUuid::WithoutBraces) + QLatin1Char('@') + domain
                + QLatin1Char('>');
        message.setHeaderField(kMessageIdHeader, own);
        return Decision::Write;
    });
    if (!written) {
        qCCritical(eas) << "Cannot give message" << localMessageId << "a Message-ID";
        return QString();
    }
    return own;
}

bool MailStorageImpl::isDiscarded(const QString &localMessageId) const
{
    if (!mMailStore) {
        qCCritical(eas) << "QMailStore is null";
        return false;
    }
    const QMailMessageMetaData message = mMailStore->messageMetaData(messageId(localMessageId));
    return !message.id().isValid() || (message.status() & QMailMessage::Trash);
}

bool MailStorageImpl::holdsMessage(unsigned long long localMessageId, MessageKind kind, const QString &mark) const
{
    if (!mMailStore || !mMailAccountId.isValid())
        return false;
    const QMailMessageId id(localMessageId);
    const QMailMessageMetaData message = mMailStore->messageMetaData(id);
    if (!message.id().isValid() || message.parentAccountId() != mMailAccountId)
        return false;
    const quint64 status = message.status();
    switch (kind) {
    case AnyMessage:
        return true;
    case MeetingAnswerMessage:
        return (status & QMailMessage::Outgoing) && !(status & (QMailMessage::Sent | QMailMessage::Trash))
                && !mark.isEmpty() && message.customField(ExchangeActiveSync::MESSAGE_MEETING_ANSWER_FIELD) == mark;
    case OutboxMessage:
        // The flag the message server transmits by, whatever the folder.
        if (!(status & QMailMessage::Outbox) || (status & QMailMessage::Trash))
            return false;
        return mark.isEmpty() || mMailStore->message(id).headerFieldText(kMessageIdHeader).trimmed() == mark;
    }
    return false;
}

QList<unsigned long long> MailStorageImpl::foreignMessages(const QList<unsigned long long> &localMessageIds) const
{
    if (!mMailStore || !mMailAccountId.isValid())
        return localMessageIds;
    QMailMessageIdList named;
    named.reserve(localMessageIds.size());
    for (const unsigned long long id : localMessageIds)
        named.append(QMailMessageId(id));
    QSet<unsigned long long> own;
    for (const QMailMessageId &id : mMailStore->queryMessages(QMailMessageKey::id(named)
                                                              & QMailMessageKey::parentAccountId(mMailAccountId)))
        own.insert(id.toULongLong());
    QList<unsigned long long> foreign;
    for (const unsigned long long id : localMessageIds) {
        if (!own.contains(id))
            foreign.append(id);
    }
    return foreign;
}

bool MailStorageImpl::hasLeftOutbox(const QString &localMessageId) const
{
    if (!mMailStore) {
        qCCritical(eas) << "QMailStore is null";
        return false;
    }
    const QMailMessageMetaData message = mMailStore->messageMetaData(messageId(localMessageId));
    return !message.id().isValid() || (message.status() & (QMailMessage::Trash | QMailMessage::Sent))
            || !(message.status() & QMailMessage::Outbox);
}

bool MailStorageImpl::setAsideUnconfirmedSend(const QString &localMessageId)
{
    if (!mMailStore) {
        qCCritical(eas) << "QMailStore is null";
        return false;
    }
    // Nothing is left to send again when it is gone.
    const bool setAside = decideAndWrite<QMailMessageMetaData>({messageId(localMessageId)},
                                                                [](int, QMailMessageMetaData &message) {
        message.setStatus(QMailMessage::Outbox, false);
        message.setStatus(QMailMessage::Draft, true);
        message.setCustomField(ExchangeActiveSync::MESSAGE_SEND_UNCONFIRMED_FIELD, QStringLiteral("1"));
        return Decision::Write;
    });
    if (!setAside) {
        qCCritical(eas) << "Cannot take message" << localMessageId << "out of the Outbox";
        return false;
    }
    return true;
}

bool MailStorageImpl::isReply(const QString &localMessageId) const
{
    if (!mMailStore) {
        qCCritical(eas) << "QMailStore is null";
        return false;
    }
    const QMailMessageId id = messageId(localMessageId);
    if (!id.isValid())
        return false;
    const QMailMessageMetaData::ResponseType type = QMailMessageMetaData(id).responseType();
    return type == QMailMessageMetaData::Reply || type == QMailMessageMetaData::ReplyToAll;
}

bool MailStorageImpl::isForward(const QString &localMessageId) const
{
    if (!mMailStore) {
        qCCritical(eas) << "QMailStore is null";
        return false;
    }
    const QMailMessageId id = messageId(localMessageId);
    if (!id.isValid())
        return false;
    const QMailMessageMetaData::ResponseType type = QMailMessageMetaData(id).responseType();
    return type == QMailMessageMetaData::Forward || type == QMailMessageMetaData::ForwardPart;
}

bool MailStorageImpl::mergeICalIntoResponsePart(unsigned long long replyMessageId, const QString &iCalendar,
                                                const QString &folderServerId,
                                                EasItemsCommon::UserResponseType response, qint64 instanceId,
                                                QString *organizer)
{
    if (!mMailStore) {
        qCCritical(eas) << "No QMailStore";
        return false;
    }
    QMailMessage message = mMailStore->message(QMailMessageId(replyMessageId));
    // The answer is the organizer's alone, whoever the mail named.
    const QString address = organizerAddress(iCalendar);
    if (address.isEmpty()) {
        qCCritical(eas) << "The meeting names no organizer to answer";
        return false;
    }
    // The bare address of the meeting, not read again as text.
    message.setTo(QMailAddress(QString(), address));
    message.setCc({});
    message.setBcc({});
    const QSharedPointer<CalendarStorage> calendar = account() ? account()->calendarStorage() : nullptr;
    const QString reply = calendar ? calendar->encodeMeetingResponse(iCalendar, response, instanceId, folderServerId)
                                  : QString();
    if (reply.isEmpty()) {
        qCCritical(eas) << "No iCalendar data to send: the reply goes without it";
    } else {
        message.removeHeaderField(QStringLiteral("Date"));
        QString bodyText;
        if (const QMailMessagePartContainer *text = message.findPlainTextContainer())
            bodyText = text->body().data();
        else if (message.hasBody())
            bodyText = message.body().data();
        qCDebug(eas) << "Reply body length:" << bodyText.size();

        // Written again, as after a stop before the organizer was recorded,
        // the mail has its two parts once.
        message.clearParts();
        message.setMultipartType(QMailMessagePartContainer::MultipartAlternative);
        message.setStatus(QMailMessage::Outgoing | QMailMessage::ContentAvailable
                                  | QMailMessage::PartialContentAvailable | QMailMessage::Read,
                          true);
        // The answer's request alone sends it: an Outbox run would send it
        // a second way, also after that request failed.
        message.setStatus(QMailMessage::Outbox, false);
        message.setDate(QMailTimeStamp::currentDateTime());
        QMailMessagePart textPart = QMailMessagePart::fromData(
                bodyText, QMailMessageContentDisposition(QMailMessageContentDisposition::None),
                QMailMessageContentType("text/plain; charset=\"utf-8\""), QMailMessageBody::Base64);
        textPart.removeHeaderField(QStringLiteral("Content-Disposition"));
        QMailMessagePart calendarPart = QMailMessagePart::fromData(
                reply, QMailMessageContentDisposition(QMailMessageContentDisposition::None),
                QMailMessageContentType("text/calendar; charset=\"utf-8\"; method=REPLY"), QMailMessageBody::Base64);
        calendarPart.removeHeaderField(QStringLiteral("Content-Disposition"));
        message.appendPart(textPart);
        message.appendPart(calendarPart);
    }
    if (!mMailStore->updateMessage(&message)) {
        qCCritical(eas) << "Failed updating the reply message";
        return false;
    }
    qCDebug(eas) << "Updated message:" << replyMessageId;
    if (organizer)
        *organizer = address;
    return true;
}

bool MailStorageImpl::updateCalendarResponsePart(unsigned long long replyMessageId, const QString &iCalendar,
                                                 const QString &folderServerId,
                                                 EasItemsCommon::UserResponseType response, qint64 instanceId,
                                                 QString *organizer)
{
    qCDebug(eas) << "Updating meeting response:" << replyMessageId << ", using iCalData provided"
                 << ", user reponse:" << response;
    return mergeICalIntoResponsePart(replyMessageId, iCalendar, folderServerId, response, instanceId, organizer);
}

bool MailStorageImpl::updateCalendarResponsePart(unsigned long long replyMessageId,
                                                 unsigned long long invitationMessageId,
                                                 EasItemsCommon::UserResponseType response, qint64 instanceId,
                                                 QString *organizer)
{
    qCDebug(eas) << "Updating meeting response:" << replyMessageId << ", invitation:" << invitationMessageId
                 << ", user reponse:" << response;
    const QString text = invitationText(invitationMessageId);
    return !text.isEmpty() && mergeICalIntoResponsePart(replyMessageId, text, QString(), response, instanceId, organizer);
}

QString MailStorageImpl::invitationText(unsigned long long invitationMessageId)
{
    if (!mMailStore) {
        qCCritical(eas) << "No QMailStore";
        return QString();
    }
    const QMailMessage invitation = mMailStore->message(QMailMessageId(invitationMessageId));
    const QMailMessagePartContainer *part = findInvitationPart(invitation);
    if (!part) {
        qCCritical(eas) << "No iCal data in invitation";
        return QString();
    }
    if (!part->hasBody()) {
        qCCritical(eas) << "No body in calendar invitation part";
        return QString();
    }
    return part->body().data();
}

const QMailMessagePart *MailStorageImpl::findPart(const QMailMessage &message, const QString &location,
                                                  const char *missing)
{
    QMailMessagePart::Location partLocation(location);
    partLocation.setContainingMessageId(message.id());
    if (!message.contains(partLocation)) {
        qCCritical(eas) << missing;
        return nullptr;
    }
    return &message.partAt(partLocation);
}

bool MailStorageImpl::updateMessagePart(unsigned long long localMessageId, const QString &location,
                                        const QString &contentType, const QByteArray &data, const QString &subtype)
{
    return setMessagePart(localMessageId, location, contentType, subtype, data.size(),
                          [&data](const QMailMessageContentType &type) {
                              return QMailMessageBody::fromData(data, type, QMailMessageBody::NoEncoding,
                                                                QMailMessageBody::AlreadyEncoded);
                          });
}

bool MailStorageImpl::updateMessagePartFromFile(unsigned long long localMessageId, const QString &location,
                                                const QString &contentType, const QString &fileName,
                                                const QString &subtype)
{
    const QFileInfo file(fileName);
    if (!file.isFile()) {
        qCCritical(eas) << "No downloaded file" << fileName;
        return false;
    }
    return setMessagePart(localMessageId, location, contentType, subtype, file.size(),
                          [&fileName](const QMailMessageContentType &type) {
                              return QMailMessageBody::fromFile(fileName, type, QMailMessageBody::NoEncoding,
                                                                QMailMessageBody::AlreadyEncoded);
                          });
}

bool MailStorageImpl::setMessagePart(unsigned long long localMessageId, const QString &location,
                                     const QString &contentType, const QString &subtype, qint64 size,
                                     const std::function<QMailMessageBody(const QMailMessageContentType &)> &makeBody)
{
    if (!mMailStore) {
        qCCritical(eas) << "QMailStore is null";
        return false;
    }
    const QMailMessageId id(localMessageId);
    if (!mMailStore->messageMetaData(id).id().isValid()) {
        qCCritical(eas) << "invalid local mesage id" << localMessageId;
        return false;
    }
    QList<int> written;
    return decideAndWrite<QMailMessage>({id}, [&](int, QMailMessage &message) {
        if (!findPart(message, location, "can't find attachment part in the message"))
            return Decision::Leave;
        setPartBody(message, location, contentType, subtype, size, makeBody);
        return Decision::Write;
    }, {QStringList()}, &written) && !written.isEmpty();
}

void MailStorageImpl::setPartBody(QMailMessage &message, const QString &location, const QString &contentType,
                                  const QString &subtype, qint64 size,
                                  const std::function<QMailMessageBody(const QMailMessageContentType &)> &makeBody)
{
    QMailMessagePart::Location partLocation(location);
    partLocation.setContainingMessageId(message.id());
    QMailMessagePart &part = message.partAt(partLocation);

    // The filename stays the server's file reference, which a later
    // download asks for again; the part's name shows the display name.
    QMailMessageContentDisposition disposition = part.contentDisposition();
    const QString displayName = part.displayName();
    disposition.setSize(int(size));
    part.setContentDisposition(disposition);

    QMailMessageContentType type = part.contentType();
    QString major;
    QString minor;
    if (!contentType.isEmpty()) {
        major = contentType;
    } else {
        const QString name = QMimeDatabase().mimeTypeForFile(displayName).name();
        ExchangeActiveSync::getTypeParts(name, &major, &minor);
    }
    type.setType(major.toUtf8());
    if (!subtype.isEmpty())
        minor = subtype;
    if (!minor.isEmpty())
        type.setSubType(minor.toUtf8());
    part.setBody(makeBody(type), QMailMessageBody::None);
}

bool MailStorageImpl::isAttachmentDownloaded(unsigned long long localMessageId, const QString &location)
{
    if (!mMailStore) {
        qCCritical(eas) << "QMailStore is null";
        return false;
    }
    const QMailMessage message = mMailStore->message(QMailMessageId(localMessageId));
    if (!message.id().isValid()) {
        qCCritical(eas) << "invalid local mesage id" << localMessageId;
        return false;
    }
    const QMailMessagePart *part = findPart(message, location, "can't find attachment part in the message");
    return part && part->hasBody();
}

int MailStorageImpl::isAttachmentPart(unsigned long long localMessageId, const QString &location)
{
    if (!mMailStore) {
        qCCritical(eas) << "QMailStore is null";
        return -1;
    }
    const QMailMessage message = mMailStore->message(QMailMessageId(localMessageId));
    if (!message.id().isValid()) {
        qCCritical(eas) << "invalid local mesage id" << localMessageId;
        return -1;
    }
    const QMailMessagePart *part = findPart(message, location, "can't find attachment part in the message");
    if (!part)
        return -1;
    return part->contentDisposition().type() != QMailMessageContentDisposition::None ? 1 : 0;
}

QString MailStorageImpl::fileReferenceFromLocation(unsigned long long localMessageId, const QString &location)
{
    if (!mMailStore) {
        qCCritical(eas) << "QMailStore is null";
        return QString();
    }
    const QMailMessage message = mMailStore->message(QMailMessageId(localMessageId));
    QMailMessagePart::Location partLocation(location);
    partLocation.setContainingMessageId(message.id());
    if (!message.contains(partLocation)) {
        qCCritical(eas) << "message" << localMessageId << "do not have message part with location" << location;
        return QString();
    }
    return textUpToZero(message.partAt(partLocation).contentDisposition().filename(), true);
}

int MailStorageImpl::estimatedDataSizeFromLocation(unsigned long long localMessageId, const QString &location)
{
    if (!mMailStore) {
        qCCritical(eas) << "QMailStore is null";
        return -1;
    }
    const QMailMessage message = mMailStore->message(QMailMessageId(localMessageId));
    QMailMessagePart::Location partLocation(location);
    partLocation.setContainingMessageId(message.id());
    if (!message.contains(partLocation)) {
        qCCritical(eas) << "message" << localMessageId << "do not have message part with location" << location;
        return -1;
    }
    return message.partAt(partLocation).contentDisposition().size();
}

QString MailStorageImpl::serverUidFromMessageId(unsigned long long localMessageId)
{
    if (!mMailStore) {
        qCCritical(eas) << "QMailStore is null";
        return QString();
    }
    // The metadata alone: a fetch of many messages reads this for each.
    return mMailStore->messageMetaData(QMailMessageId(localMessageId)).serverUid();
}

QStringList MailStorageImpl::queryAttachmentsLocations(unsigned long long localMessageId, bool includeAvailable)
{
    QStringList locations;
    if (!mMailStore) {
        qCCritical(eas) << "QMailStore is null";
        return locations;
    }
    const QMailMessage message = mMailStore->message(QMailMessageId(localMessageId));
    for (const QMailMessagePart::Location &location : message.findAttachmentLocations()) {
        if (!includeAvailable && message.partAt(location).contentAvailable())
            continue;
        locations.append(location.toString(true));
    }
    return locations;
}
