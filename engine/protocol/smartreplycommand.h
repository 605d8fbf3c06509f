/*
 * The reply variant of SmartMailCommand: the public setters name the mail being answered and must
 * be called before the request is composed, while the protected overrides tell the base which
 * command it is sending.
 */
#ifndef SMARTREPLYCOMMAND_H
#define SMARTREPLYCOMMAND_H

#include "smartmailcommand.h"

// Sends a reply to a mail the server holds; see SmartMailCommand.
class SmartReplyCommand : public SmartMailCommand
{
    Q_OBJECT
public:
    SmartReplyCommand(quint64 accountId, quint64 clientId, QObject *parent, bool saveInSent,
                      bool replaceMime);

    void setReplySource(const QString &collectionId, const QString &itemId, const QDateTime &instanceId);
    void setReplySource(const QString &longId);

protected:
    const char *command() const override;
    quint32 rootElement() const override;
    const char *requestTitle() const override;
};

#endif // SMARTREPLYCOMMAND_H
