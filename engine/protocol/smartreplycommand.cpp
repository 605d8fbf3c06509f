/*
 * Supplies SmartMailCommand with the command name, root tag and request title of a reply, and
 * passes the source ids on to the base, which stores them and writes them into the request.
 */
#include "smartreplycommand.h"

#include "eastags.h"
#include "protocolutils.h"

SmartReplyCommand::SmartReplyCommand(quint64 accountId, quint64 clientId, QObject *parent, bool saveInSent, bool replaceMime)
    : SmartMailCommand(accountId, clientId, parent, saveInSent, replaceMime)
{
}

void SmartReplyCommand::setReplySource(const QString &collectionId, const QString &itemId,
                                       const QDateTime &instanceId)
{
    setSource(collectionId, itemId, instanceId);
}

void SmartReplyCommand::setReplySource(const QString &longId)
{
    // Sets the long id only; folder, item and occurrence from an earlier call are still sent.
    setSource(longId);
}

const char *SmartReplyCommand::command() const
{
    return ProtocolUtils::CommandSmartReply;
}

quint32 SmartReplyCommand::rootElement() const
{
    return EasTag::ComposeMailSmartReply;
}

const char *SmartReplyCommand::requestTitle() const
{
    return "Sending smart reply command via POST:";
}
