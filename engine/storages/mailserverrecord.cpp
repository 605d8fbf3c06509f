#include "mailserverrecord.h"

#include <qmailstore.h>

#include <QCryptographicHash>
#include <QDataStream>

namespace {

// The digest of a server's draft as the server last gave it, which a draft
// edited on the phone no longer matches.
const QString kServerDraftField = QStringLiteral("X-EAS-SERVER-DRAFT");
// A read change that went up without a confirmed answer.
const QString kReadUnconfirmedField = QStringLiteral("X-EAS-READ-UNCONFIRMED");
// A cut body fetched whole since the server gave it.
const QString kBodyFetchedField = QStringLiteral("X-EAS-BODY-FETCHED");
// A server's mail the server no longer has, kept for a send waiting.
const QString kKeptForSendField = QStringLiteral("X-EAS-KEPT-FOR-SEND");
// Names the folder a mail kept for a send is kept in; the first form was "1".
const QString kKeptInPrefix = QStringLiteral("in:");
// Marks the digest's whole form; the first form was bare hex.
const QString kDigestPrefix = QStringLiteral("2:");

// Forwards of forwards, but no loop of references.
const int kReferenceDepth = 8;

// Bytes written to it are counted, and with a hash added to it: a body is
// digested piece by piece, never held whole.
class HashSink : public QIODevice
{
public:
    explicit HashSink(QCryptographicHash *hash = nullptr)
        : mHash(hash)
    {
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }

    qint64 bytes() const { return mBytes; }

protected:
    qint64 readData(char *, qint64) override { return -1; }

    qint64 writeData(const char *data, qint64 size) override
    {
        if (mHash)
            mHash->addData(data, int(size));
        mBytes += size;
        return size;
    }

private:
    QCryptographicHash *mHash;
    qint64 mBytes = 0;
};

// The decoded content as draftDigest adds bytes: its size, then itself.
void addBody(QCryptographicHash &hash, const QMailMessageBody &body)
{
    HashSink size;
    QDataStream sized(&size);
    body.toStream(sized, QMailMessageBody::Decoded);
    hash.addData(QByteArray::number(size.bytes()) + ':');
    HashSink content(&hash);
    QDataStream out(&content);
    body.toStream(out, QMailMessageBody::Decoded);
}

QMailMessageKey statusKey(quint64 mask, bool set)
{
    return QMailMessageKey::status(mask, set ? QMailDataComparator::Includes : QMailDataComparator::Excludes);
}

// The stored mails the container's parts stand for.
void addReferences(const QMailMessagePartContainer &container, QList<QMailMessageId> *ids)
{
    for (uint i = 0; i < container.partCount(); ++i) {
        const QMailMessagePart &part = container.partAt(i);
        if (part.referenceType() == QMailMessagePart::MessageReference)
            ids->append(part.messageReference());
        else if (part.multipartType() != QMailMessagePartContainer::MultipartNone)
            addReferences(part, ids);
    }
}

} // namespace

MailServerRecord::MailServerRecord(QMailStore *store, const QMailAccountId &account)
    : mStore(store), mAccount(account)
{
}

MailServerRecord::Holds MailServerRecord::held(const QMailMessage &message) const
{
    return held(message, &message, AnyHeld);
}

MailServerRecord::Holds MailServerRecord::held(const QMailMessageMetaData &message) const
{
    return held(message, nullptr, AnyHeld);
}

MailServerRecord::Holds MailServerRecord::held(const QMailMessageMetaData &message, Holds asked) const
{
    return held(message, nullptr, asked) & asked;
}

MailServerRecord::Holds MailServerRecord::held(const QMailMessageMetaData &message, const QMailMessage *whole,
                                               Holds asked) const
{
    Holds holds;
    const quint64 status = message.status();
    if (message.serverUid().isEmpty()) {
        if (message.customField(kKeptForSendField).isNull())
            holds |= NeverOnServer;
    } else {
        // The content is read only for a mail that may hold some.
        QMailMessage read;
        const auto content = [&]() -> const QMailMessage & {
            if (!whole && !read.id().isValid() && mStore)
                read = mStore->message(message.id());
            return whole ? *whole : read;
        };
        if ((asked & EditedDraft) && (status & QMailMessage::Draft)
            && !message.customField(kServerDraftField).isEmpty() && isEditedDraft(content()))
            holds |= EditedDraft;
        if (isWaitingToGo(message))
            holds |= WaitingToGo;
        if (bool(status & QMailMessage::Read) != bool(status & QMailMessage::ReadElsewhere)
            || !message.customField(kReadUnconfirmedField).isNull())
            holds |= ReadChange;
        if (message.previousParentFolderId().isValid())
            holds |= Move;
        if (!message.customField(kBodyFetchedField).isNull())
            holds |= FetchedBody;
        if ((asked & Download) && (status & QMailMessage::HasAttachments) && holdsDownload(content()))
            holds |= Download;
    }
    if ((asked & NeededBySend) && neededBySend().contains(message.id()))
        holds |= NeededBySend;
    return holds;
}

QMap<QMailMessageId, MailServerRecord::Holds> MailServerRecord::holding(const QMailMessageKey &among,
                                                                       Holds kinds) const
{
    // Each kind narrowed by what the store can ask, then read whole.
    const QMailMessageKey server = QMailMessageKey::serverUid(QStringLiteral(""), QMailDataComparator::NotEqual);
    QMailMessageKey candidates;
    bool any = false;
    const auto add = [&](Held kind, const QMailMessageKey &key) {
        if (!(kinds & kind))
            return;
        candidates = any ? (candidates | key) : key;
        any = true;
    };
    add(NeverOnServer, QMailMessageKey::serverUid(QStringLiteral("")));
    add(EditedDraft, server & QMailMessageKey::customField(kServerDraftField) & statusKey(QMailMessage::Draft, true));
    add(WaitingToGo, server & statusKey(QMailMessage::Outbox, true));
    add(ReadChange, server & readChangedKey());
    add(Move, server & QMailMessageKey::previousParentFolderId(QMailFolderId(), QMailDataComparator::NotEqual));
    add(FetchedBody, server & QMailMessageKey::customField(kBodyFetchedField));
    add(Download, server & statusKey(QMailMessage::HasAttachments, true));
    if (kinds & NeededBySend) {
        const QSet<QMailMessageId> &needed = neededBySend();
        if (!needed.isEmpty())
            add(NeededBySend, QMailMessageKey::id(QMailMessageIdList(needed.cbegin(), needed.cend())));
    }
    QMap<QMailMessageId, Holds> found;
    if (!any || !mStore)
        return found;
    for (const QMailMessageId &id : mStore->queryMessages(among & candidates)) {
        const Holds holds = held(mStore->messageMetaData(id));
        if (holds & kinds)
            found.insert(id, holds);
    }
    return found;
}

const QSet<QMailMessageId> &MailServerRecord::neededBySend() const
{
    if (mNeededKnown || !mStore)
        return mNeeded;
    mNeededKnown = true;
    // A draft counts with the Outbox: it becomes one when the user sends it.
    // A mail may carry another without naming it as the one it answers, so
    // each is read whole.
    QList<QMailMessageId> level;
    for (const QMailMessageId &id : mStore->queryMessages(waitingKey())) {
        const QMailMessage message = mStore->message(id);
        level.append(message.inResponseTo());
        addReferences(message, &level);
    }
    for (int depth = 0; depth < kReferenceDepth && !level.isEmpty(); ++depth) {
        QList<QMailMessageId> next;
        for (const QMailMessageId &id : qAsConst(level)) {
            if (!id.isValid() || mNeeded.contains(id))
                continue;
            mNeeded.insert(id);
            addReferences(mStore->message(id), &next);
        }
        level = next;
    }
    return mNeeded;
}

bool MailServerRecord::holdsDownload(const QMailMessage &message)
{
    for (const QMailMessagePart::Location &location : message.findAttachmentLocations()) {
        if (message.partAt(location).hasBody())
            return true;
    }
    return false;
}

QString MailServerRecord::draftDigest(const QMailMessage &message, DigestForm form)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    const auto add = [&hash](const QByteArray &bytes) {
        hash.addData(QByteArray::number(bytes.size()) + ':');
        hash.addData(bytes);
    };
    add(message.subject().toUtf8());
    for (const QList<QMailAddress> &addresses : {message.to(), message.cc(), message.bcc()}) {
        QStringList texts;
        for (const QMailAddress &address : addresses)
            texts.append(address.toString());
        add(texts.join(QLatin1Char('\n')).toUtf8());
    }
    const QMailMessagePartContainer *plain = message.findPlainTextContainer();
    addBody(hash, plain ? plain->body() : QMailMessageBody());
    const QMailMessagePartContainer *html = message.findHtmlContainer();
    addBody(hash, html ? html->body() : QMailMessageBody());
    for (const QMailMessagePart::Location &location : message.findAttachmentLocations()) {
        const QMailMessagePart &part = message.partAt(location);
        add(part.displayName().toUtf8());
        addBody(hash, part.hasBody() ? part.body() : QMailMessageBody());
    }
    if (form == FirstForm)
        return QString::fromLatin1(hash.result().toHex());
    // The rest of what the user writes in a draft and a send carries.
    add(message.from().toString().toUtf8());
    add(message.replyTo().toString().toUtf8());
    add(QByteArray::number(message.status() & (QMailMessage::HighPriority | QMailMessage::LowPriority)));
    return kDigestPrefix + QString::fromLatin1(hash.result().toHex());
}

bool MailServerRecord::isWaitingToGo(const QMailMessageMetaData &message)
{
    return !message.serverUid().isEmpty() && (message.status() & QMailMessage::Outbox)
            && !(message.status() & (QMailMessage::Sent | QMailMessage::Trash));
}

bool MailServerRecord::holdsUsersContent(const QMailMessage &message)
{
    return isWaitingToGo(message) || isEditedDraft(message);
}

bool MailServerRecord::isEditedDraft(const QMailMessage &message)
{
    // A draft stored before the digest was kept counts as the server's; one
    // stored with the first form of it is compared in that form.
    const QString digest = message.customField(kServerDraftField);
    if (digest.isEmpty() || message.serverUid().isEmpty() || !(message.status() & QMailMessage::Draft))
        return false;
    return digest != draftDigest(message, digest.startsWith(kDigestPrefix) ? WholeForm : FirstForm);
}

void MailServerRecord::recordServerVersion(QMailMessage &message)
{
    if ((message.status() & QMailMessage::Draft) && !message.serverUid().isEmpty())
        message.setCustomField(kServerDraftField, draftDigest(message, WholeForm));
    else
        message.removeCustomField(kServerDraftField);
}

void MailServerRecord::makePhonesOwn(QMailMessageMetaData &message)
{
    message.removeCustomField(kKeptForSendField);
    message.removeCustomField(kServerDraftField);
    message.removeCustomField(kBodyFetchedField);
    message.setPreviousParentFolderId(QMailFolderId());
    message.setServerUid(QString());
    message.setStatus(QMailMessage::ReadElsewhere, message.status() & QMailMessage::Read);
    message.removeCustomField(kReadUnconfirmedField);
}

void MailServerRecord::keepServerDropped(QMailMessageMetaData &message, Holds held, const QMailFolderId &keptIn)
{
    makePhonesOwn(message);
    if ((held & (NeverOnServer | EditedDraft | WaitingToGo | Move | NeededBySend)) == NeededBySend) {
        const QMailFolderId folder = keptIn.isValid() ? keptIn : message.parentFolderId();
        message.setCustomField(kKeptForSendField, kKeptInPrefix + QString::number(folder.toULongLong()));
    }
}

bool MailServerRecord::movedSinceKept(const QMailMessageMetaData &message)
{
    // Marks of the first form name no folder: only a move still recorded
    // tells.
    const QString mark = message.customField(kKeptForSendField);
    if (message.previousParentFolderId().isValid())
        return true;
    return mark.startsWith(kKeptInPrefix)
            && mark.mid(kKeptInPrefix.size()) != QString::number(message.parentFolderId().toULongLong());
}

QMailMessageIdList MailServerRecord::keptPastTheirSend() const
{
    QMailMessageIdList past;
    if (!mStore)
        return past;
    for (const QMailMessageId &id : mStore->queryMessages(QMailMessageKey::parentAccountId(mAccount)
                                                          & QMailMessageKey::customField(kKeptForSendField))) {
        if (!neededBySend().contains(id))
            past.append(id);
    }
    return past;
}

bool MailServerRecord::isKeptForSend(const QMailMessageMetaData &message)
{
    return message.serverUid().isEmpty() && !message.customField(kKeptForSendField).isNull();
}

bool MailServerRecord::markReadUnconfirmed(QMailMessageMetaData &message)
{
    if (!message.customField(kReadUnconfirmedField).isNull())
        return false;
    message.setCustomField(kReadUnconfirmedField, QStringLiteral("1"));
    return true;
}

void MailServerRecord::confirmRead(QMailMessageMetaData &message, bool read)
{
    message.setStatus(QMailMessage::ReadElsewhere, read);
    message.removeCustomField(kReadUnconfirmedField);
}

void MailServerRecord::takeServerRead(QMailMessageMetaData &message, bool read)
{
    // The user's read change the server has not confirmed, whenever it was
    // made, stands over the server's word and goes up next.
    const quint64 status = message.status();
    if (bool(status & QMailMessage::Read) == bool(status & QMailMessage::ReadElsewhere)
        && message.customField(kReadUnconfirmedField).isNull())
        message.setStatus(QMailMessage::Read, read);
    message.setStatus(QMailMessage::ReadElsewhere, read);
}

void MailServerRecord::markBodyFetched(QMailMessageMetaData &message)
{
    message.setCustomField(kBodyFetchedField, QStringLiteral("1"));
}

QMailMessageKey MailServerRecord::waitingKey() const
{
    return QMailMessageKey::parentAccountId(mAccount)
            & (statusKey(QMailMessage::Outbox, true) | statusKey(QMailMessage::Draft, true))
            & statusKey(QMailMessage::Sent, false) & statusKey(QMailMessage::Trash, false);
}

QMailMessageKey MailServerRecord::readChangedKey()
{
    const QMailMessageKey read = statusKey(QMailMessage::Read, true);
    const QMailMessageKey readElsewhere = statusKey(QMailMessage::ReadElsewhere, true);
    const QMailMessageKey notRead = statusKey(QMailMessage::Read, false);
    const QMailMessageKey notReadElsewhere = statusKey(QMailMessage::ReadElsewhere, false);
    return (read & notReadElsewhere) | (readElsewhere & notRead) | QMailMessageKey::customField(kReadUnconfirmedField);
}
