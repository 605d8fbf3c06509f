#include "mailstoragedouble.h"

void MailStorageDouble::setMime(quint64 localMessageId, const QString &mime)
{
    mMime.insert(localMessageId, mime);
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

QString MailStorageDouble::outgoingMessageId(const QString &localMessageId)
{
    bool ok = false;
    const quint64 id = localMessageId.toULongLong(&ok);
    if (!ok || !mMime.contains(id))
        return QString();
    EasBodyContainer body;
    body.setType(EasBodyContainer::MimeBody);
    body.setData(mMime.value(id));
    const QString own = body.mimeHeader(QStringLiteral("Message-ID"));
    return own.isEmpty() ? QStringLiteral("<%1@double.test>").arg(id) : own;
}

bool MailStorageDouble::setAsideUnconfirmedSend(const QString &localMessageId)
{
    if (refuseSetAside)
        return false;
    mSetAside.append(localMessageId.toULongLong());
    mOutOfOutbox.insert(localMessageId.toULongLong());
    return true;
}
