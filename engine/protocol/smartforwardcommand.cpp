/*
 * Supplies SmartMailCommand with the command name, root tag and request title of a forward, and
 * opens the base's protected constructor and setters to callers under forward names. The source
 * ids are kept and written by the base alone.
 */
#include "smartforwardcommand.h"

#include "eastags.h"
#include "protocolutils.h"

SmartForwardCommand::SmartForwardCommand(quint64 accountId, quint64 clientId, QObject *parent, bool saveInSent,
                                         bool replaceMime)
    : SmartMailCommand(accountId, clientId, parent, saveInSent, replaceMime)
{
}

void SmartForwardCommand::setForwardSource(const QString &collectionId, const QString &itemId,
                                           const QDateTime &instanceId)
{
    // Replaces folder, item and occurrence together; a long id set earlier stays and goes out
    // beside them.
    setSource(collectionId, itemId, instanceId);
}

void SmartForwardCommand::setForwardSource(const QString &longId)
{
    setSource(longId);
}

const char *SmartForwardCommand::command() const
{
    return ProtocolUtils::CommandSmartForward;
}

quint32 SmartForwardCommand::rootElement() const
{
    return EasTag::ComposeMailSmartForward;
}

const char *SmartForwardCommand::requestTitle() const
{
    return "Sending smart forward command via POST:";
}
