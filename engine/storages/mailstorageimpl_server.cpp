#include "mailstorageimpl.h"

#include "calendarstorage.h"
#include "debugtools.h"
#include "easaccount.h"
#include "easdatabase.h"
#include "eastags.h"
#include "exchangeactivesync.h"
#include "mailaddresstext.h"

#include <qmailstore.h>

#include <QScopedPointer>
#include <QTextCodec>

#include <algorithm>

namespace {

const QMailFolderId kLocalStorageFolder(1);

QMailMessageId messageId(const QString &localId)
{
    return QMailMessageId(localId.toULongLong());
}

// The protocol's date form, "2026-12-01T09:15:00.000Z".
QMailTimeStamp protocolTime(const QString &text)
{
    return QMailTimeStamp(QDateTime::fromString(text, Qt::ISODateWithMs));
}

// One address a piece of the text, split at the separator.
QList<QMailAddress> splitAddresses(const QString &text, QChar separator)
{
    QList<QMailAddress> addresses;
    for (const QString &piece : text.split(separator, Qt::SkipEmptyParts))
        addresses.append(MailAddressText::single(piece));
    return addresses;
}

// An address list as mail headers write it: a comma inside a quoted display
// name ("Doe, John" <john@example.test>) does not split.
QList<QMailAddress> addressList(const QString &text)
{
    return MailAddressText::list(text);
}

bool isCancellation(const EasEmailItem &item)
{
    return item.messageClass().startsWith(ExchangeActiveSync::MESSAGE_CLASS_MEETING_REQUEST_CANCELLED);
}

bool isInvitation(const EasEmailItem &item)
{
    return !isCancellation(item)
            && (item.messageClass().startsWith(ExchangeActiveSync::MESSAGE_CLASS_MEETING_REQUEST)
                || !item.meetingRequest().globalObjId().isEmpty());
}

bool isUtf8(const QByteArray &bytes)
{
    QTextCodec::ConverterState state;
    QTextCodec::codecForMib(106)->toUnicode(bytes.constData(), bytes.size(), &state);
    return state.invalidChars == 0 && state.remainingChars == 0;
}

bool isWholeMime(const EasBodyContainer &body)
{
    return body.type() == EasBodyContainer::MimeBody && !body.truncated();
}

// Empties the text of a message whose text the server replaced: a cut text
// is not stored, the whole one comes when the user asks for it.
void dropText(QMailMessage &message)
{
    for (QMailMessagePartContainer *text : {message.findPlainTextContainer(), message.findHtmlContainer()}) {
        if (text)
            text->setBody(QMailMessageBody::fromData(QString(), text->contentType(), QMailMessageBody::EightBit));
    }
}

// The stored part of a listed attachment: the placeholder (downloaded or
// not) of its file reference, else, given byName, a part with content of
// its name, as a MIME body brings them, when no other part or listed
// attachment bears that name: of two of one name, which is which cannot be
// told. -1 without.
int heldPart(const QList<QMailMessagePart> &parts, const EasAttachmentContainer &attachment,
             const QList<EasAttachmentContainer> &listed, bool byName)
{
    const QByteArray reference = attachment.fileReference().toUtf8();
    for (int i = 0; i < parts.size(); ++i) {
        if (!reference.isEmpty() && parts.at(i).contentDisposition().filename() == reference)
            return i;
    }
    const QString name = attachment.displayName();
    if (!byName || name.isEmpty())
        return -1;
    const auto sameName = [&name](const EasAttachmentContainer &other) { return other.displayName() == name; };
    if (std::count_if(listed.cbegin(), listed.cend(), sameName) != 1)
        return -1;
    int found = -1;
    for (int i = 0; i < parts.size(); ++i) {
        if (parts.at(i).displayName() != name)
            continue;
        if (found >= 0)
            return -1;
        found = i;
    }
    return found >= 0 && parts.at(found).hasBody() ? found : -1;
}

bool isAttachmentCode(unsigned int code)
{
    return code >= EasTag::AirSyncBaseAttachments && code <= EasTag::AirSyncBaseIsInline;
}

// What the user writes of a draft.
bool isComposedCode(unsigned int code)
{
    static const QList<unsigned int> composed = {
        EasTag::EmailDateReceived, EasTag::EmailImportance, EasTag::EmailSubject, EasTag::EmailTo, EasTag::EmailCc,
        EasTag::EmailFrom, EasTag::EmailReplyTo, EasTag::AirSyncBaseType, EasTag::AirSyncBaseData,
        EasTag::AirSyncBaseEstimatedDataSize, EasTag::AirSyncBasePreview,
    };
    return isAttachmentCode(code) || composed.contains(code);
}

// The fields an Add carries, applied when the server adds a mail that is
// already stored (after a resync): nothing is stored twice, and the stored
// message takes what the Add says but its content. A mail's content never
// changes on the server, and the stored one may hold the body and the
// attachments the user downloaded.
const QList<unsigned int> kAddedFields = {
    EasTag::AirSyncCollectionId, EasTag::EmailDateReceived, EasTag::EmailImportance, EasTag::EmailSubject, EasTag::EmailRead,
    EasTag::EmailTo, EasTag::EmailCc, EasTag::EmailFrom, EasTag::EmailReplyTo, EasTag::Email2LastVerbExecuted,
};
// A server's draft is the exception: its content may have been rewritten.
const QList<unsigned int> kAddedDraftFields = {
    EasTag::AirSyncBaseData, EasTag::AirSyncBaseEstimatedDataSize, EasTag::AirSyncBaseAttachments,
};

void setPriority(QMailMessage &message, bool high, bool low)
{
    message.setStatus(QMailMessage::HighPriority, high);
    message.setStatus(QMailMessage::LowPriority, low);
}

void setLastVerb(QMailMessage &message, EasEmailItem::LastVerbExecutedValues verb)
{
    if (verb < EasEmailItem::LastVerbReplyToSender || verb > EasEmailItem::LastVerbForward)
        return;
    message.setStatus(QMailMessage::Replied, verb == EasEmailItem::LastVerbReplyToSender);
    message.setStatus(QMailMessage::RepliedAll, verb == EasEmailItem::LastVerbReplyToAll);
    message.setStatus(QMailMessage::Forwarded, verb == EasEmailItem::LastVerbForward);
}

// The announced sizes of the message's attachment placeholders.
unsigned int attachmentsSize(const QMailMessage &message)
{
    unsigned int total = 0;
    for (const QMailMessagePart::Location &location : message.findAttachmentLocations()) {
        const int size = message.partAt(location).contentDisposition().size();
        if (size > 0)
            total += size;
    }
    return total;
}

} // namespace

bool MailStorageImpl::updateEmails(QList<EasEmailItem> &added, QList<EasEmailItem> &changed,
                                   const QStringList &deleted, const QString &collectionId)
{
    dropMailsKeptPastTheirSend();
    EasDatabase *database = EasDatabase::instance();
    const QMap<QString, QString> folders = database->serverToLocalFolderIds(accountId());
    // Only the ids this batch names: a whole folder's map per window would
    // make a large folder's first sync cost the square of its size.
    QStringList wanted = deleted;
    for (const EasEmailItem &item : qAsConst(changed)) {
        if (item.localId().isEmpty())
            wanted.append(item.serverId());
    }
    QMap<QString, QString> emails = database->serverToLocalEmailIds(accountId(), collectionId, wanted);
    // A mapping kept for a removed mail names no message, even once its
    // local id is another mail's, or this batch's new mail takes it: the
    // server's word on it leaves that mail be.
    for (auto it = emails.begin(); it != emails.end();) {
        if (mappedMail(it.value(), it.key()) != MappedMail::Stored)
            it = emails.erase(it);
        else
            ++it;
    }
    for (EasEmailItem &item : added)
        item.setLocalCollectionId(folders.value(item.collectionId()).toULongLong());

    if (!addEmailItems(added)) {
        qCCritical(eas) << "failed to add email items";
        return false;
    }
    // A change of a mail this batch added is of the added mail.
    QHash<QString, QString> addedHere;
    for (const EasEmailItem &item : qAsConst(added))
        addedHere.insert(item.serverId(), item.localId());
    for (EasEmailItem &item : changed) {
        if (item.localId().isEmpty() && !emails.contains(item.serverId()) && addedHere.contains(item.serverId()))
            item.setLocalId(addedHere.value(item.serverId()));
    }
    if (!updateEmailItems(changed, emails)) {
        qCCritical(eas) << "failed to update email items";
        rollBackAddedEmailItems(added);
        return false;
    }
    if (deleted.isEmpty())
        return true;
    const bool removed = deleteServerMails(deleted, emails);
    if (!removed) {
        qCCritical(eas) << "failed to remove email items";
        rollBackAddedEmailItems(added);
    }
    return removed;
}

bool MailStorageImpl::addEmailItems(QList<EasEmailItem> &items)
{
    if (!mMailStore) {
        qCCritical(eas) << "QMailStore is null";
        return false;
    }
    QList<QMailMessage *> messages;
    if (!messagesFromEmailItems(items, QMailMessage::New, &messages))
        return false;
    for (QMailMessage *message : qAsConst(messages))
        MailServerRecord::recordServerVersion(*message);
    const bool stored = messages.isEmpty() || mMailStore->addMessages(messages);
    if (stored) {
        for (int i = 0; i < messages.size(); ++i)
            items[i].setLocalId(QString::number(messages.at(i)->id().toULongLong()));
    } else {
        qCCritical(eas) << "can't add messages to QMF DB";
    }
    qDeleteAll(messages);
    return stored;
}

bool MailStorageImpl::messagesFromEmailItems(const QList<EasEmailItem> &items, quint64 status,
                                             QList<QMailMessage *> *messages) const
{
    mBatchFolderStatus.clear();
    bool made = true;
    for (const EasEmailItem &item : items) {
        QMailMessage *message = mailMessageFromEmailItem(item);
        if (!message) {
            qCCritical(eas) << "Can't create QMailMessage from EasEmailItem";
            qDeleteAll(*messages);
            messages->clear();
            made = false;
            break;
        }
        message->setStatus(status, true);
        messages->append(message);
    }
    mBatchFolderStatus.clear();
    return made;
}

QMailMessage *MailStorageImpl::mailMessageFromEmailItem(const EasEmailItem &item) const
{
    const QMailMessageId storedId = messageId(item.localId());
    if (storedId.isValid())
        return new QMailMessage(storedId);

    QScopedPointer<QMailMessage> message(new QMailMessage);
    message->setParentAccountId(mMailAccountId);
    message->setParentFolderId(QMailFolderId(item.localCollectionId()));
    message->setFrom(MailAddressText::single(item.fromAddress()));
    message->setSubject(item.subject());
    const QMailTimeStamp received = protocolTime(item.dateReceived());
    message->setDate(received);
    message->setReceivedDate(received);
    if (!item.recipientsTo().isEmpty())
        message->setTo(addressList(item.recipientsTo()));
    else
        message->setTo(splitAddresses(item.replyTo(), QLatin1Char(';')));
    message->setCc(addressList(item.recipientsCc()));
    message->setReplyTo(MailAddressText::single(item.replyTo()));

    const EasBodyContainer body = item.body();
    setMessageBody(*message, body, true);
    message->setMessageType(QMailMessage::Email);
    message->setServerUid(item.serverId().isEmpty() ? item.longId() : item.serverId());
    setCustomFields(*message, item);
    setLastVerb(*message, item.lastVerbExecuted());
    message->setStatus(QMailMessage::Read, item.read());
    message->setStatus(QMailMessage::ReadElsewhere, item.read());
    message->setStatus(QMailMessage::CalendarInvitation, isInvitation(item));
    message->setStatus(QMailMessage::CalendarCancellation, isCancellation(item));
    if (isInvitation(item) || isCancellation(item))
        addInvitationPart(*message, item);

    // A whole MIME body brings the attachments themselves: placeholders
    // would put empty parts over them.
    if (isWholeMime(body))
        message->setSize(qMax(uint(body.estimatedDataSize()), uint(body.bytes().size())));
    else
        message->setSize(body.estimatedDataSize() + setAttachmentsToMailMessage(message.data(), item));
    if (item.importance() == EasEmailItem::LowImportance)
        message->setStatus(QMailMessage::LowPriority, true);
    else if (item.importance() == EasEmailItem::HighImportance)
        message->setStatus(QMailMessage::HighPriority, true);
    setFolderFlags(*message);
    return message.take();
}

void MailStorageImpl::setCustomFields(QMailMessage &message, const EasEmailItem &item) const
{
    QMap<QString, QString> fields = message.customFields();
    if (item.messageClass().isEmpty())
        fields.remove(ExchangeActiveSync::MESSAGE_CLASS_FIELD);
    else
        fields.insert(ExchangeActiveSync::MESSAGE_CLASS_FIELD, item.messageClass());
    const QByteArray globalObjId = item.meetingRequest().globalObjId();
    if (globalObjId.isEmpty())
        fields.remove(ExchangeActiveSync::MESSAGE_GLOBAL_OBJ_ID);
    else
        fields.insert(ExchangeActiveSync::MESSAGE_GLOBAL_OBJ_ID,
                      QString::fromLatin1(globalObjId.constData(), int(qstrnlen(globalObjId.constData(),
                                                                                 uint(globalObjId.size())))));
    if (!fields.isEmpty())
        message.setCustomFields(fields);
}

void MailStorageImpl::setFolderFlags(QMailMessage &message) const
{
    if (!message.parentFolderId().isValid() || !mMailStore)
        return;
    const quint64 folder = message.parentFolderId().toULongLong();
    auto found = mBatchFolderStatus.constFind(folder);
    if (found == mBatchFolderStatus.constEnd())
        found = mBatchFolderStatus.insert(folder, mMailStore->folder(message.parentFolderId()).status());
    const quint64 folderStatus = found.value();
    message.setStatus(QMailMessage::Draft, folderStatus & QMailFolder::Drafts);
    message.setStatus(QMailMessage::Trash, folderStatus & QMailFolder::Trash);
    message.setStatus(QMailMessage::Junk, folderStatus & QMailFolder::Junk);
}

// Without a calendar store the mail is kept without its calendar part: a
// missing part is better than a folder that never syncs again.
bool MailStorageImpl::addInvitationPart(QMailMessage &message, const EasEmailItem &item) const
{
    QString bodyText;
    if (const QMailMessagePartContainer *text = message.findPlainTextContainer())
        bodyText = text->body().data();
    else if (const QMailMessagePartContainer *html = message.findHtmlContainer())
        bodyText = html->body().data();

    const QSharedPointer<CalendarStorage> calendar = account() ? account()->calendarStorage()
                                                               : QSharedPointer<CalendarStorage>();
    if (!calendar) {
        qCWarning(eas) << "No calendar storage object: the invitation is stored without its calendar part";
        return false;
    }
    const bool cancellation = isCancellation(item);
    const QString iTIP = calendar->iTIPRequestData(item.meetingRequest(), message.subject(), bodyText, cancellation);
    const QMailMessagePart invitation = QMailMessagePart::fromData(
            iTIP, QMailMessageContentDisposition(QMailMessageContentDisposition::None),
            QMailMessageContentType(cancellation ? "text/calendar;method=CANCEL;charset=UTF-8"
                                                 : "text/calendar;method=REQUEST;charset=UTF-8"),
            QMailMessageBody::NoEncoding);

    QMailMessagePart content;
    if (message.multipartType() != QMailMessagePartContainer::MultipartNone) {
        content.setMultipartType(message.multipartType());
        for (uint i = 0; i < message.partCount(); ++i)
            content.appendPart(message.partAt(i));
    } else {
        content.setBody(message.body());
    }
    message.clearParts();
    message.setMultipartType(QMailMessagePartContainer::MultipartAlternative);
    message.appendPart(content);
    message.appendPart(invitation);
    return true;
}

void MailStorageImpl::setMessageBody(QMailMessage &message, const EasBodyContainer &body, bool takePreview) const
{
    if (takePreview) {
        if (!body.preview().isEmpty())
            message.setPreview(body.preview());
        else if (!body.data().isEmpty())
            message.setPreview(body.data());
    }
    // Less than the phone holds takes nothing away from it.
    if (body.truncated() && (message.status() & QMailMessage::ContentAvailable))
        return;
    // A stored mail's cut body made whole: a listing would cut it again.
    const bool fetched = !body.truncated() && message.id().isValid()
            && !(message.status() & QMailMessage::ContentAvailable);
    if (!body.truncated()) {
        if (body.type() == EasBodyContainer::MimeBody) {
            qCInfo(eas) << "handling MIME body";
            // The MIME text replaces the whole message; what places it in
            // the store, and its flags, stay.
            const QMailMessageId id = message.id();
            const QMailAccountId account = message.parentAccountId();
            const QMailFolderId folder = message.parentFolderId();
            const QMailThreadId thread = message.parentThreadId();
            const QMailMessageId inResponseTo = message.inResponseTo();
            const QMailFolderId restoreFolder = message.restoreFolderId();
            const QString serverUid = message.serverUid();
            const quint64 status = message.status();
            const QString scheme = message.contentScheme();
            const QString identifier = message.contentIdentifier();
            const QMap<QString, QString> customFields = message.customFields();
            const quint64 version = message.version();
            message = QMailMessage::fromRfc2822(body.bytes());
            message.setId(id);
            message.setVersion(version);
            message.setParentAccountId(account);
            message.setParentFolderId(folder);
            message.setParentThreadId(thread);
            message.setInResponseTo(inResponseTo);
            message.setRestoreFolderId(restoreFolder);
            message.setServerUid(serverUid);
            message.setStatus(status);
            message.setContentScheme(scheme);
            message.setContentIdentifier(identifier);
            message.setCustomFields(customFields);
            message.setMessageType(QMailMessage::Email);
            message.setStatus(QMailMessage::HasAttachments, !message.findAttachmentLocations().isEmpty());
        } else {
            qCInfo(eas) << "handling non-MIME email body";
            const QByteArray bytes = body.bytes();
            if (!bytes.isEmpty()) {
                // Text that is not UTF-8 is kept as it came, with no
                // charset claimed for it.
                const bool utf8 = isUtf8(bytes);
                QMailMessageContentType type;
                if (utf8)
                    type.setCharset("UTF-8");
                QMailMessage::ContentType content = QMailMessage::UnknownContent;
                switch (body.type()) {
                case EasBodyContainer::PlainTextBody:
                    type.setType("text");
                    type.setSubType("plain");
                    content = QMailMessage::PlainTextContent;
                    break;
                case EasBodyContainer::HtmlBody:
                    type.setType("text");
                    type.setSubType("html");
                    content = QMailMessage::HtmlContent;
                    break;
                case EasBodyContainer::RtfBody:
                    type.setType("text");
                    type.setSubType("plain");
                    content = QMailMessage::RichTextContent;
                    break;
                case EasBodyContainer::BodyTypeUnset:
                    type.setType("");
                    break;
                default:
                    qCWarning(eas) << "unhandled body type" << body.type();
                    type.setType("text");
                    type.setSubType("plain");
                }
                message.setContent(content);
                message.setPlainTextBody(utf8 ? QMailMessageBody::fromData(QString::fromUtf8(bytes), type,
                                                                           QMailMessageBody::EightBit)
                                              : QMailMessageBody::fromData(bytes, type, QMailMessageBody::EightBit));
            }
        }
    }
    message.setStatus(QMailMessage::ContentAvailable, !body.truncated());
    message.setStatus(QMailMessage::PartialContentAvailable, !body.bytes().isEmpty());
    if (fetched)
        MailServerRecord::markBodyFetched(message);
}

unsigned int MailStorageImpl::setAttachmentsToMailMessage(QMailMessage *message, const EasEmailItem &item,
                                                          bool byName) const
{
    // What the phone holds of an attachment stays: what the user downloaded,
    // and what a MIME body brought.
    QList<QMailMessagePart> held;
    for (const QMailMessagePart::Location &location : message->findAttachmentLocations())
        held.append(message->partAt(location));
    QList<QMailMessagePart> inlineParts;
    QList<QMailMessagePart> attachments;
    unsigned int total = 0;
    const QList<EasAttachmentContainer> listed = item.attachments();
    QSet<QString> untold;
    for (const EasAttachmentContainer &attachment : listed) {
        total += attachment.estimatedDataSize();
        const int kept = heldPart(held, attachment, listed, byName);
        if (kept < 0)
            untold.insert(attachment.displayName());
        if (kept >= 0) {
            (attachment.isInline() ? inlineParts : attachments).append(held.takeAt(kept));
            continue;
        }
        QMailMessageContentDisposition disposition(attachment.isInline() ? QMailMessageContentDisposition::Inline
                                                                         : QMailMessageContentDisposition::Attachment);
        disposition.setFilename(attachment.fileReference().toUtf8());
        disposition.setSize(attachment.estimatedDataSize());
        QMailMessageContentType type;
        if (attachment.isInline()) {
            type = QMailMessageContentType("image/x-as-proxy-attachment");
        } else {
            if (attachment.method() != EasAttachmentContainer::NormalAttachment
                && attachment.method() != EasAttachmentContainer::EmbeddedMessage)
                qCCritical(eas) << "Not handled attachment type."
                                << "Considering it as a normal attachment";
            type = QMailMessageContentType("text/x-as-proxy-attachment");
        }
        if (!attachment.displayName().isEmpty())
            type.setName("=?UTF-8?B?" + attachment.displayName().toUtf8().toBase64() + "?=");
        QMailMessagePart part = QMailMessagePart::fromData(QString(), disposition, type, QMailMessageBody::NoEncoding);
        if (!attachment.contentId().isEmpty())
            part.setContentID(attachment.contentId());
        if (!attachment.contentLocation().isEmpty())
            part.setContentLocation(attachment.contentLocation());
        (attachment.isInline() ? inlineParts : attachments).append(part);
    }
    // Content held under a listed name whose part cannot be told stays
    // beside the server's list.
    for (const QMailMessagePart &part : qAsConst(held)) {
        if (byName && part.hasBody() && untold.contains(part.displayName()))
            (part.contentDisposition().type() == QMailMessageContentDisposition::Inline ? inlineParts : attachments)
                    .append(part);
    }
    message->setInlineImages(inlineParts);
    message->setAttachments(attachments);
    message->setStatus(QMailMessage::HasAttachments, !inlineParts.isEmpty() || !attachments.isEmpty());
    return total;
}

bool MailStorageImpl::updateEmailItems(QList<EasEmailItem> &items, const QMap<QString, QString> &serverToLocal)
{
    if (!mMailStore) {
        qCCritical(eas) << "QMailStore is null";
        return false;
    }
    QList<QMailMessageId> ids;
    QList<EasEmailItem *> itemOf;
    QList<QStringList> serverIds;
    for (EasEmailItem &item : items) {
        QMailMessageId id;
        if (!item.localId().isEmpty())
            id = messageId(item.localId());
        else if (!item.serverId().isEmpty())
            id = messageId(serverToLocal.value(item.serverId()));
        if (!id.isValid()) {
            qCWarning(eas) << "messageId" << id.toULongLong() << " and longID" << item.longId() << "are invalid";
            continue;
        }
        ids.append(id);
        itemOf.append(&item);
        // A search result is stored under its LongId.
        serverIds.append(item.longId().isEmpty() ? QStringList{item.serverId()} : QStringList());
    }
    return decideAndWrite<QMailMessage>(ids, [&](int i, QMailMessage &message) {
        // The database's mapping follows the message by its local id.
        itemOf.at(i)->setLocalId(QString::number(message.id().toULongLong()));
        setChangesToEmailMessage(message, *itemOf.at(i));
        return Decision::Write;
    }, serverIds);
}

void MailStorageImpl::setChangesToEmailMessage(QMailMessage &message, const EasEmailItem &item) const
{
    QList<unsigned int> codes = item.changedFields();
    if (codes.isEmpty())
        return;
    // A server change always lists the server id (the Sync model appends
    // it); an Add of a stored mail comes tagged with the file reference alone.
    const bool readded = codes.contains(EasTag::AirSyncBaseFileReference) && !codes.contains(EasTag::AirSyncServerId);
    if (readded) {
        codes.removeAll(EasTag::AirSyncBaseFileReference);
        for (unsigned int code : kAddedFields) {
            if (!codes.contains(code))
                codes.append(code);
        }
    }
    // The server's version of a draft the user edited does not replace the
    // edit; its read state and flags still come. One the phone holds as
    // the server last gave it takes the server's version whole, also when a
    // listing names it again: it may have been rewritten meanwhile.
    // A mail waiting to go keeps what the user sent too, and its place.
    const bool waiting = MailServerRecord::isWaitingToGo(message);
    const bool edited = waiting || MailServerRecord::isEditedDraft(message);
    if (edited)
        codes.erase(std::remove_if(codes.begin(), codes.end(), isComposedCode), codes.end());
    const bool serverDraft = !edited && (message.status() & QMailMessage::Draft) && !message.serverUid().isEmpty();
    if (readded && serverDraft) {
        for (unsigned int code : kAddedDraftFields) {
            if (!codes.contains(code))
                codes.append(code);
        }
    }

    const EasBodyContainer body = item.body();
    // A mail's content does not change on the server: the body and the
    // attachments of a mail the phone holds whole stay as they are, save
    // for a whole MIME body, which brings all.
    const bool contentHeld = (message.status() & QMailMessage::ContentAvailable) && !serverDraft;
    bool contentChanged = false;
    bool bodyDone = false;
    bool attachmentsChanged = false;
    bool previewSet = false;
    QString preview;
    unsigned int size = 0;
    for (unsigned int code : qAsConst(codes)) {
        switch (code) {
        case EasTag::AirSyncServerId:
            message.setServerUid(item.serverId());
            break;
        case EasTag::AirSyncCollectionId: {
            const EasFolderItem folder = EasDatabase::instance()->folderItemByServerId(accountId(),
                                                                                       item.collectionId());
            const QMailFolderId target(folder.localId().toULongLong());
            // The user's move not yet on the server stands.
            if (target.isValid() && target != message.parentFolderId() && !message.previousParentFolderId().isValid()
                && !waiting)
                message.setParentFolderId(target);
            break;
        }
        case EasTag::EmailDateReceived:
            message.setDate(protocolTime(item.dateReceived()));
            if (readded)
                message.setReceivedDate(message.date());
            contentChanged = true;
            break;
        case EasTag::EmailImportance:
            switch (item.importance()) {
            case EasEmailItem::LowImportance:
                setPriority(message, false, true);
                break;
            case EasEmailItem::NormalImportance:
                setPriority(message, false, false);
                break;
            case EasEmailItem::HighImportance:
                setPriority(message, true, false);
                break;
            default:
                qCCritical(eas) << "unhandled importance value" << item.importance();
            }
            contentChanged = true;
            break;
        case EasTag::EmailSubject:
            message.setSubject(item.subject());
            contentChanged = true;
            break;
        case EasTag::EmailRead:
            // The message was read from the store just now: a read change
            // another process made while this window was on its way shows.
            MailServerRecord::takeServerRead(message, item.read());
            break;
        case EasTag::EmailTo:
            message.setTo(addressList(item.recipientsTo()));
            contentChanged = true;
            break;
        case EasTag::EmailCc:
            message.setCc(addressList(item.recipientsCc()));
            contentChanged = true;
            break;
        case EasTag::EmailFrom:
            message.setFrom(MailAddressText::single(item.fromAddress()));
            contentChanged = true;
            break;
        case EasTag::EmailReplyTo:
            message.setReplyTo(MailAddressText::single(item.replyTo()));
            contentChanged = true;
            break;
        case EasTag::EmailCategories:
        case EasTag::EmailCategory:
        case EasTag::EmailFlag:
        case EasTag::AirSyncBaseTruncated:
        case EasTag::Email2LastVerbExecutionTime:
            break;
        case EasTag::AirSyncBaseType:
        case EasTag::AirSyncBaseData:
            if (!bodyDone) {
                // The text held is no longer the server's.
                if (serverDraft && body.truncated()) {
                    message.setStatus(QMailMessage::ContentAvailable, false);
                    dropText(message);
                }
                if (isWholeMime(body) || !contentHeld)
                    setMessageBody(message, body, false);
                bodyDone = true;
                if (preview.isEmpty() && !body.data().isEmpty()) {
                    preview = body.data();
                    previewSet = true;
                }
            }
            contentChanged = true;
            break;
        case EasTag::AirSyncBaseEstimatedDataSize:
            size = body.estimatedDataSize();
            contentChanged = true;
            break;
        case EasTag::AirSyncBaseAttachments:
        case EasTag::AirSyncBaseAttachment:
        case EasTag::AirSyncBaseDisplayName:
        case EasTag::AirSyncBaseFileReference:
        case EasTag::AirSyncBaseMethod:
        case EasTag::AirSyncBaseContentId:
        case EasTag::AirSyncBaseContentLocation:
        case EasTag::AirSyncBaseIsInline:
            contentChanged = true;
            break;
        case EasTag::AirSyncBasePreview:
            preview = body.preview();
            previewSet = true;
            contentChanged = true;
            break;
        case EasTag::Email2LastVerbExecuted:
            setLastVerb(message, item.lastVerbExecuted());
            break;
        default:
            qCInfo(eas) << "unhandled field id" << code;
        }
        attachmentsChanged = attachmentsChanged || isAttachmentCode(code);
    }
    if (readded) {
        setCustomFields(message, item);
        message.setStatus(QMailMessage::CalendarInvitation, isInvitation(item));
        message.setStatus(QMailMessage::CalendarCancellation, isCancellation(item));
    }
    if (contentChanged) {
        // A change that does not list the attachments leaves the stored
        // ones as they are, and so does one of a mail held whole.
        if (body.type() != EasBodyContainer::MimeBody && attachmentsChanged && !contentHeld)
            size += setAttachmentsToMailMessage(&message, item, !serverDraft);
        else if (size != 0)
            size += attachmentsSize(message);
        if (previewSet)
            message.setPreview(preview);
    }
    if (size != 0)
        message.setSize(size);
}

bool MailStorageImpl::updateMovedEmails(const QList<EasEmailItem> &emails)
{
    if (emails.isEmpty())
        return true;
    if (!mMailStore) {
        qCCritical(eas) << "QMailStore is null";
        return false;
    }
    // The new ids, in the folders the mails went to: other folders may have
    // mails of the same server id.
    QHash<QString, QStringList> moved;
    for (const EasEmailItem &item : emails)
        moved[item.collectionId()].append(item.serverId());
    QHash<QString, QMap<QString, QString>> folders;
    for (auto it = moved.cbegin(); it != moved.cend(); ++it)
        folders.insert(it.key(), EasDatabase::instance()->serverToLocalEmailIds(accountId(), it.key(), it.value()));
    const QMap<QString, QString> localFolders = EasDatabase::instance()->serverToLocalFolderIds(accountId());
    QList<QMailMessageId> ids;
    QList<const EasEmailItem *> itemOf;
    QList<QStringList> serverIds;
    for (const EasEmailItem &item : emails) {
        const QMailMessageId id = messageId(folders.value(item.collectionId()).value(item.serverId()));
        if (!id.isValid()) {
            qCWarning(eas) << "messageId" << id.toULongLong() << "is invalid";
            continue;
        }
        ids.append(id);
        itemOf.append(&item);
        // The new id once stored, should the answer come again.
        serverIds.append(QStringList{item.previousServerId(), item.serverId()});
    }
    return decideAndWrite<QMailMessage>(ids, [&](int i, QMailMessage &message) {
        const EasEmailItem &item = *itemOf.at(i);
        setChangesToEmailMessage(message, item);
        // The local move reached the server; one made since goes next, from
        // where the server has the mail.
        const QMailFolderId there(localFolders.value(item.collectionId()).toULongLong());
        message.setPreviousParentFolderId(message.parentFolderId() == there ? QMailFolderId() : there);
        return Decision::Write;
    }, serverIds);
}

bool MailStorageImpl::undoRefusedMoves(const QList<EasEmailItem> &emails)
{
    if (emails.isEmpty())
        return true;
    if (!mMailStore) {
        qCCritical(eas) << "QMailStore is null";
        return false;
    }
    // Back where the server had it when last heard of: sent again, the move
    // would be refused for ever; the source folder's sync tells what became
    // of it.
    const QMap<QString, QString> folders = EasDatabase::instance()->serverToLocalFolderIds(accountId());
    QList<QMailMessageId> ids;
    QList<QMailFolderId> sourceOf;
    for (const EasEmailItem &item : emails) {
        const QMailFolderId source(folders.value(item.sourceFolderId()).toULongLong());
        if (!source.isValid())
            continue;
        const QMailMessageKey refused = QMailMessageKey::parentAccountId(mMailAccountId)
                & QMailMessageKey::serverUid(item.serverId()) & QMailMessageKey::previousParentFolderId(source);
        for (const QMailMessageId &id : mMailStore->queryMessages(refused)) {
            ids.append(id);
            sourceOf.append(source);
        }
    }
    return decideAndWrite<QMailMessageMetaData>(ids, [&](int i, QMailMessageMetaData &message) {
        // A move the user made again since stands.
        if (message.previousParentFolderId() != sourceOf.at(i))
            return Decision::Leave;
        message.setParentFolderId(sourceOf.at(i));
        message.setPreviousParentFolderId(QMailFolderId());
        return Decision::Write;
    });
}

namespace {
// The fields a server's listing gives and a move keeps, as the store holds them.
QString identityOf(const QMailMessageMetaData &message)
{
    const QString sender = message.from().address().toLower();
    const QDateTime arrival = message.date().toUTC();
    if (message.subject().isEmpty() && sender.isEmpty() && !arrival.isValid())
        return QString();
    return message.subject() + QLatin1Char('\n') + sender + QLatin1Char('\n')
            + QString::number(arrival.isValid() ? arrival.toSecsSinceEpoch() : 0);
}
} // namespace

QString MailStorageImpl::mailIdentity(const QString &localMessageId) const
{
    const QMailMessageMetaData message = mMailStore ? mMailStore->messageMetaData(messageId(localMessageId))
                                                    : QMailMessageMetaData();
    if (!message.id().isValid() || message.parentAccountId() != mMailAccountId)
        return QString();
    return identityOf(message);
}

QString MailStorageImpl::mailIdentity(const EasEmailItem &serverMail) const
{
    QMailMessageMetaData message;
    message.setFrom(MailAddressText::single(serverMail.fromAddress()));
    message.setSubject(serverMail.subject());
    message.setDate(protocolTime(serverMail.dateReceived()));
    return identityOf(message);
}

bool MailStorageImpl::addDeletion(const QString &localFolderId, const QString &serverId)
{
    const QMailFolderId folder(localFolderId.toULongLong());
    if (!mMailStore || !folder.isValid() || serverId.isEmpty())
        return false;
    return addOwnRemovalRecord(QMailMessageRemovalRecord(mMailAccountId, serverId, folder));
}

bool MailStorageImpl::addSearchResults(QList<EasEmailItem> &found, QList<unsigned long long> &localIds)
{
    if (!mMailStore) {
        qCCritical(eas) << "QMailStore is null";
        return false;
    }
    // A result is no mail of the folder it names: kept there, reading,
    // moving or deleting it would go up with its LongId as a server id.
    QStringList longIds;
    for (EasEmailItem &item : found) {
        item.setLocalCollectionId(kLocalStorageFolder.toULongLong());
        longIds.append(item.longId());
    }
    // A result found again is the one stored: its local id, what the user
    // downloaded or fetched of it, and the mails waiting to be sent that
    // answer or carry it all follow that message, and a result's content
    // does not change on the server.
    QHash<QString, QMailMessageId> held;
    for (const QMailMessageId &id : mMailStore->queryMessages(
                 QMailMessageKey::parentAccountId(mMailAccountId) & QMailMessageKey::serverUid(longIds)
                 & QMailMessageKey::status(QMailMessage::Temporary, QMailDataComparator::Includes))) {
        held.insert(mMailStore->messageMetaData(id).serverUid(), id);
    }

    QList<EasEmailItem> fresh;
    for (const EasEmailItem &item : qAsConst(found)) {
        if (!held.contains(item.longId()))
            fresh.append(item);
    }
    QList<QMailMessage *> messages;
    if (!messagesFromEmailItems(fresh, QMailMessage::New | QMailMessage::Temporary, &messages))
        return false;
    const bool stored = messages.isEmpty() || mMailStore->addMessages(messages);
    if (stored) {
        for (int i = 0, added = 0; i < found.size(); ++i) {
            const QMailMessageId kept = held.value(found.at(i).longId());
            const unsigned long long id = (kept.isValid() ? kept : messages.at(added++)->id()).toULongLong();
            found[i].setLocalId(QString::number(id));
            localIds.append(id);
        }
    } else {
        qCCritical(eas) << "can't add messages to QMF DB";
    }
    qDeleteAll(messages);
    return stored;
}

bool MailStorageImpl::updateBodyPart(unsigned long long localMessageId, const EasBodyContainer &body)
{
    if (!mMailStore) {
        qCCritical(eas) << "QMailStore is null";
        return false;
    }
    if (!mMailStore->messageMetaData(QMailMessageId(localMessageId)).id().isValid()) {
        qCCritical(eas) << "invalid local mesage id" << localMessageId;
        return false;
    }
    // The fetched body is the server's last version: a draft the user
    // edited since keeps the edit, and the fetch is done with.
    bool editKept = false;
    QList<int> written;
    return decideAndWrite<QMailMessage>({QMailMessageId(localMessageId)}, [&](int, QMailMessage &message) {
        editKept = MailServerRecord::holdsUsersContent(message);
        if (editKept)
            return Decision::Leave;
        setMessageBody(message, body, false);
        return Decision::Write;
    }, {QStringList()}, &written) && (editKept || !written.isEmpty());
}

bool MailStorageImpl::deleteServerMails(const QStringList &serverIds, const QMap<QString, QString> &serverToLocal)
{
    if (!mMailStore) {
        qCCritical(eas) << "QMailStore is null";
        return false;
    }
    QList<QMailMessageId> ids;
    QList<QStringList> serverIdOf;
    for (const QString &serverId : serverIds) {
        const QString local = serverToLocal.value(serverId);
        if (local.isEmpty()) {
            qCCritical(eas) << "local id is not found for a server id" << serverId;
            continue;
        }
        ids.append(messageId(local));
        serverIdOf.append(QStringList{serverId});
    }
    const MailServerRecord record = serverRecord();
    return decideAndWrite<QMailMessageMetaData>(ids, [&record](int, QMailMessageMetaData &message) {
        // A mail the user moved, the move not yet confirmed: the server no
        // longer has it to move, and the user's folder for it is where it
        // is. It stays there, the device's own from now on; so does a
        // server's draft the user edited since the server last gave it. A
        // mail that a mail waiting to be sent carries stays until that send
        // has gone, and one the user sent that has not gone yet. Read marks
        // and downloaded content alone are no reason to keep what the server
        // deleted.
        const MailServerRecord::Holds held = record.held(message)
                & (MailServerRecord::Move | MailServerRecord::EditedDraft | MailServerRecord::WaitingToGo
                   | MailServerRecord::NeededBySend);
        if (!held)
            return Decision::Remove;
        qCInfo(eas) << "the server deleted mail" << message.serverUid() << "holding" << int(held)
                    << "on the device only: keeping it there";
        MailServerRecord::keepServerDropped(message, held);
        return Decision::Write;
    }, serverIdOf);
}

void MailStorageImpl::dropMailsKeptPastTheirSend()
{
    const QMailMessageIdList past = serverRecord().keptPastTheirSend();
    if (past.isEmpty())
        return;
    qCInfo(eas) << past.size() << "mails the server dropped were kept for sends that have gone: they go";
    // Each only as read: one the user changes meanwhile stays for now.
    if (!decideAndWrite<QMailMessageMetaData>(past, [](int, QMailMessageMetaData &message) {
            if (!MailServerRecord::isKeptForSend(message))
                return Decision::Leave;
            // Moved on by the user: the user's own mail now.
            if (MailServerRecord::movedSinceKept(message)) {
                MailServerRecord::makePhonesOwn(message);
                return Decision::Write;
            }
            return Decision::Remove;
        }))
        qCWarning(eas) << "failed to remove mails kept for sends that have gone";
}

bool MailStorageImpl::deleteEmailItems(const QList<QMailMessageId> &ids)
{
    if (ids.isEmpty())
        return true;
    if (!mMailStore) {
        qCCritical(eas) << "QMailStore is null";
        return false;
    }
    return mMailStore->removeMessages(QMailMessageKey::id(ids), QMailStore::NoRemovalRecord);
}

void MailStorageImpl::rollBackAddedEmailItems(QList<EasEmailItem> &items)
{
    QList<QMailMessageId> ids;
    for (EasEmailItem &item : items) {
        if (item.localId().isEmpty()) {
            qCCritical(eas) << "local id is not found for a server id" << item.serverId();
            continue;
        }
        ids.append(messageId(item.localId()));
        item.setLocalId(QString());
    }
    if (!deleteEmailItems(ids))
        qCCritical(eas) << "failed to remove email messages:" << ids;
}
