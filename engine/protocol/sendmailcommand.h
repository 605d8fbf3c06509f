#ifndef SENDMAILCOMMAND_H
#define SENDMAILCOMMAND_H

#include "composemailcommand.h"

// Sends a whole mail of the account's mail store, read anew from the store
// at every start by its local id.
class SendMailCommand : public ComposeMailCommand
{
    Q_OBJECT
public:
    SendMailCommand(quint64 accountId, quint64 clientMessageId, bool saveInSent, QObject *parent);

public slots:
    void start() override;
};

#endif // SENDMAILCOMMAND_H
