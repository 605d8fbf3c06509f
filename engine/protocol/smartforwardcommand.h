/*
 * The forward variant of SmartMailCommand: a caller constructs it and names the source through a
 * setter before the request is composed, because the base reads the ids only while it writes them.
 */
#ifndef SMARTFORWARDCOMMAND_H
#define SMARTFORWARDCOMMAND_H

#include "smartmailcommand.h"

// Sends a forward to a mail the server holds; see SmartMailCommand.
class SmartForwardCommand : public SmartMailCommand
{
    Q_OBJECT
public:
    SmartForwardCommand(quint64 accountId, quint64 clientId, QObject *parent, bool saveInSent, bool replaceMime);

    void setForwardSource(const QString &collectionId, const QString &itemId, const QDateTime &instanceId);
    void setForwardSource(const QString &longId);

protected:
    const char *command() const override;
    quint32 rootElement() const override;
    const char *requestTitle() const override;
};

#endif // SMARTFORWARDCOMMAND_H
