#ifndef STOREDSEND_H
#define STOREDSEND_H

#include <qmailmessage.h>

#include <QString>

class ComposeMailCommand;
class EasAccount;
class MailStoreFixture;

// A mail with one attachment, stored as a mail app writes it, and the
// command the send's request runs for it, for the measures of a send's
// memory: a new mail (SendMail), a reply that carries the attachment of its
// own (SmartReply), or a forward of a stored mail with the attachment, sent
// whole with it (SendMail) as when the server no longer holds that mail.
class StoredSend
{
public:
    enum Kind { NewMail, Reply, ForwardSentWhole };

    // "new", "reply" or "forward"; false for another name.
    static bool kindFromName(const QString &name, Kind *kind);
    // Line i of an 8-bit text attachment, ending in LF.
    static QByteArray textLine(qint64 i);

    // Stores the mail, and the forwarded one, in the fixture's Inbox.
    bool store(MailStoreFixture &fixture, Kind kind, const QMailMessagePart &attachment);
    QMailMessageId id() const { return mId; }
    // The command the server is sent.
    QString commandName() const;
    // The command for the account, chosen after asking the store as the
    // send's request asks it; null when the store's answer would not lead
    // to it.
    ComposeMailCommand *command(MailStoreFixture &fixture, EasAccount *account) const;

private:
    Kind mKind = NewMail;
    QMailMessageId mId;
};

#endif // STOREDSEND_H
