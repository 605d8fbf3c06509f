#ifndef REALSERVERENGINE_H
#define REALSERVERENGINE_H

#include "easfolderitem.h"
#include "enginefixture.h"
#include "realserver.h"

#include <QList>
#include <QScopedPointer>
#include <QString>
#include <QStringList>

class EasAccount;

// The engine over one account of the loopback server, as a device the server
// has never seen (library eas-engine-test-support): mail of the last day
// only, so a large Inbox costs nothing, calendar and contacts in both
// directions.
class RealServerEngine
{
public:
    // WithAllMail: every mail, whatever its date.
    enum Mail { WithMail, WithoutMail, WithAllMail };

    RealServerEngine();
    ~RealServerEngine();

    // Starts the engine over the user numbered in the server's settings
    // ("" for the first, then "2", "3" ...) reached at 127.0.0.1:port; false,
    // with the reason, when it does not start.
    bool start(const RealServer &server, quint16 port, QString *why, const QString &userNumber = QString(),
               Mail mail = WithMail);
    EasAccount *account() const;
    // A whole synchronisation of the account: its status, INT_MIN when it
    // does not end in time; the time grows with the items it is to bring.
    int sync(int items = 0);
    // Chooses the Inbox for synchronisation, as the mail app does once the
    // folders are there; false when there is none yet.
    bool chooseInbox();
    // The local id of the account's first folder of the type.
    QString defaultFolderLocalId(EasFolderItem::FolderType type) const;
    // Whether the account's always-on manager has a Ping running.
    bool pinging() const;
    // Switches the account off or on, as the account settings do.
    void setAccountEnabled(bool enabled);
    // Hands a short plain mail with this subject from bob to the account's
    // user to the server's SMTP service; false, with the reason, when refused.
    bool deliverMail(const QString &subject, QString *why) const;
    // The account's stored mails with this subject.
    int storedMails(const QString &subject) const;
    // Over IMAP, as the account's user: the messages of the mailbox whose
    // subject holds the text (-1 when the server cannot be asked), the flags
    // of each (none then), and those not marked deleted: the server keeps a
    // removed message, so marked, until the mailbox is expunged.
    int imapCount(const QString &mailbox, const QString &subject) const;
    QList<QStringList> imapFlags(const QString &mailbox, const QString &subject) const;
    int liveOnServer(const QString &mailbox, const QString &subject) const;

private:
    const RealServer *mServer = nullptr;
    RealServer::User mUser;
    QScopedPointer<EngineFixture> mEngine;
    EasAccount *mAccount = nullptr;
};

#endif // REALSERVERENGINE_H
