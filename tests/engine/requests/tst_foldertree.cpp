#include "commandtestbase.h"
#include "contactstorageimpl.h"
#include "easemailitem.h"
#include "mailstorage.h"
#include "easdatabase.h"
#include "eastags.h"
#include "exchangeactivesync.h"
#include "fakeeasserver.h"
#include "folderdeleterequest.h"
#include "foldersynccommand.h"
#include "foldersyncrequest.h"
#include "logcapture.h"
#include "requestfixture.h"
#include "wbxmlfixtures.h"

#include <QContactCollection>
#include <QContactCollectionFilter>
#include <QContactManager>
#include <QContactName>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QThreadPool>
#include <QtTest>
#include <extendedcalendar.h>
#include <extendedstorage.h>
#include <qmailstore.h>

QTCONTACTS_USE_NAMESPACE

// The folder tree on the device follows the server's through every kind of
// hierarchy change: in the engine database and in the mail, calendar and
// contacts stores alike.
using EasTest::Script;

namespace {

// "id:type<parent" for each folder: the Inbox with a folder of the user's,
// which holds a mail folder, a calendar and an address book of its own, the
// Drafts, Sent Items and Outbox, the default calendar and contacts, one more
// of each and a tasks folder.
const QString kTree = QStringLiteral("inbox:2<0 mine:12<inbox sub:12<mine subcal:13<mine subcon:14<mine drafts:3<0 "
                                     "sent:5<0 outbox:6<0 cal:8<0 con:9<0 work:13<0 ppl:14<0 todo:7<0");

// The account's standard folders, each with the folder type the server
// gives it.
struct StandardKind
{
    const char *name;
    int type;
    quint64 flag;
    QMailFolder::StandardFolder standard;
};
const StandardKind kStandardKinds[] = {
        {"inbox", 2, QMailFolder::Incoming, QMailFolder::InboxFolder},
        {"drafts", 3, QMailFolder::Drafts, QMailFolder::DraftsFolder},
        {"trash", 4, QMailFolder::Trash, QMailFolder::TrashFolder},
        {"sent", 5, QMailFolder::Sent, QMailFolder::SentFolder},
        {"outbox", 6, QMailFolder::Outgoing, QMailFolder::OutboxFolder},
};

struct Folder
{
    QString id;
    int type = 0;
    QString parent;
};

QMap<QString, Folder> parseTree(const QString &text)
{
    QMap<QString, Folder> tree;
    for (const QString &token : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (token.startsWith(QLatin1Char('-'))) {
            tree.remove(token.mid(1));
            continue;
        }
        const QString id = token.section(QLatin1Char(':'), 0, 0);
        const QString rest = token.section(QLatin1Char(':'), 1);
        tree.insert(id, {id, rest.section(QLatin1Char('<'), 0, 0).toInt(), rest.section(QLatin1Char('<'), 1)});
    }
    return tree;
}

QByteArray adds(const QString &tree)
{
    QByteArray changes;
    for (const Folder &folder : parseTree(tree))
        changes += EasTest::folderAdd(folder.id.toUtf8(), folder.type, "Folder " + folder.id.toUtf8(),
                                      folder.parent.toUtf8());
    return changes;
}

bool isMail(int type)
{
    return EasFolderItem::isEmailFolder(EasFolderItem::FolderType(type));
}

bool isCalendar(int type)
{
    return type == EasFolderItem::DefaultCalendarFolder || type == EasFolderItem::UserCreatedCalendarFolder;
}

bool isContacts(int type)
{
    return type == EasFolderItem::DefaultContactsFolder || type == EasFolderItem::UserCreatedContactsFolder;
}

QString sorted(QStringList entries)
{
    entries.sort();
    return entries.join(QLatin1Char(' '));
}

// What each place must hold of a tree: the database every folder with its
// type and parent; the mail store its mail folders, each under its parent
// when that is a mail folder, else at the top; the calendar store a notebook
// for each calendar; the contacts store an address book for each contacts
// folder, which records its parent; the mail store, for each standard
// folder, the folders of its kind, the standard one starred: of the
// server's folders of that type the one of the least id, else a folder of
// the phone's own ("phone"), and no other.
struct Places
{
    QString database, mail, calendar, contacts, standard;
};

Places expected(const QString &text)
{
    const QMap<QString, Folder> tree = parseTree(text);
    QStringList database, mail, calendar, contacts, standard;
    for (const StandardKind &kind : kStandardKinds) {
        QStringList ofKind;
        for (const Folder &folder : tree) {
            if (folder.type == kind.type)
                ofKind << folder.id;
        }
        ofKind.sort();
        if (ofKind.isEmpty())
            ofKind << QStringLiteral("phone");
        ofKind.first().prepend(QLatin1Char('*'));
        standard << QString::fromLatin1(kind.name) + QLatin1Char('=') + ofKind.join(QLatin1Char(','));
    }
    for (const Folder &folder : tree) {
        database << QStringLiteral("%1:%2<%3").arg(folder.id).arg(folder.type).arg(folder.parent);
        if (isMail(folder.type))
            mail << folder.id + QLatin1Char('<') + (isMail(tree.value(folder.parent).type) ? folder.parent : QStringLiteral("0"));
        if (isCalendar(folder.type))
            calendar << folder.id;
        if (isContacts(folder.type))
            contacts << folder.id + QLatin1Char('<') + folder.parent;
    }
    return {sorted(database), sorted(mail), sorted(calendar), sorted(contacts), standard.join(QLatin1Char(' '))};
}

// Deletes its target when its event comes: posted at high priority it comes
// before every normal event posted since the current pass of the queue
// began, such as a worker's result.
class Deleter : public QObject
{
public:
    explicit Deleter(QObject *target)
        : mTarget(target)
    {
    }

protected:
    bool event(QEvent *event) override
    {
        if (event->type() != QEvent::User)
            return QObject::event(event);
        delete mTarget;
        return true;
    }

private:
    QPointer<QObject> mTarget;
};

} // namespace

class tst_FolderTree : public CommandTestBase
{
    Q_OBJECT
public:
    tst_FolderTree() : CommandTestBase(EasAccount::ProtocolVersion14_1) {}

private slots:
    void init();

    void replyKeepsTheTreeTheServers_data();
    void replyKeepsTheTreeTheServers();
    void folderDeletedOnPhoneGoesWithItsSubtree();
    void moveUnderItselfIsRefused_data();
    void moveUnderItselfIsRefused();
    void loopingTreeStillLetsAFolderGo();
    void randomRepliesKeepTheTree();
    void keptSubfolderKeepsWhatThePhoneHolds_data();
    void keptSubfolderKeepsWhatThePhoneHolds();
    void keptSubfolderStaysSynchronised_data() { keptSubfolderKeepsWhatThePhoneHolds_data(); }
    void keptSubfolderStaysSynchronised();
    void folderChangesWhileMailIsOffReachTheStore_data();
    void folderChangesWhileMailIsOffReachTheStore();
    void addressBookUnderARemadeFolderKeepsUnsentChanges_data();
    void addressBookUnderARemadeFolderKeepsUnsentChanges();
    void phoneDraftOfARemovedFolderStaysInSight_data();
    void phoneDraftOfARemovedFolderStaysInSight();
    void largeReplyIsStoredInSteps();
    void requestEndedWhileItsStepsAreWorkedOut_data();
    void requestEndedWhileItsStepsAreWorkedOut();

private:
    int folderSync(const QByteArray &changes);
    // What the database and the stores hold of the account's folders.
    Places held() const;
    QMailFolderId mailFolder(const QString &serverId) const;
    // A folder local id by its server id, from the database.
    QString localId(const QString &serverId) const;

    int mKey = 1;
};

void tst_FolderTree::init()
{
    Request::setTimeScale(0.001);
    CommandTestBase::init();
    QVERIFY(mAccount);
    mAccount->setSupportedCommands({QStringLiteral("FolderSync"), QStringLiteral("FolderDelete")});
    mKey = 1;
    QCOMPARE(folderSync(adds(kTree)), 0);
    const Places start = held();
    QCOMPARE(start.database, expected(kTree).database);
    QCOMPARE(start.mail, expected(kTree).mail);
}

int tst_FolderTree::folderSync(const QByteArray &changes)
{
    const QByteArray key = "F" + QByteArray::number(mKey++);
    EasTest::expectScript(*mServer, {{QStringLiteral("FolderSync"), EasTest::folderSyncReply(key, changes)}});
    FolderSyncRequest request(mAccount->id(), 1);
    return EasTest::runRequest(request);
}

QString tst_FolderTree::localId(const QString &serverId) const
{
    return EasDatabase::instance()->folderItemByServerId(mAccount->id(), serverId).localId();
}

QMailFolderId tst_FolderTree::mailFolder(const QString &serverId) const
{
    return QMailFolderId(localId(serverId).toULongLong());
}

Places tst_FolderTree::held() const
{
    QStringList database, mail, calendar, contacts;
    for (const EasFolderItem &folder : EasDatabase::instance()->accountFolderItems(mAccount->id())) {
        // A folder of a store without its local folder is not held.
        const bool stored = isMail(folder.type()) || isCalendar(folder.type()) || isContacts(folder.type());
        database << QStringLiteral("%1:%2<%3%4")
                            .arg(folder.serverId())
                            .arg(int(folder.type()))
                            .arg(folder.serverParentId(), QLatin1String(stored && folder.localId().isEmpty() ? "!" : ""));
    }

    QMailStore *store = QMailStore::instance();
    const auto serverId = [store](const QMailFolderId &id) {
        return store->folder(id).customField(QStringLiteral("eas-server-id"));
    };
    for (const QMailFolderId &id : store->queryFolders(QMailFolderKey::parentAccountId(QMailAccountId(mAccount->id())))) {
        const QMailFolder folder = store->folder(id);
        if (serverId(id).isEmpty())
            continue;
        mail << serverId(id) + QLatin1Char('<')
                        + (folder.parentFolderId().isValid() ? serverId(folder.parentFolderId()) : QStringLiteral("0"));
    }
    QStringList standard;
    const QMailAccount account = store->account(QMailAccountId(mAccount->id()));
    for (const StandardKind &kind : kStandardKinds) {
        const QMailFolderId chosen = account.standardFolder(kind.standard);
        QList<QPair<QString, bool>> ofKind;
        bool found = false;
        for (const QMailFolderId &id : store->queryFolders(QMailFolderKey::parentAccountId(account.id())
                                                           & QMailFolderKey::status(kind.flag))) {
            const bool phones = !store->folder(id).customField(QStringLiteral("eas-phone-standard")).isEmpty();
            ofKind.append({serverId(id).isEmpty() ? QString::fromLatin1(phones ? "phone" : "local") : serverId(id), id == chosen});
            found = found || id == chosen;
        }
        std::sort(ofKind.begin(), ofKind.end());
        QStringList names;
        for (const auto &one : qAsConst(ofKind))
            names << (one.second ? QStringLiteral("*") + one.first : one.first);
        if (!found)
            names << QStringLiteral("!standard-elsewhere");
        standard << QString::fromLatin1(kind.name) + QLatin1Char('=') + names.join(QLatin1Char(','));
    }

    mKCal::ExtendedCalendar::Ptr events(new mKCal::ExtendedCalendar(QTimeZone::utc()));
    mKCal::ExtendedStorage::Ptr notebooks = mKCal::ExtendedCalendar::defaultStorage(events);
    if (notebooks->open()) {
        for (const mKCal::Notebook::Ptr &notebook : notebooks->notebooks()) {
            if (notebook->account() == QString::number(mAccount->id()))
                calendar << notebook->customProperty("serverId", QString());
        }
    }

    QContactManager manager(ContactStorageImpl::EngineName);
    for (const QContactCollection &collection : manager.collections()) {
        if (collection.extendedMetaData(QStringLiteral("AccountId")).toInt() == int(mAccount->id()))
            contacts << collection.extendedMetaData(QStringLiteral("ServerId")).toString() + QLatin1Char('<')
                            + collection.extendedMetaData(QStringLiteral("ServerParentId")).toString();
    }
    return {sorted(database), sorted(mail), sorted(calendar), sorted(contacts), standard.join(QLatin1Char(' '))};
}

#define COMPARE_PLACES(actual, wanted)                    \
    do {                                                  \
        const Places a = (actual);                        \
        const Places w = (wanted);                        \
        QCOMPARE(a.database, w.database);                 \
        QCOMPARE(a.mail, w.mail);                         \
        QCOMPARE(a.calendar, w.calendar);                 \
        QCOMPARE(a.contacts, w.contacts);                 \
        QCOMPARE(a.standard, w.standard);                 \
    } while (false)

void tst_FolderTree::replyKeepsTheTreeTheServers_data()
{
    QTest::addColumn<QByteArray>("changes"); // of one FolderSync reply
    QTest::addColumn<QString>("after");      // what changes in the tree: "id:type<parent" or "-id"

    const auto update = [](const char *id, int type, const char *parent) -> QByteArray {
        return QByteArray("<Update><ServerId>") + id + "</ServerId><ParentId>" + parent
                + "</ParentId><DisplayName>Folder " + id + "</DisplayName><Type>" + QByteArray::number(type)
                + "</Type></Update>";
    };
    const auto remove = [](const char *id) -> QByteArray { return QByteArray("<Delete><ServerId>") + id + "</ServerId></Delete>"; };

    // A folder the device never had, as an update: it comes, in every store.
    QTest::newRow("update-of-unknown-folders")
            << update("new", 12, "mine") + update("newcal", 13, "0") + update("newcon", 14, "0")
            << "new:12<mine newcal:13<0 newcon:14<0";
    // A move under a folder the same reply adds, listed before or after it.
    QTest::newRow("move-under-folder-added-after")
            << update("sub", 12, "fresh") + update("work", 13, "fresh") + update("ppl", 14, "fresh")
                    + EasTest::folderAdd("fresh", 12, "Folder fresh")
            << "fresh:12<0 sub:12<fresh work:13<fresh ppl:14<fresh";
    QTest::newRow("move-under-folder-added-before")
            << EasTest::folderAdd("fresh", 12, "Folder fresh", "inbox") + update("sub", 12, "fresh")
            << "fresh:12<inbox sub:12<fresh";
    // A removal takes what lies under the folder with it.
    QTest::newRow("delete-takes-the-subtree") << remove("mine") << "-mine -sub -subcal -subcon";
    // One server id removed and added again is a new folder, and what lay
    // under the old one went with it.
    QTest::newRow("delete-and-add-of-one-id")
            << remove("mine") + EasTest::folderAdd("mine", 12, "Folder mine", "inbox") + remove("work")
                    + EasTest::folderAdd("work", 13, "Folder work") + remove("ppl")
                    + EasTest::folderAdd("ppl", 14, "Folder ppl")
            << "-sub -subcal -subcon";
    QTest::newRow("add-before-delete-of-one-id")
            << EasTest::folderAdd("sub", 13, "Folder sub", "mine") + remove("sub") << "sub:13<mine";
    // The subfolders the server keeps it names again.
    QTest::newRow("delete-and-add-keeping-a-subfolder")
            << remove("mine") + EasTest::folderAdd("mine", 12, "Folder mine", "inbox")
                    + EasTest::folderAdd("sub", 12, "Folder sub", "mine")
            << "-subcal -subcon";
    // A folder moved under one made again under a removed id is under the
    // new one, with its own subfolders.
    QTest::newRow("move-under-folder-made-again")
            << remove("todo") + EasTest::folderAdd("todo", 7, "Folder todo") + update("mine", 12, "todo")
            << "mine:12<todo";
    // A mail folder moved under a folder of no mail is at the top of the mail.
    QTest::newRow("mail-moved-under-tasks") << update("sub", 12, "todo") << "sub:12<todo";
    // A type of another store moves the folder there, with its subfolders
    // where they were.
    QTest::newRow("mail-becomes-calendar") << update("mine", 13, "inbox") << "mine:13<inbox";
    QTest::newRow("calendar-becomes-contacts") << update("work", 14, "0") << "work:14<0";
    QTest::newRow("contacts-becomes-mail") << update("ppl", 12, "inbox") << "ppl:12<inbox";
    QTest::newRow("tasks-becomes-mail") << update("todo", 12, "0") << "todo:12<0";
    QTest::newRow("mail-becomes-tasks") << update("sub", 7, "mine") << "sub:7<mine";
    // Within one store the type is only recorded.
    QTest::newRow("calendar-becomes-default-calendar") << update("work", 8, "0") << "work:8<0";

    // The standard folders are the server's folders of their types: a type
    // given anew replaces the old one, also between two folders in one
    // reply, and where the server has none the phone has its own.
    QTest::newRow("drafts-swapped-with-user-folder")
            << update("drafts", 12, "0") + update("mine", 3, "inbox") << "drafts:12<0 mine:3<inbox";
    QTest::newRow("drafts-and-sent-swapped") << update("drafts", 5, "0") + update("sent", 3, "0") << "drafts:5<0 sent:3<0";
    QTest::newRow("sent-retyped-to-user-folder") << update("sent", 12, "0") << "sent:12<0";
    QTest::newRow("outbox-becomes-calendar") << update("outbox", 13, "0") << "outbox:13<0";
    QTest::newRow("drafts-sent-outbox-removed") << remove("drafts") + remove("sent") + remove("outbox")
                                                << "-drafts -sent -outbox";
    QTest::newRow("drafts-removed-and-another-added")
            << remove("drafts") + EasTest::folderAdd("newdrafts", 3, "Folder newdrafts", "inbox")
            << "-drafts newdrafts:3<inbox";
    QTest::newRow("drafts-made-again-under-its-id")
            << remove("drafts") + EasTest::folderAdd("drafts", 3, "Folder drafts", "mine") << "drafts:3<mine";
    QTest::newRow("second-outbox-of-lesser-id") << EasTest::folderAdd("aout", 6, "Folder aout") << "aout:6<0";
    QTest::newRow("trash-added") << EasTest::folderAdd("bin", 4, "Folder bin", "inbox") << "bin:4<inbox";
    // A parent named a reply before it comes: the folder, at the top till
    // then, moves under it in the reply that adds it ("later" below).
    QTest::newRow("parent-one-reply-late")
            << EasTest::folderAdd("early", 12, "Folder early", "later")
                    + EasTest::folderAdd("earlydrafts", 3, "Folder earlydrafts", "later")
            << "early:12<later earlydrafts:3<later";
    QTest::newRow("moved-under-a-parent-one-reply-late") << update("sub", 12, "later") << "sub:12<later";
}

void tst_FolderTree::replyKeepsTheTreeTheServers()
{
    QFETCH(QByteArray, changes);
    QFETCH(QString, after);

    QCOMPARE(folderSync(changes), 0);
    COMPARE_PLACES(held(), expected(kTree + QLatin1Char(' ') + after));

    // The tree holds on: a later reply changes it from there.
    QCOMPARE(folderSync(EasTest::folderAdd("later", 12, "Folder later", "inbox")), 0);
    COMPARE_PLACES(held(), expected(kTree + QLatin1Char(' ') + after + QStringLiteral(" later:12<inbox")));
}

// The user removes a folder with subfolders on the phone: the server removed
// them all, and so does the device, but what only the phone held in them
// stays in the folders that stay.
void tst_FolderTree::folderDeletedOnPhoneGoesWithItsSubtree()
{
    QMailStore *store = QMailStore::instance();
    QMailMessage mail;
    mail.setParentAccountId(QMailAccountId(mAccount->id()));
    mail.setParentFolderId(mailFolder(QStringLiteral("sub")));
    mail.setSubject(QStringLiteral("Written on the phone"));
    QVERIFY(mailFolder(QStringLiteral("sub")).isValid());
    QVERIFY(store->addMessage(&mail));

    {
        mKCal::ExtendedCalendar::Ptr calendar(new mKCal::ExtendedCalendar(QTimeZone::utc()));
        mKCal::ExtendedStorage::Ptr storage = mKCal::ExtendedCalendar::defaultStorage(calendar);
        QVERIFY(storage->open());
        KCalendarCore::Event::Ptr event(new KCalendarCore::Event);
        event->setSummary(QStringLiteral("Made on the phone"));
        const QDateTime start(QDate::currentDate().addDays(2), QTime(9, 0), Qt::UTC);
        event->setDtStart(start);
        event->setDtEnd(start.addSecs(3600));
        QVERIFY(calendar->addEvent(event, localId(QStringLiteral("subcal"))) && storage->save());
    }
    QContactManager addressBook(ContactStorageImpl::EngineName);
    QContact contact;
    contact.setCollectionId(QContactCollectionId::fromString(localId(QStringLiteral("subcon"))));
    QContactName name;
    name.setFirstName(QStringLiteral("Made"));
    name.setLastName(QStringLiteral("OnThePhone"));
    contact.saveDetail(&name);
    QVERIFY(addressBook.saveContact(&contact));

    const QString events = localId(QStringLiteral("cal"));
    const QString people = localId(QStringLiteral("con"));
    mServer->expect(QStringLiteral("FolderDelete"))
            .replyStatus(200)
            .replyHeader("Content-Type", "application/vnd.ms-sync.wbxml")
            .replyBody(EasTest::xmlToWbxml("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE ActiveSync PUBLIC "
                                       "\"-//MICROSOFT//DTD ActiveSync//EN\" \"http://www.microsoft.com/\">\n"
                                       "<FolderDelete xmlns=\"FolderHierarchy:\"><Status>1</Status>"
                                       "<SyncKey>D1</SyncKey></FolderDelete>"));
    FolderDeleteRequest request(mAccount->id(), localId(QStringLiteral("mine")), 1);
    QCOMPARE(EasTest::runRequest(request), int(Request::RequestStatusSuccess));
    EAS_VERIFY_SERVER(*mServer);
    COMPARE_PLACES(held(), expected(kTree + QStringLiteral(" -mine -sub -subcal -subcon")));

    // The phone's mail in the nearest folder that stays, its event in the
    // default calendar, its contact in the default address book.
    const QMailMessageMetaData kept = store->messageMetaData(mail.id());
    QCOMPARE(kept.parentFolderId(), mailFolder(QStringLiteral("inbox")));
    mKCal::ExtendedCalendar::Ptr calendar(new mKCal::ExtendedCalendar(QTimeZone::utc()));
    mKCal::ExtendedStorage::Ptr storage = mKCal::ExtendedCalendar::defaultStorage(calendar);
    QVERIFY(storage->open());
    QVERIFY(storage->loadNotebookIncidences(events));
    bool found = false;
    for (const KCalendarCore::Event::Ptr &event : calendar->events())
        found = found || (event->summary() == QLatin1String("Made on the phone") && calendar->notebook(event) == events);
    QVERIFY2(found, "the phone's event is in the default calendar");
    QContactCollectionFilter inPeople;
    inPeople.setCollectionId(QContactCollectionId::fromString(people));
    bool kept2 = false;
    for (const QContact &one : addressBook.contacts(inPeople))
        kept2 = kept2 || one.detail<QContactName>().lastName() == QLatin1String("OnThePhone");
    QVERIFY2(kept2, "the phone's contact is in the default address book");
}

void tst_FolderTree::moveUnderItselfIsRefused_data()
{
    QTest::addColumn<QByteArray>("parent"); // the parent the update gives "mine"
    QTest::newRow("own-parent") << QByteArray("mine");
    QTest::newRow("under-own-child") << QByteArray("sub");
    QTest::newRow("under-folder-added-below-it") << QByteArray("deep");
}

// A server's update that would put a folder below itself is refused for
// that folder, which keeps its place, and logged; the rest of the reply
// stands, and a later removal of the folder ends.
void tst_FolderTree::moveUnderItselfIsRefused()
{
    QFETCH(QByteArray, parent);
    LogCapture log;
    QCOMPARE(folderSync(EasTest::folderAdd("deep", 12, "Folder deep", "sub")
                        + "<Update><ServerId>mine</ServerId><ParentId>" + parent
                        + "</ParentId><DisplayName>Folder mine</DisplayName><Type>12</Type></Update>"
                        + EasTest::folderAdd("other", 12, "Folder other", "inbox")),
             0);
    COMPARE_PLACES(held(), expected(kTree + QStringLiteral(" deep:12<sub other:12<inbox")));
    QVERIFY(log.contains(QStringLiteral("refusing to move folder \"mine\"")));

    QCOMPARE(folderSync("<Delete><ServerId>mine</ServerId></Delete>"), 0);
    COMPARE_PLACES(held(), expected(kTree + QStringLiteral(" -mine -sub -subcal -subcon other:12<inbox")));
}

// Stores written before cycles were refused may hold a folder below itself:
// removing it still ends, with what lies under it.
void tst_FolderTree::loopingTreeStillLetsAFolderGo()
{
    QMailStore *store = QMailStore::instance();
    QMailFolder mine = store->folder(mailFolder(QStringLiteral("mine")));
    mine.setParentFolderId(mailFolder(QStringLiteral("sub")));
    QVERIFY(store->updateFolder(&mine));
    EasFolderItem row = EasDatabase::instance()->folderItemByServerId(mAccount->id(), QStringLiteral("mine"));
    row.setServerParentId(QStringLiteral("sub"));
    row.appendChangedField(EasTag::FolderHierarchyParentId);
    QVERIFY(EasDatabase::instance()->updateFolderItems(mAccount->id(), {row}));

    QCOMPARE(folderSync("<Delete><ServerId>sub</ServerId></Delete>"), 0);
    COMPARE_PLACES(held(), expected(kTree + QStringLiteral(" -mine -sub -subcal -subcon")));
}

// The server's tree changes at random between FolderSyncs (folders added,
// moved, renamed, removed, removed and made again under the same id, given
// another type, the Drafts, Sent Items and Outbox among them), and each reply
// tells the difference in a random order, naming each removed folder or only
// the top of each removed subtree, and now and then a new folder only one
// reply after folders under it: after every reply the device holds the tree
// and the standard folders the server has told of. EAS_FOLDERTREE_SEED
// repeats a run.
void tst_FolderTree::randomRepliesKeepTheTree()
{
    const quint32 seed = qEnvironmentVariableIsSet("EAS_FOLDERTREE_SEED")
            ? qgetenv("EAS_FOLDERTREE_SEED").toUInt()
            : QRandomGenerator::global()->generate();
    qInfo("seed %u", seed);
    QRandomGenerator random(seed);
    const int types[] = {12, 12, 13, 14, 7, 3, 5, 6};
    const int typeCount = int(sizeof(types) / sizeof(types[0]));

    struct ServerFolder
    {
        Folder folder;
        int generation = 0;
        QByteArray name;
    };
    QMap<QString, ServerFolder> server;
    for (const Folder &folder : parseTree(kTree))
        server.insert(folder.id, {folder, 0, "Folder " + folder.id.toUtf8()});
    const auto subtree = [&server](const QString &root) {
        QStringList all{root};
        for (int i = 0; i < all.size(); ++i) {
            for (const ServerFolder &one : qAsConst(server)) {
                if (one.folder.parent == all.at(i))
                    all.append(one.folder.id);
            }
        }
        return all;
    };
    int made = 0;
    int generation = 0;
    // What the replies have told the device of the server's tree.
    QMap<QString, ServerFolder> told = server;
    for (int round = 0; round < 25; ++round) {
        const QMap<QString, ServerFolder> before = told;
        const QSet<QString> lateBefore = [&] {
            QSet<QString> ids;
            for (const QString &id : server.keys()) {
                if (!told.contains(id))
                    ids.insert(id);
            }
            return ids;
        }();
        for (int step = 1 + random.bounded(4); step > 0; --step) {
            QStringList ids = server.keys();
            ids.removeAll(QStringLiteral("inbox"));
            const QString some = ids.value(random.bounded(qMax(1, ids.size())));
            const QStringList parents = QStringList(server.keys()) << QStringLiteral("0");
            switch (random.bounded(6)) {
            case 0: {
                const QString id = QStringLiteral("r%1").arg(++made);
                server.insert(id, {{id, types[random.bounded(typeCount)], parents.at(random.bounded(parents.size()))},
                                   0, "Folder " + id.toUtf8()});
                break;
            }
            case 1: {
                if (some.isEmpty())
                    break;
                QStringList allowed = parents;
                for (const QString &below : subtree(some))
                    allowed.removeAll(below);
                server[some].folder.parent = allowed.at(random.bounded(allowed.size()));
                break;
            }
            case 2:
                if (!some.isEmpty())
                    server[some].name += "'";
                break;
            case 3:
                for (const QString &gone : subtree(some))
                    server.remove(gone);
                break;
            case 4:
                if (some.isEmpty())
                    break;
                for (const QString &gone : subtree(some).mid(1))
                    server.remove(gone);
                server[some].generation = ++generation;
                server[some].folder.type = types[random.bounded(typeCount)];
                break;
            default:
                if (!some.isEmpty())
                    server[some].folder.type = types[random.bounded(typeCount)];
                break;
            }
        }

        const bool topsOnly = random.bounded(2);
        QList<QByteArray> changes;
        const auto add = [](const ServerFolder &one) {
            return EasTest::folderAdd(one.folder.id.toUtf8(), one.folder.type, one.name, one.folder.parent.toUtf8());
        };
        for (const ServerFolder &old : before) {
            const auto now = server.constFind(old.folder.id);
            const bool gone = now == server.cend() || now->generation != old.generation;
            const bool parentGone = !server.contains(old.folder.parent)
                    || server.value(old.folder.parent).generation != before.value(old.folder.parent).generation;
            if (gone && (!topsOnly || !before.contains(old.folder.parent) || !parentGone))
                changes << "<Delete><ServerId>" + old.folder.id.toUtf8() + "</ServerId></Delete>";
            if (now == server.cend())
                continue;
            if (gone)
                changes << add(*now);
            else if (now->folder.parent != old.folder.parent || now->folder.type != old.folder.type
                     || now->name != old.name)
                changes << add(*now).replace("<Add>", "<Update>").replace("</Add>", "</Update>");
        }
        // A folder new in this round, with a folder of the reply below it,
        // may come a reply late; one held back once comes in the next.
        told = server;
        for (const ServerFolder &one : qAsConst(server)) {
            if (before.contains(one.folder.id))
                continue;
            bool parentOfNamed = false;
            for (const ServerFolder &other : qAsConst(server))
                parentOfNamed = parentOfNamed || other.folder.parent == one.folder.id;
            if (parentOfNamed && !lateBefore.contains(one.folder.id) && random.bounded(3) == 0) {
                told.remove(one.folder.id);
                continue;
            }
            changes << add(one);
        }
        for (int i = changes.size() - 1; i > 0; --i)
            changes.swapItemsAt(i, random.bounded(i + 1));

        QStringList tree;
        for (const ServerFolder &one : qAsConst(told))
            tree << QStringLiteral("%1:%2<%3").arg(one.folder.id).arg(one.folder.type).arg(one.folder.parent);
        const QString context =
                QStringLiteral("seed %1 round %2, reply %3").arg(seed).arg(round).arg(QString::fromUtf8(changes.join()));
        QVERIFY2(folderSync(changes.join()) == 0, qPrintable(context));
        const Places want = expected(tree.join(QLatin1Char(' ')));
        const Places have = held();
        QVERIFY2(have.database == want.database,
                 qPrintable(context + QStringLiteral(": ") + have.database + QStringLiteral(" wanted ") + want.database));
        QVERIFY2(have.mail == want.mail,
                 qPrintable(context + QStringLiteral(": ") + have.mail + QStringLiteral(" wanted ") + want.mail));
        QVERIFY2(have.calendar == want.calendar, qPrintable(context + QStringLiteral(": ") + have.calendar));
        QVERIFY2(have.contacts == want.contacts, qPrintable(context + QStringLiteral(": ") + have.contacts));
        QVERIFY2(have.standard == want.standard,
                 qPrintable(context + QStringLiteral(": ") + have.standard + QStringLiteral(" wanted ") + want.standard));
    }
}

void tst_FolderTree::keptSubfolderKeepsWhatThePhoneHolds_data()
{
    QTest::addColumn<QByteArray>("changes");
    QTest::addColumn<QString>("after");
    // The server makes "mine" again under its id and names "sub" again
    // below it, as a folder it keeps.
    QTest::newRow("parent-made-again")
            << QByteArray("<Delete><ServerId>mine</ServerId></Delete>")
                    + EasTest::folderAdd("mine", 12, "Folder mine", "inbox")
                    + EasTest::folderAdd("sub", 12, "Folder sub", "mine")
            << "-subcal -subcon";
    // "mine" becomes a calendar; "sub" stays where it is, a mail folder.
    QTest::newRow("parent-becomes-calendar")
            << QByteArray("<Update><ServerId>mine</ServerId><ParentId>inbox</ParentId>"
                          "<DisplayName>Folder mine</DisplayName><Type>13</Type></Update>")
            << "mine:13<inbox";
    // "mine" is made again, and "sub" moved out from under it to the Inbox.
    QTest::newRow("moved-out-of-parent-made-again")
            << QByteArray("<Delete><ServerId>mine</ServerId></Delete>")
                    + EasTest::folderAdd("mine", 12, "Folder mine", "inbox")
                    + "<Update><ServerId>sub</ServerId><ParentId>inbox</ParentId>"
                      "<DisplayName>Folder sub</DisplayName><Type>12</Type></Update>"
            << "-subcal -subcon sub:12<inbox";
}

// A mail folder the server keeps, below one it makes again or gives another
// type, keeps its local id and what the user did in it and the server does
// not know yet: a read mark, a move into it, a removal, none of them sent
// up, a draft and a folder made on the phone.
void tst_FolderTree::keptSubfolderKeepsWhatThePhoneHolds()
{
    QFETCH(QByteArray, changes);
    QFETCH(QString, after);
    QMailStore *store = QMailStore::instance();
    const QMailAccountId mailAccount(mAccount->id());
    QSharedPointer<MailStorage> mail = mAccount->mailStorage();
    QVERIFY(mail);
    const auto serverMail = [](const QString &serverId, const QString &folder) {
        EasEmailItem item;
        item.setServerId(serverId);
        item.setCollectionId(folder);
        item.setSubject(QStringLiteral("Mail ") + serverId);
        item.setFromAddress(QStringLiteral("alice@example.test"));
        item.setDateReceived(QStringLiteral("2026-03-01T09:15:00.000Z"));
        item.setRead(false);
        return item;
    };
    for (const auto &one : {qMakePair(QStringLiteral("sub"), QStringList{QStringLiteral("r1"), QStringLiteral("d1")}),
                            qMakePair(QStringLiteral("inbox"), QStringList{QStringLiteral("m1")})}) {
        QList<EasEmailItem> added;
        for (const QString &serverId : one.second)
            added.append(serverMail(serverId, one.first));
        QList<EasEmailItem> changed;
        QVERIFY(mail->updateEmails(added, changed, {}, one.first));
        QVERIFY(EasDatabase::instance()->emailItemsChanges(mAccount->id(), added, changed, {}, one.first));
    }
    const auto stored = [&](const QString &serverId) {
        return store->messageMetaData(serverId, mailAccount);
    };
    // r1 read, m1 moved from the Inbox into "sub", d1 removed.
    QVERIFY(store->updateMessagesMetaData(QMailMessageKey::id(stored(QStringLiteral("r1")).id()), QMailMessage::Read,
                                          true));
    QMailMessageMetaData moved = stored(QStringLiteral("m1"));
    QVERIFY(moved.id().isValid());
    moved.setPreviousParentFolderId(moved.parentFolderId());
    moved.setParentFolderId(mailFolder(QStringLiteral("sub")));
    QVERIFY(store->updateMessage(&moved));
    QVERIFY(store->removeMessage(stored(QStringLiteral("d1")).id(), QMailStore::CreateRemovalRecord));
    // A draft and a folder made in "sub" on the phone.
    const QMailFolderId sub = mailFolder(QStringLiteral("sub"));
    QMailMessage draft;
    draft.setParentAccountId(mailAccount);
    draft.setParentFolderId(sub);
    draft.setStatus(QMailMessage::Draft, true);
    draft.setSubject(QStringLiteral("Written on the phone"));
    QVERIFY(store->addMessage(&draft));
    QMailFolder own(QStringLiteral("Own"), sub, mailAccount);
    QVERIFY(store->addFolder(&own));
    mail->purgeAddedFolders();
    // What goes up for "sub": its read marks, the moves into it, its removals.
    const auto waiting = [&]() {
        const QString sub = localId(QStringLiteral("sub"));
        QStringList all;
        for (const EasEmailItem &item : mail->updatedEmails(sub))
            all << QStringLiteral("read:") + item.serverId();
        for (const EasEmailItem &item : mail->movedEmails())
            all << QStringLiteral("moved:%1>%2").arg(item.serverId(), item.destinationFolderId());
        for (const QString &serverId : mail->deletedEmails(sub))
            all << QStringLiteral("removed:") + serverId;
        return all.join(QLatin1Char(' '));
    };
    const QString before = waiting();
    QCOMPARE(before, QStringLiteral("read:r1 moved:m1>sub removed:d1"));

    QCOMPARE(folderSync(changes), 0);
    COMPARE_PLACES(held(), expected(kTree + QLatin1Char(' ') + after));
    QCOMPARE(mailFolder(QStringLiteral("sub")), sub);
    QCOMPARE(waiting(), before);
    QCOMPARE(store->messageMetaData(draft.id()).parentFolderId(), sub);
    QCOMPARE(store->folder(own.id()).parentFolderId(), sub);
}

// The user chose to synchronise a mail folder; the server keeps it below a
// folder it makes again or gives another type: its mail goes on coming.
void tst_FolderTree::keptSubfolderStaysSynchronised()
{
    QFETCH(QByteArray, changes);
    QFETCH(QString, after);
    QMailStore *store = QMailStore::instance();
    QMailAccount account = store->account(QMailAccountId(mAccount->id()));
    QVERIFY(account.id().isValid());
    account.setFoldersToSync({mailFolder(QStringLiteral("inbox")), mailFolder(QStringLiteral("sub"))});
    QVERIFY(store->updateAccount(&account));
    QSharedPointer<MailStorage> mail = mAccount->mailStorage();
    const auto synchronised = [&]() {
        QStringList ids;
        for (const EasFolderItem &folder : mail->foldersToSynchronize())
            ids << folder.serverId();
        ids.sort();
        return ids.join(QLatin1Char(' '));
    };
    QCOMPARE(synchronised(), QStringLiteral("inbox sub"));

    QCOMPARE(folderSync(changes), 0);
    COMPARE_PLACES(held(), expected(kTree + QLatin1Char(' ') + after));
    QCOMPARE(synchronised(), QStringLiteral("inbox sub"));
}

void tst_FolderTree::folderChangesWhileMailIsOffReachTheStore_data()
{
    keptSubfolderKeepsWhatThePhoneHolds_data();
    // The server removes "sub" and makes it again under its id.
    QTest::newRow("folder-made-again")
            << QByteArray("<Delete><ServerId>sub</ServerId></Delete>")
                    + EasTest::folderAdd("sub", 12, "Folder sub", "mine")
            << "";
    QTest::newRow("folder-added-under-the-inbox")
            << EasTest::folderAdd("later", 12, "Folder later", "inbox") << "later:12<inbox";
    QTest::newRow("folder-moved-under-the-inbox")
            << QByteArray("<Update><ServerId>sub</ServerId><ParentId>inbox</ParentId>"
                          "<DisplayName>Folder sub</DisplayName><Type>12</Type></Update>")
            << "sub:12<inbox";
}

// While the e-mail service is off, the server changes its mail folders:
// when the service comes on, the mail store holds each mail folder at the
// local id the database gives it, under its parent, and its mail comes to it.
void tst_FolderTree::folderChangesWhileMailIsOffReachTheStore()
{
    QFETCH(QByteArray, changes);
    QFETCH(QString, after);
    const QString service = ExchangeActiveSync::emailServiceName(QStringLiteral("tessarileas"));
    accounts().setServiceEnabled(mAccount->id(), service, false);
    QVERIFY(QTest::qWaitFor([this] { return !mAccount->mailStorage(); }, 20000));

    QCOMPARE(folderSync(changes), 0);

    accounts().setServiceEnabled(mAccount->id(), service, true);
    QVERIFY(QTest::qWaitFor([this] { return mAccount->mailStorage(); }, 20000));
    for (const EasFolderItem &folder : EasDatabase::instance()->accountFolderItems(mAccount->id())) {
        if (!isMail(folder.type()))
            continue;
        const QMailFolder stored(QMailFolderId(folder.localId().toULongLong()));
        QVERIFY2(stored.id().isValid() && stored.customField(QStringLiteral("eas-server-id")) == folder.serverId(),
                 qPrintable(QStringLiteral("no mail folder %1 at local id %2").arg(folder.serverId(), folder.localId())));
    }
    COMPARE_PLACES(held(), expected(kTree + QLatin1Char(' ') + after));
}

void tst_FolderTree::addressBookUnderARemadeFolderKeepsUnsentChanges_data()
{
    QTest::addColumn<QByteArray>("changes"); // of one FolderSync reply, keeping "subcon" as it was
    QTest::addColumn<bool>("removed");       // the user removed the contact, else renamed it

    const QByteArray retyped = "<Update><ServerId>mine</ServerId><ParentId>inbox</ParentId>"
                               "<DisplayName>Folder mine</DisplayName><Type>13</Type></Update>";
    const QByteArray remade = "<Delete><ServerId>mine</ServerId></Delete>"
            + EasTest::folderAdd("mine", 12, "Folder mine", "inbox")
            + EasTest::folderAdd("subcon", 14, "Folder subcon", "mine");
    QTest::newRow("parent-becomes-calendar/renamed") << retyped << false;
    QTest::newRow("parent-becomes-calendar/removed") << retyped << true;
    QTest::newRow("parent-deleted-and-added-again/renamed") << remade << false;
    QTest::newRow("parent-deleted-and-added-again/removed") << remade << true;
}

// An address book below a folder the server gives another type, or removes
// and makes again naming the address book again, is the same address book:
// the user's unsent rename or removal of its server contact goes up there,
// under the contact's server id, and nothing goes up as new elsewhere.
void tst_FolderTree::addressBookUnderARemadeFolderKeepsUnsentChanges()
{
    QFETCH(QByteArray, changes);
    QFETCH(bool, removed);

    const QSharedPointer<ContactStorage> contacts = mAccount->contactStorage();
    QVERIFY(contacts);
    EasContactsItem item;
    item.setServerId(QStringLiteral("k1"));
    item.setFirstName(QStringLiteral("Ann"));
    item.setLastName(QStringLiteral("Lee"));
    item.setEmail1Address(QStringLiteral("ann@example.test"));
    QList<EasContactsItem> added{item};
    QList<EasContactsItem> changed;
    QVERIFY(contacts->updateItems(QStringLiteral("subcon"), added, changed, {}));
    added.first().setCollectionId(QStringLiteral("subcon"));
    QVERIFY(EasDatabase::instance()->contactsItemsChanges(mAccount->id(), added, {}, {}, QStringLiteral("subcon")));
    const QContactId ann = QContactId::fromString(added.first().localId());
    QContactManager addressBook(ContactStorageImpl::EngineName);
    if (removed) {
        QVERIFY(addressBook.removeContact(ann));
    } else {
        QContact contact = addressBook.contact(ann);
        QContactName name = contact.detail<QContactName>();
        name.setFirstName(QStringLiteral("Annie"));
        contact.saveDetail(&name);
        QVERIFY(addressBook.saveContact(&contact));
    }

    QCOMPARE(folderSync(changes), 0);

    const EasFolderItem subcon = EasDatabase::instance()->folderItemByServerId(mAccount->id(), QStringLiteral("subcon"));
    QCOMPARE(subcon.type(), EasFolderItem::UserCreatedContactsFolder);
    QList<EasContactsItem> up;
    QList<EasContactsItem> upChanged;
    QStringList upDeleted;
    QVERIFY(contacts->queryChanges(subcon, &up, &upChanged, &upDeleted));
    QVERIFY(up.isEmpty());
    if (removed) {
        QVERIFY(upChanged.isEmpty());
        QCOMPARE(upDeleted, QStringList{QStringLiteral("k1")});
    } else {
        QCOMPARE(upChanged.size(), 1);
        QCOMPARE(upChanged.first().serverId(), QStringLiteral("k1"));
        QCOMPARE(upChanged.first().firstName(), QStringLiteral("Annie"));
        QVERIFY(upDeleted.isEmpty());
    }
    const EasFolderItem people = EasDatabase::instance()->folderItemByServerId(mAccount->id(), QStringLiteral("con"));
    QList<EasContactsItem> elsewhere;
    QVERIFY(contacts->queryChanges(people, &elsewhere, nullptr, nullptr));
    QVERIFY2(elsewhere.isEmpty(), "a copy of the contact goes up as new in the default address book");
}

void tst_FolderTree::phoneDraftOfARemovedFolderStaysInSight_data()
{
    QTest::addColumn<QList<QByteArray>>("replies"); // after the draft is written
    QTest::addColumn<QString>("folder");            // where it was written
    QTest::addColumn<QString>("kept");              // where it is then: a server id, or "phone"

    const QByteArray removeDrafts("<Delete><ServerId>drafts</ServerId></Delete>");
    QTest::newRow("drafts-removed") << QList<QByteArray>{removeDrafts} << "drafts" << "phone";
    QTest::newRow("drafts-removed-and-another-added")
            << QList<QByteArray>{removeDrafts + EasTest::folderAdd("newdrafts", 3, "Folder newdrafts", "inbox")}
            << "drafts"
            << "newdrafts";
    // The Drafts went a reply earlier: the account's Drafts must not name it.
    QTest::newRow("drafts-removed-before-the-folder")
            << QList<QByteArray>{removeDrafts, "<Delete><ServerId>top</ServerId></Delete>"} << "top" << "phone";
    // The phone's Drafts hands what it holds to the server's once one comes.
    QTest::newRow("server-drafts-comes-back")
            << QList<QByteArray>{removeDrafts, EasTest::folderAdd("back", 3, "Folder back")} << "drafts" << "back";
}

// A mail the phone wrote, in a folder the server removes, lands in a folder
// the user sees: the account's Drafts, the server's if it has one, else the
// phone's own, never a folder that is gone.
void tst_FolderTree::phoneDraftOfARemovedFolderStaysInSight()
{
    QFETCH(QList<QByteArray>, replies);
    QFETCH(QString, folder);
    QFETCH(QString, kept);
    QCOMPARE(folderSync(EasTest::folderAdd("top", 12, "Folder top")), 0);

    QMailStore *store = QMailStore::instance();
    QMailMessage mail;
    mail.setParentAccountId(QMailAccountId(mAccount->id()));
    mail.setParentFolderId(mailFolder(folder));
    mail.setSubject(QStringLiteral("Written on the phone"));
    QVERIFY(mail.parentFolderId().isValid());
    QVERIFY(store->addMessage(&mail));
    for (const QByteArray &reply : qAsConst(replies))
        QCOMPARE(folderSync(reply), 0);

    const QMailFolderId drafts = store->account(QMailAccountId(mAccount->id())).standardFolder(QMailFolder::DraftsFolder);
    const QMailFolder holder = store->folder(store->messageMetaData(mail.id()).parentFolderId());
    QVERIFY2(holder.id().isValid(), "the mail is in a folder that is there");
    QCOMPARE(holder.parentAccountId(), QMailAccountId(mAccount->id()));
    QCOMPARE(holder.id(), drafts);
    QVERIFY(holder.status() & QMailFolder::Drafts);
    if (kept == QLatin1String("phone"))
        QVERIFY(!holder.customField(QStringLiteral("eas-phone-standard")).isEmpty());
    else
        QCOMPARE(holder.id(), mailFolder(kept));
}

// A reply of many folders, children listed before their parents and moves
// among them, goes in in steps: between them the event loop serves others,
// and the new key comes only with the last step.
void tst_FolderTree::largeReplyIsStoredInSteps()
{
    QStringList tree;
    for (int i = 1; i <= 260; ++i) {
        const int type = i % 25 == 0 ? 13 : i % 25 == 12 ? 14 : 12;
        tree << QStringLiteral("n%1:%2<%3").arg(i).arg(type).arg(i <= 4 ? QStringLiteral("mine")
                                                                        : QStringLiteral("n%1").arg(i / 4));
    }
    QByteArray changes;
    for (int i = tree.size() - 1; i >= 0; --i)
        changes += adds(tree.at(i));
    const auto update = [](const char *id, int type, const char *parent) -> QByteArray {
        return QByteArray("<Update><ServerId>") + id + "</ServerId><ParentId>" + parent
                + "</ParentId><DisplayName>Folder " + id + "</DisplayName><Type>" + QByteArray::number(type)
                + "</Type></Update>";
    };
    changes += update("sub", 12, "n250") + update("subcon", 14, "n40");
    tree << QStringLiteral("sub:12<n250") << QStringLiteral("subcon:14<n40");

    // Steps of a scaled time: others get their turns however fast this machine.
    Request::setTimeScale(0.01);
    const auto unscale = qScopeGuard([] { Request::setTimeScale(1.0); });
    // What the others see whenever the event loop has its turn.
    const quint64 account = mAccount->id();
    const int before = EasDatabase::instance()->serverToLocalFolderIds(account).size();
    const int total = before + 260;
    QSet<int> heldInPart;
    bool keyBeforeAll = true;
    QTimer other;
    connect(&other, &QTimer::timeout, this, [&]() {
        const int now = EasDatabase::instance()->serverToLocalFolderIds(account).size();
        if (now > before && now < total) {
            heldInPart.insert(now);
            keyBeforeAll = keyBeforeAll && EasDatabase::instance()->folderSyncKey(account) == QLatin1String("F1");
        }
    });
    other.start(0);
    QCOMPARE(folderSync(changes), 0);
    other.stop();

    QVERIFY2(heldInPart.size() >= 2, "others ran between the steps");
    QVERIFY2(keyBeforeAll, "the new key came before the last step");
    QCOMPARE(EasDatabase::instance()->folderSyncKey(account), QStringLiteral("F2"));
    COMPARE_PLACES(held(), expected(kTree + QLatin1Char(' ') + tree.join(QLatin1Char(' '))));
}

QTEST_GUILESS_MAIN(tst_FolderTree)
// The steps of a reply are worked out off the main thread: a request
// cancelled or deleted meanwhile stores nothing of the reply, and the key
// stays the one before it.
void tst_FolderTree::requestEndedWhileItsStepsAreWorkedOut_data()
{
    QTest::addColumn<bool>("deleted");
    QTest::newRow("cancelled") << false;
    QTest::newRow("deleted") << true;
}

void tst_FolderTree::requestEndedWhileItsStepsAreWorkedOut()
{
    QFETCH(bool, deleted);
    const quint64 account = mAccount->id();
    const Places before = held();
    EasTest::expectScript(*mServer, {{QStringLiteral("FolderSync"),
                                      EasTest::folderSyncReply("F2", adds(QStringLiteral("late:12<mine")))}});
    QPointer<FolderSyncRequest> request = new FolderSyncRequest(account, 1);
    CompletedSpy ended(request);
    request->start();
    QTRY_VERIFY(request->findChild<FolderSyncCommand *>());
    // Called after the request's own slot, which sent the work off.
    bool ending = true;
    Deleter deleter(request);
    connect(request->findChild<FolderSyncCommand *>(), &BaseProtocolCommand::finished, this, [&]() {
        if (!std::exchange(ending, false))
            return;
        QCOMPARE(EasDatabase::instance()->folderSyncKey(account), QStringLiteral("F1"));
        // Not deleteLater(): a request alive may store what it worked out,
        // and a deferred delete may wait behind the worker's result. Not in
        // this slot either, as the request owns the command that calls it.
        if (deleted)
            QCoreApplication::postEvent(&deleter, new QEvent(QEvent::User), Qt::HighEventPriority);
        else
            request->cancel();
    });
    if (deleted)
        QTRY_VERIFY(!request);
    else
        QVERIFY(ended.waitForEnd());
    QVERIFY(!ending);
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();

    QCOMPARE(EasDatabase::instance()->folderSyncKey(account), QStringLiteral("F1"));
    COMPARE_PLACES(held(), before);
    if (request) {
        QCOMPARE(request->status(), int(Request::RequestStatusCancelled));
        delete request;
    }
}

#include "tst_foldertree.moc"
