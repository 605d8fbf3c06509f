#ifndef CONVERGENCEMODEL_H
#define CONVERGENCEMODEL_H

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QRandomGenerator>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

// What both sides of the randomized two-way test must hold once the changes
// of its rounds met faults and clean synchronisations (tst_daemonconvergence):
// the server's items as both sides agree on them, and what only the phone
// holds (drafts, downloaded attachments, contact details past the
// protocol's slots or of kinds it has no field for, folders the user made,
// events taken into a calendar of the phone's own or of a rule the server
// cannot carry). Each item carries the run's token in its name; the
// divergences found are kept by kind.
class ConvergenceModel
{
public:
    enum Side { Phone, Server };
    enum Place { Inbox, Trash, Gone, Binned };
    enum Kind { Mail, Event, Contact };

    // Whatever both sides hold of one item, and who may change it next.
    struct Item
    {
        int number = 0;
        bool gone = false;
        Side lastSide = Server;
        // Clean synchronisations since the last change: the other side
        // waits for two, so that no change meets one it has not seen.
        int quiet = 0;
        int version = 1;
        // Mails: where they are and whether they are read.
        Place place = Inbox;
        bool read = false;
        // Moved on the phone since the last clean synchronisation.
        bool moved = false;
        // The round the server last moved it in: a new mail for the phone.
        int serverMoveRound = -1;
        // Mails sent in with an attachment, and whether the phone holds it.
        bool attachment = false;
        bool downloaded = false;
        // Events: a daily series of five, its second occurrence's own
        // summary (0: none).
        bool series = false;
        int exception = 0;
        // Events taken into the phone's own calendar: the account has them
        // no more, on either side.
        bool local = false;
        // Contacts given more details than the protocol's slots.
        bool rich = false;
        // Contacts given details of kinds the protocol has no field for.
        bool ownKinds = false;
        // Values the phone uploaded that the web removed since.
        QStringList webRemoved;
        // Events of a rule the protocol cannot carry: the account's
        // calendar on the phone keeps them, the server never has them.
        bool held = false;
        // A held event the server holds at its last version without the
        // rule: both sides keep it until the web deletes it.
        bool heldOnServer = false;
        // The server's uid of an item another client wrote; empty for the
        // phone's own.
        QString uid;
        // Identical contacts another client wrote, by their server uids:
        // both sides hold one copy for each, whatever uids the server gives
        // them, each under the local id the phone first showed it under.
        QStringList twinUids;
        QStringList twinLocalIds;
    };
    // What one side holds of an item, as a text compared with the model's.
    struct Seen
    {
        QString where; // "phone", "server", "local" (the phone's own calendar)
        QString content;
    };
    // A folder of the run's: made on the server, or by the user on the
    // phone.
    struct Folder
    {
        int number = 0;
        bool gone = false;
    };
    // A draft of the server's Drafts, as another client saved it, maybe
    // edited on the phone since: the edit is the phone's alone.
    struct ServerDraft
    {
        int number = 0;
        bool edited = false;
        bool deleted = false;
    };
    // The details of a contact given more than the slots hold.
    struct Details
    {
        QStringList emails;
        QStringList urls;
        QStringList nicknames;
        QStringList mobiles;
    };

    explicit ConvergenceModel(const QString &token);

    QString token() const { return mToken; }
    QString mailSubject(int number) const;
    QString draftSubject(int number) const;
    QString serverDraftSubject(int number) const;
    QString eventSummary(const Item &item) const;
    QString exceptionSummary(const Item &item) const;
    QString contactFirstName(int number) const;
    // A folder the server makes, and one the user makes on the phone.
    QString serverFolderName(int number) const;
    QString ownFolderName(int number) const;
    // The attachment of a mail sent in, its bytes made from its number.
    static QByteArray attachmentBytes(int number);
    Details richDetails(int number) const;

    QString mailContent(Place place, bool read) const;
    // What a side holds of each kind, as the readers write it.
    QString expectedMail(const Item &item, const QString &where) const;
    static QString expectedEvent(const Item &item);
    static QString expectedContact(const Item &item, const QString &where);

    int takeNumber() { return mNextNumber++; }
    // An item of the kind the side may change now; null when there is none.
    // Held events only where withHeld, twins never.
    Item *pick(QList<Item> &items, Side side, QRandomGenerator &random,
               const std::function<bool(const Item &)> &also = {}, bool withHeld = false);
    static void touched(Item &item, Side side);
    // A round ended: after a clean one each item has been quiet once more.
    void roundEnded(bool clean);
    // The rounds ended so far, and those ended when the last clean one did:
    // the phone has seen the server's changes of those.
    int rounds() const { return mRounds; }
    int seenThrough() const { return mSeenThrough; }

    // The divergences of the items from what each side holds of them.
    void compare(const QString &kind, const QList<Item> &items, const QMap<int, QList<Seen>> &seen,
                 const std::function<QString(const Item &, const QString &)> &expected);
    // A draft or folder each side holds as many times as it should (a
    // count of -1: the side could not be asked).
    void compareHeld(const QString &kind, int number, int onPhone, int wantedOnPhone, int onServer,
                     int wantedOnServer);
    void found(const QString &what, const QString &kind, int number, const QString &detail);
    // Events the phone deleted or moved out whose Delete the server answered
    // "not found" and still holds: both sides agree on the server's copy, a
    // server fault the phone cannot settle. Told apart, not a divergence.
    void setKeptAfterNotFound(const QSet<int> &numbers) { mKeptAfterNotFound = numbers; }
    const QMap<QString, int> &accepted() const { return mAccepted; }

    QList<Item> &mails() { return mMails; }
    QList<Item> &events() { return mEvents; }
    QList<Item> &contacts() { return mContacts; }
    // Drafts saved on the phone, by number.
    QList<int> &drafts() { return mDrafts; }
    QList<ServerDraft> &serverDrafts() { return mServerDrafts; }
    QList<Folder> &serverFolders() { return mServerFolders; }
    QList<Folder> &ownFolders() { return mOwnFolders; }
    const QMap<QString, int> &divergences() const { return mDivergences; }
    const QStringList &foundTexts() const { return mFound; }

private:
    QString mToken;
    int mNextNumber = 1;
    int mRounds = 0;
    int mSeenThrough = 0;
    QList<Item> mMails;
    QList<Item> mEvents;
    QList<Item> mContacts;
    QList<int> mDrafts;
    QList<ServerDraft> mServerDrafts;
    QList<Folder> mServerFolders;
    QList<Folder> mOwnFolders;
    QMap<QString, int> mDivergences;
    QStringList mFound;
    QSet<int> mKeptAfterNotFound;
    QMap<QString, int> mAccepted;
};

#endif // CONVERGENCEMODEL_H
