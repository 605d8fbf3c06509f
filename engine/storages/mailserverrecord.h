#ifndef MAILSERVERRECORD_H
#define MAILSERVERRECORD_H

#include <qmailaccountid.h>
#include <qmailmessage.h>
#include <qmailmessagekey.h>

#include <QFlags>
#include <QMap>
#include <QSet>

class QMailStore;

// What the server last held of each of the account's mails, kept in the
// mails themselves so that it outlives restarts: the server id, the
// ReadElsewhere flag (the server's read state), the previous folder (the
// folder the server holds a mail moved on the phone in), the digest of a
// server's draft as the server last gave it, and a mark of a cut body
// fetched whole since, and of a mail the server dropped kept for a send
// waiting. It answers in one place what a mail holds that the
// server's last version of it lacks; each road that drops or replaces mails
// asks it, and keeps what its road cannot bring back.
//
// Make one per question: it reads the mails waiting to be sent once.
class MailServerRecord
{
public:
    enum Held {
        NothingHeld = 0,
        // No server id: a new draft, a mail waiting to go, the phone's own.
        NeverOnServer = 1 << 0,
        // A server's draft the user rewrote since the server last gave it.
        EditedDraft = 1 << 1,
        // A read change the server has not confirmed.
        ReadChange = 1 << 2,
        // A move the server has not confirmed.
        Move = 1 << 3,
        // A cut body fetched whole: a listing would cut it again.
        FetchedBody = 1 << 4,
        // An attachment downloaded, or brought whole by a MIME body.
        Download = 1 << 5,
        // A mail that a mail waiting to be sent (in the Outbox, or a draft)
        // answers or carries, and would go without.
        NeededBySend = 1 << 6,
        // A server's mail the user sent (a server's draft, mostly), waiting
        // to go: its content is the user's latest word.
        WaitingToGo = 1 << 7,
        AnyHeld = (1 << 8) - 1,
    };
    Q_DECLARE_FLAGS(Holds, Held)

    MailServerRecord(QMailStore *store, const QMailAccountId &account);

    // What the mail holds that the server's last version of it lacks; of
    // the metadata alone, the content is read when it may hold some.
    Holds held(const QMailMessage &message) const;
    Holds held(const QMailMessageMetaData &message) const;
    // Of the kinds asked alone: the content is read only when one of them
    // needs it.
    Holds held(const QMailMessageMetaData &message, Holds asked) const;
    // The messages of the key that hold any of kinds, with all they hold.
    QMap<QMailMessageId, Holds> holding(const QMailMessageKey &among, Holds kinds) const;

    // The message as it is now becomes the server's last version of it.
    static void recordServerVersion(QMailMessage &message);
    // A server's mail kept as the phone's own: no server id, nothing of it
    // left to go up.
    static void makePhonesOwn(QMailMessageMetaData &message);
    // A mail the server no longer has, kept for what it holds (held): the
    // phone's own for what the user made of it (an edit, a move, a mail
    // never on the server); held only for a send waiting, without a server
    // id until that send has gone (keptPastTheirSend).
    // A mail kept only for a send remembers the folder it is kept in
    // (keptIn, else its own): one the user moves on is the user's.
    static void keepServerDropped(QMailMessageMetaData &message, Holds held,
                                  const QMailFolderId &keptIn = QMailFolderId());
    // The mails kept only for a send that no mail waiting to be sent needs
    // any more: the server no longer has them, and they go.
    QMailMessageIdList keptPastTheirSend() const;
    static bool isKeptForSend(const QMailMessageMetaData &message);
    // A mail kept for a send that the user moved since it was kept.
    static bool movedSinceKept(const QMailMessageMetaData &message);
    // Marks a read change as gone up without a confirmed answer, so the
    // server may hold it or not; false when it was marked already.
    static bool markReadUnconfirmed(QMailMessageMetaData &message);
    // The server confirmed this read state.
    static void confirmRead(QMailMessageMetaData &message, bool read);
    // The server's read state, for a mail whose read change the server has
    // not confirmed left as the user set it.
    static void takeServerRead(QMailMessageMetaData &message, bool read);
    // Marks a cut body as fetched whole.
    static void markBodyFetched(QMailMessageMetaData &message);

    // Mails whose read state the user changed and the server does not know.
    static QMailMessageKey readChangedKey();

    // A server's draft the user rewrote since the server last gave it.
    static bool isEditedDraft(const QMailMessage &message);
    // A server's mail the user sent, not gone yet.
    static bool isWaitingToGo(const QMailMessageMetaData &message);
    // The content is the user's, not the server's last version: a server's
    // version or fetched body does not replace it.
    static bool holdsUsersContent(const QMailMessage &message);

private:
    Holds held(const QMailMessageMetaData &message, const QMailMessage *whole, Holds asked) const;
    static bool holdsDownload(const QMailMessage &message);
    // The first form leaves out the sender, the Reply-To and the priority;
    // drafts stored with it keep being compared in it.
    enum DigestForm { FirstForm, WholeForm };
    static QString draftDigest(const QMailMessage &message, DigestForm form);
    const QSet<QMailMessageId> &neededBySend() const;
    // The account's mails waiting to be sent, drafts among them.
    QMailMessageKey waitingKey() const;

    QMailStore *mStore;
    QMailAccountId mAccount;
    mutable bool mNeededKnown = false;
    mutable QSet<QMailMessageId> mNeeded;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(MailServerRecord::Holds)

#endif // MAILSERVERRECORD_H
