#ifndef SENDMAILCOMMAND_H
#define SENDMAILCOMMAND_H

#include "composemailcommand.h"

// Sends a whole mail of the account's mail store.
class SendMailCommand : public ComposeMailCommand
{
    Q_OBJECT
public:
    SendMailCommand(quint64 accountId, quint64 clientMessageId, bool saveInSent, QObject *parent);

protected:
    const char *command() const override;
    quint32 rootElement() const override;
    const char *requestTitle() const override;
};

#endif // SENDMAILCOMMAND_H
