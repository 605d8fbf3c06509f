#include "mailstoragedouble.h"

void MailStorageDouble::setMime(quint64 localMessageId, const QString &mime)
{
    mMime.insert(localMessageId, mime);
    mGivenMessageIds.remove(localMessageId);
}

void MailStorageDouble::setServerUid(quint64 localMessageId, const QString &serverUid)
{
    mServerUids.insert(localMessageId, serverUid);
}

EasEmailItem MailStorageDouble::queryMessage(const QString &localMessageId)
{
    ++mQueries;
    bool ok = false;
    const quint64 id = localMessageId.toULongLong(&ok);
    EasEmailItem item;
    if (!ok || !mMime.contains(id))
        return item;
    item.setLocalId(localMessageId);
    EasBodyContainer body;
    body.setData(mMime.value(id));
    item.setBody(body);
    return item;
}

QString MailStorageDouble::serverUidFromMessageId(unsigned long long localMessageId)
{
    return mServerUids.value(localMessageId);
}

QString MailStorageDouble::messageIdOf(quint64 localMessageId) const
{
    EasBodyContainer body;
    body.setType(EasBodyContainer::MimeBody);
    body.setData(mMime.value(localMessageId));
    const QString own = body.mimeHeader(QStringLiteral("Message-ID"));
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
        return !mark.isEmpty() && mMeetingAnswers.value(localMessageId) == mark;
    case OutboxMessage:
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
    mOutOfOutbox.insert(localMessageId.toULongLong());
    return true;
}
