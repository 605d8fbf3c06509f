#ifndef CONVERGENCEOPERATIONS_H
#define CONVERGENCEOPERATIONS_H

#include "convergencemodel.h"
#include "easfolderitem.h"
#include "localstores.h"

#include <QContact>
#include <QDate>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QTemporaryDir>
#include <qmailfolderid.h>
#include <qmailmessagemetadata.h>

class RealServer;
class RealServerDaemon;
QT_BEGIN_NAMESPACE_CONTACTS
class QContactManager;
QT_END_NAMESPACE_CONTACTS

// The changes of the randomized two-way test on each side, as the apps and
// another client of the server make them, and the readers of what each side
// then holds (tst_daemonconvergence). Each change is written into the model.
// Failures are the test's: call these from a test function and check
// QTest::currentTestFailed() after each.
class ConvergenceOperations
{
public:
    using Item = ConvergenceModel::Item;
    using Seen = ConvergenceModel::Seen;

    ConvergenceOperations(ConvergenceModel &model, const RealServer &server, RealServerDaemon &daemon,
                          QTCONTACTS_PREPEND_NAMESPACE(QContactManager) &addressBook, QRandomGenerator &random);

    // The phone's own calendar, of no server folder.
    void setUp();

    // A change of the kind on each side.
    void phoneChange(ConvergenceModel::Kind kind);
    void serverChange(ConvergenceModel::Kind kind);
    // What only the phone then holds (and the mailbox searched): a draft
    // saved, a server draft edited, a mail's attachment downloaded, a contact given more details than the slots or details
    // of kinds the protocol has no field for, a folder of the user's own
    // made, an event taken into the phone's own calendar or added with a
    // rule the server cannot carry.
    void phoneOnlyChange();
    // A folder of the run's made or removed on the server.
    void serverFolderChange();
    // A draft of the server's Drafts saved, read or deleted by another
    // client.
    void serverDraftChange();
    // Two identical contacts written by another client, or such twins
    // given new server uids at once, as the server's own tools delete and
    // add the same cards again.
    void serverTwinsChange();
    // Whether twins were renumbered since the last call: the round's
    // synchronisation then lists the contacts again, the road on which the
    // phone meets a server's new numbering (a plain one reads a Delete and
    // an Add).
    bool takeRenumbered();

    // The account's service of the kind switched off or on in the settings,
    // as the user does; for the calendar, returns once the daemon has
    // removed or made its notebook.
    void switchService(ConvergenceModel::Kind kind, bool on);

    // The bodies of the server's answers that take the phone's state away:
    // the folder list started again, and the sync keys of the phone's
    // collections refused.
    static QByteArray hierarchyRestartReply();
    QByteArray refusedKeysReply() const;

    // The operations made, by name, and those of the round so far.
    const QMap<QString, int> &operations() const { return mOperations; }
    QStringList takeRoundOperations();

    // Both sides read and compared with the model.
    // With what the daemons logged, for the server's answers.
    void compareAll(const QString &daemonLog);
    // Every item of the run on the server removed.
    void cleanUp();

    QMailFolderId localFolder(EasFolderItem::FolderType type) const;
    // The mails whose subject begins with the text, search results aside,
    // and the search results.
    QList<QMailMessageMetaData> phoneMails(const QString &subject) const;
    int searchResults(const QString &subject) const;
    // The local id and folder of each mail of the run's on the phone, by
    // subject; and the mails a road since then gave a new local id in the
    // same folder, as divergences, but those the server moved in the
    // rounds from sinceRound on.
    QMultiHash<QString, QPair<quint64, quint64>> phoneMailIds() const;
    void compareMailIds(const QMultiHash<QString, QPair<quint64, quint64>> &before, int sinceRound, const QString &road);
    // The server's messages of the mailbox with this subject not marked
    // removed; -1 when the server cannot be asked.
    int liveOnServer(const QString &mailbox, const QString &subject) const;

private:
    void operation(const QString &name, int number);
    void phoneMailChange(int choice);
    void phoneEventChange(int choice);
    void phoneContactChange(int choice);
    void serverMailChange(int choice);
    void serverEventChange(int choice);
    void serverContactChange(int choice);
    void saveDraft();
    void downloadAttachment();
    void enrichContact();
    void makeOwnFolder();
    void moveEventToOwnCalendar();
    void giveOwnKinds();
    void editServerDraft();
    // The mailbox searched for a mail, twice: the results replaced.
    void searchTwice();
    void addHeldEvent();
    // An event another client wrote given a rule the server cannot carry:
    // the phone holds it, the server keeps its last version.
    void holdServerEvent();
    // The local ids of the phone's contacts of that number, sorted.
    QStringList phoneContactIds(int number) const;
    // The phone's copies of the server draft in its Drafts.
    QList<QMailMessageMetaData> phoneServerDrafts(int number) const;
    // The name of the server's card of the contact, empty when it has none.
    QString serverCardName(int number);
    // The server's vCard of the contact with its last name set to the
    // item's version, as a web client edits the name alone; with
    // removeValue, also without the first of two or more e-mails, which the
    // item records.
    void editServerCard(Item &item, bool removeValue = false);

    KCalendarCore::Event::Ptr phoneEvent(const LocalStores::CalendarApp &app, int number) const;
    QList<QTCONTACTS_PREPEND_NAMESPACE(QContact)> phoneContacts() const;
    QTCONTACTS_PREPEND_NAMESPACE(QContact) phoneContact(int number) const;
    bool putServerEvent(const Item &item);
    // The server's DAV items of the collection that hold the run's token, by
    // name; the texts of other items are read once.
    QMap<QString, QByteArray> serverItems(const QString &collection);
    // The account's mail folders on the phone of that name.
    int phoneFolders(const QString &name) const;

    QMap<int, QList<Seen>> seenMails();
    // The server's UIDs of each event, by number, into uids when given.
    QMap<int, QList<Seen>> seenEvents(QHash<int, QStringList> *uids = nullptr);
    QMap<int, QList<Seen>> seenContacts();

    ConvergenceModel &mModel;
    const RealServer &mServer;
    RealServerDaemon &mDaemon;
    QTCONTACTS_PREPEND_NAMESPACE(QContactManager) &mAddressBook;
    QRandomGenerator &mRandom;
    quint64 mAccount = 0;
    QString mUser;
    QString mPassword;
    QDate mEventDay;
    QString mOwnCalendar;
    QTemporaryDir mFiles;
    QSet<QString> mForeignItems;
    QMap<QString, int> mOperations;
    QStringList mRoundOperations;
    bool mRenumbered = false;
};

#endif // CONVERGENCEOPERATIONS_H
