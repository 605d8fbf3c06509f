/*
 * Fills in what a plain send needs on top of ComposeMailCommand: the command name, the root tag of
 * its document and the request title; it keeps no state of its own.
 */
#include "sendmailcommand.h"

#include "eastags.h"
#include "protocolutils.h"

SendMailCommand::SendMailCommand(quint64 accountId, quint64 clientMessageId, bool saveInSent, QObject *parent)
    : ComposeMailCommand(accountId, clientMessageId, saveInSent, parent)
{
}

const char *SendMailCommand::command() const
{
    return ProtocolUtils::CommandSendMail;
}

quint32 SendMailCommand::rootElement() const
{
    return EasTag::ComposeMailSendMail;
}

const char *SendMailCommand::requestTitle() const
{
    return "Sending send mail command via POST:";
}
