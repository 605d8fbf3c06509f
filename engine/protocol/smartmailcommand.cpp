/*
 * Keeps the ids of the source mail and puts them into the request in one of two places:
 * writeSource() writes them as elements of a document, while configureCommandSpecificQueryValues()
 * adds them to the URL query when wbxmlForm() is false. Each id is tested by itself, so those that
 * are empty are left out in both forms.
 */
#include "smartmailcommand.h"

#include "eastags.h"
#include "protocolutils.h"
#include "requestwriter.h"

#include <QUrlQuery>

SmartMailCommand::SmartMailCommand(quint64 accountId, quint64 clientId, QObject *parent, bool saveInSent,
                                   bool replaceMime)
    : ComposeMailCommand(accountId, clientId, saveInSent, parent)
    , mReplaceMime(replaceMime)
{
}

QString SmartMailCommand::collectionId() const
{
    return mCollectionId;
}

QString SmartMailCommand::itemId() const
{
    return mItemId;
}

QDateTime SmartMailCommand::instanceId() const
{
    return mInstanceId;
}

QString SmartMailCommand::longId() const
{
    return mLongId;
}

void SmartMailCommand::setSource(const QString &collectionId, const QString &itemId, const QDateTime &instanceId)
{
    // All three are overwritten, so an invalid occurrence clears the one before it and cannot stay
    // behind with another mail's id.
    mCollectionId = collectionId;
    mItemId = itemId;
    mInstanceId = instanceId;
}

void SmartMailCommand::setSource(const QString &longId)
{
    mLongId = longId;
}

bool SmartMailCommand::smart() const
{
    return true;
}

QByteArray SmartMailCommand::mimeHead() const
{
    // The server's copy may come under a Message-ID of its own.
    const QString messageId = requiredMessageId();
    // Without a saved copy there is nothing to recognise later, and without an id the field would
    // have no value.
    if (!savesInSent() || messageId.isEmpty())
        return QByteArray();
    // The CRLF ends the header line, so other fields can follow: an id of x1 gives
    // "X-Original-Message-ID: x1".
    return QByteArray(OriginalMessageIdField) + ": " + messageId.toLatin1() + "\r\n";
}

void SmartMailCommand::writeSource(RequestWriter &writer) const
{
    // The element has no content: its presence alone is the flag, so false writes nothing.
    if (mReplaceMime)
        writer.empty(EasTag::ComposeMailReplaceMime);
    // Present even when it names nothing: the server then answers for itself.
    writer.open(EasTag::ComposeMailSource);
    writer.textIfAny(EasTag::ComposeMailFolderId, mCollectionId);
    writer.textIfAny(EasTag::ComposeMailItemId, mItemId);
    // In UTC: a local time without its zone would name another occurrence.
    if (mInstanceId.isValid())
        writer.text(EasTag::ComposeMailInstanceId, mInstanceId.toUTC().toString(Qt::ISODate));
    writer.textIfAny(EasTag::ComposeMailLongId, mLongId);
    writer.close();
}

void SmartMailCommand::configureCommandSpecificQueryValues(QUrlQuery &query)
{
    ComposeMailCommand::configureCommandSpecificQueryValues(query);
    if (wbxmlForm())
        return;
    const QPair<const char *, QString> items[] = {
        {ProtocolUtils::QueryCollectionId, mCollectionId},
        {ProtocolUtils::QueryItemId, mItemId},
        {ProtocolUtils::QueryLongId, mLongId},
    };
    // With a collection id of 5, an item id of 5:12 and no long id, two query items are added.
    for (const auto &item : items) {
        if (!item.second.isEmpty())
            queryAddServerId(query, QString::fromLatin1(item.first), item.second);
    }
}
