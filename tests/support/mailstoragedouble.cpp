/*
 * Stands in for the mail storage with messages held in memory, keyed by numeric local id. Tests
 * fill it through the setters, and the code under test reads it through the query methods, which
 * take the id as text and give an empty result when it is no number or has no MIME. A message
 * without its own Message-ID gets one only once outgoingMessageId() has been called for it;
 * outgoingMime() and holdsMessage() then use the same id.
 */
#include "mailstoragedouble.h"

void MailStorageDouble::setMime(quint64 localMessageId, const QString &mime)
{
    setMime(localMessageId, mime.toUtf8());
}

void MailStorageDouble::setMime(quint64 localMessageId, const QByteArray &mime)
{
    mMime.insert(localMessageId, mime);
    // New MIME starts afresh: an id given to the former text no longer applies.
    mGivenMessageIds.remove(localMessageId);
}

void MailStorageDouble::setServerUid(quint64 localMessageId, const QString &serverUid)
{
    mServerUids.insert(localMessageId, serverUid);
}

EasEmailItem MailStorageDouble::queryMessage(const QString &localMessageId)
{
    // Counted before the id is checked, so failed look-ups count too.
    ++mQueries;
    bool ok = false;
    const quint64 id = localMessageId.toULongLong(&ok);
    EasEmailItem item;
    if (!ok || !mMime.contains(id))
        return item;
    item.setLocalId(localMessageId);
    EasBodyContainer body;
    body.setData(QString::fromUtf8(mMime.value(id)));
    item.setBody(body);
    return item;
}

MailStorage::OutgoingMime MailStorageDouble::outgoingMime(const QString &localMessageId, bool smart)
{
    ++mQueries;
    bool ok = false;
    const quint64 id = localMessageId.toULongLong(&ok);
    OutgoingMime outgoing;
    if (!ok || !mMime.contains(id))
        return outgoing;
    outgoing.mime = mMime.value(id);
    if (EasBodyContainer::mimeHeaders(outgoing.mime, QStringLiteral("Message-ID")).isEmpty()
        && mGivenMessageIds.contains(id))
        outgoing.mime.prepend("Message-ID: " + messageIdOf(id).toLatin1() + "\r\n");
    outgoing.smart = smart;
    for (const QString &field : {QStringLiteral("To"), QStringLiteral("Cc"), QStringLiteral("Bcc")}) {
        for (const QString &value : EasBodyContainer::mimeHeaders(outgoing.mime, field)) {
            for (const QString &address : value.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                // Takes what stands between the angle brackets, or else the trimmed text: "Ann
                // <a>, b" gives "a" and "b".
                const int open = address.indexOf(QLatin1Char('<'));
                const int close = address.indexOf(QLatin1Char('>'), open);
                outgoing.recipients.append(open >= 0 && close > open ? address.mid(open + 1, close - open - 1)
                                                                     : address.trimmed());
            }
        }
    }
    outgoing.missingAttachments = mMissing.value(id);
    return outgoing;
}

QString MailStorageDouble::serverUidFromMessageId(unsigned long long localMessageId)
{
    return mServerUids.value(localMessageId);
}

QString MailStorageDouble::messageIdOf(quint64 localMessageId) const
{
    const QString own = EasBodyContainer::mimeHeaders(mMime.value(localMessageId), QStringLiteral("Message-ID")).value(0);
    if (own.isEmpty() && mGivenMessageIds.contains(localMessageId))
        return QStringLiteral("<%1@double.test>").arg(localMessageId);
    return own;
}

QString MailStorageDouble::outgoingMessageId(const QString &localMessageId)
{
    bool ok = false;
    const quint64 id = localMessageId.toULongLong(&ok);
    if (!ok || !mMime.contains(id))
        return QString();
    // Marked only when the message has no id yet, so repeated calls return the same one.
    if (messageIdOf(id).isEmpty())
        mGivenMessageIds.insert(id);
    return messageIdOf(id);
}

bool MailStorageDouble::holdsMessage(unsigned long long localMessageId, MessageKind kind, const QString &mark) const
{
    switch (kind) {
    case AnyMessage:
        return true;
    case MeetingAnswerMessage:
        // An empty mark must not match, because a message without a recorded answer also yields an
        // empty value.
        return !mark.isEmpty() && mMeetingAnswers.value(localMessageId) == mark;
    case OutboxMessage:
        // Here an empty mark means that any Message-ID will do.
        return mMime.contains(localMessageId) && !mOutOfOutbox.contains(localMessageId)
                && (mark.isEmpty() || messageIdOf(localMessageId) == mark);
    }
    return false;
}

bool MailStorageDouble::setAsideUnconfirmedSend(const QString &localMessageId)
{
    if (refuseSetAside)
        return false;
    mSetAside.append(localMessageId.toULongLong());
    // The MIME is kept, so the message can still be queried, but holdsMessage() no longer finds it
    // as an OutboxMessage.
    mOutOfOutbox.insert(localMessageId.toULongLong());
    return true;
}
