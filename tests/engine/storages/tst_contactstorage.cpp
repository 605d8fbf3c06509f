/*
 * Runs the contacts store of an account against an address book and an account database, and
 * checks what user and server would see: which contacts the phone shows, which server id each is
 * mapped to, and what the next upload holds. A case usually seeds a folder through
 * applyServerChanges, edits contacts through mAddressBook, plays what the server does next, and
 * asks query what would go up. Contacts are followed by local id, which tells one that stayed from
 * one removed and stored anew. An answered upload is played by hand: query reads the edits,
 * uploadedLocalChanges confirms them, and a database call records the mapping where one is needed.
 * init builds the fixture and address book before each test; cleanup empties the contacts file
 * while both still exist.
 */
#include "contactmanagerengine.h"
#include "contactsaccountconfiguration.h"
#include "contactsfixture.h"
#include "contactstorageimpl.h"
#include "easaccount.h"
#include "easdatabase.h"
#include "exchangeactivesync.h"
#include "foldersyncrequest.h"
#include "logcapture.h"
#include "qcontactstatusflags.h"
#include "sqlitewritelock.h"

#include <QBuffer>
#include <QContactAddress>
#include <QContactAnniversary>
#include <QContactAvatar>
#include <QContactCollectionFilter>
#include <QContactEmailAddress>
#include <QContactExtendedDetail>
#include <QContactFavorite>
#include <QContactGender>
#include <QContactGuid>
#include <QContactHobby>
#include <QContactManager>
#include <QContactName>
#include <QContactNickname>
#include <QContactOnlineAccount>
#include <QContactOrganization>
#include <QContactPhoneNumber>
#include <QContactRingtone>
#include <QContactSyncTarget>
#include <QContactTag>
#include <QContactUrl>
#include <QDir>
#include <QImage>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <memory>

// Brings the QtContacts classes into scope, so that names such as QContact can be used below
// without their namespace.
QTCONTACTS_USE_NAMESPACE

namespace {

// Sets the server id and the first name and leaves the other fields at their defaults. Sent as a
// change, such an item also speaks through what it lacks:
// serverRemovesConfirmedValueWhateverItHolds sends one without a nickname and expects the nickname
// to go from the phone.
EasContactsItem serverContact(const QString &serverId, const QString &firstName)
{
    EasContactsItem item;
    item.setServerId(serverId);
    item.setFirstName(firstName);
    return item;
}

// Keeps the order of the items, repeated and empty ids included, so one comparison with a
// QStringList checks number, order and identity together. Where the order is not part of what a
// test asserts, the test sorts the result first.
QStringList serverIds(const QList<EasContactsItem> &items)
{
    QStringList ids;
    for (const EasContactsItem &item : items)
        ids.append(item.serverId());
    return ids;
}

// A local id is the string form of a QContactId. Comparing it with the id of a contact saved
// through mAddressBook shows that the store means that very contact and not a copy with equal
// content.
QStringList localIds(const QList<EasContactsItem> &items)
{
    QStringList ids;
    for (const EasContactsItem &item : items)
        ids.append(item.localId());
    return ids;
}

} // namespace

// The contacts store of an account over the contacts engine: its collections,
// the server's changes stored in them, and the user's edits found and
// uploaded once. A second QContactManager plays the address-book application.
class tst_ContactStorage : public QObject
{
    Q_OBJECT

private:
    // Owns the accounts, their stores and the engine that the helpers below reach. It is made anew
    // for each test in init and released last in cleanup.
    QScopedPointer<ContactsFixture> mFixture;
    // Must outlive the emptying of the contacts file in cleanup, which works through it, and is
    // reset just before the fixture.
    QScopedPointer<QContactManager> mAddressBook;

    // Index 0 is the account that most tests work with. init starts two, so index 1 reaches the
    // second one, which serves to show that equal server ids of different accounts stay apart.
    ContactStorageImpl *store(int index = 0) { return mFixture->store(index); }
    quint64 accountId(int index = 0) { return mFixture->account(index)->id(); }

    // Looks the collection up in the engine at each call, by the local id the folder item carries.
    // Once the collection is removed the result has a null id, and that is how the tests assert a
    // removal. An item taken before the store made the collection again still names the old one.
    QContactCollection collectionOf(const EasFolderItem &folder)
    {
        return mAddressBook->collection(QContactCollectionId::fromString(folder.localId()));
    }

    // Takes the added items by value because applyServerChanges works on its lists in place: it
    // writes local ids into the items and can move them between adds and changes. This helper
    // suits tests that need only the success; those that look at where an item ended call the
    // fixture themselves.
    bool storeServerContacts(const EasFolderItem &folder, QList<EasContactsItem> added, int index = 0)
    {
        QList<EasContactsItem> changed;
        return mFixture->applyServerChanges(folder.serverId(), added, changed, {}, index);
    }

    // A server contact with a picture of these bytes stored; its item.
    EasContactsItem storeWithPicture(const EasFolderItem &folder, const QByteArray &picture)
    {
        EasContactsItem item = serverContact(QStringLiteral("c1"), QStringLiteral("Ann"));
        // The item carries its picture as Base64 text, so the raw bytes are encoded before they
        // are set.
        item.setPicture(QString::fromLatin1(picture.toBase64()));
        QList<EasContactsItem> added{item};
        QList<EasContactsItem> changed;
        // The empty item returned on failure has an avatar URL that names no file, so a caller's
        // check that the avatar file exists fails as well.
        if (!mFixture->applyServerChanges(folder.serverId(), added, changed))
            return EasContactsItem();
        // By now the store has written the local id and the URL of the avatar file into the item
        // in the list. Callers read both from the result, which the item built above does not
        // have.
        return added.first();
    }

    // Asks for the map of the whole account, without a folder, and gives an empty string for an id
    // that is not mapped. Where two folders of one account use the same server id, this lookup
    // cannot say which folder is meant; such tests compare names or ask the database with the
    // folder's id.
    QString localIdOf(const QString &serverId, int index = 0)
    {
        return EasDatabase::instance()->serverToLocalContactIds(accountId(index)).value(serverId);
    }

    // Reads the contact afresh before changing it, so the save carries the details last stored and
    // alters the first name alone. A failed QVERIFY in here returns from this helper only: the
    // failure is recorded, and the calling test runs on.
    void rename(const QString &localId, const QString &firstName)
    {
        QContact contact = mAddressBook->contact(QContactId::fromString(localId));
        // Taken from the contact instead of made new, so that saveDetail replaces the name already
        // there and the last name stays. For a contact without a name this is an empty detail,
        // which is then added.
        QContactName name = contact.detail<QContactName>();
        name.setFirstName(firstName);
        contact.saveDetail(&name);
        QVERIFY(mAddressBook->saveContact(&contact));
    }

    // The server's word on a stored contact: its change, or, retaken, its
    // add in the folder's listing taken again after the server's contacts
    // went and this one stayed.
    bool serverSendsAgain(const EasFolderItem &folder, const EasContactsItem &item, bool retaken)
    {
        // Starts with the item as a change. Only the retaken case turns it into an add, so both
        // cases send the same content and differ in the way it reaches the store.
        QList<EasContactsItem> added;
        QList<EasContactsItem> changed{item};
        if (retaken) {
            // A folder taken again begins by dropping the server's contacts, and
            // dropServerContacts reports in this list the server ids it left in place. Demanding
            // that the list is exactly this item's id makes the helper fail if the store dropped
            // the contact: what follows would then store a new contact and say nothing about the
            // old one.
            QStringList kept;
            if (!store()->dropServerContacts(folder.serverId(), &kept) || kept != QStringList{item.serverId()})
                return false;
            // A listing from the start names its contacts as adds. The swap moves the item over
            // and leaves changed empty, so it is not sent twice.
            added.swap(changed);
        }
        return mFixture->applyServerChanges(folder.serverId(), added, changed, {}, 0,
                                            retaken ? EasItemsCommon::RetakenAdds : EasItemsCommon::PlainAdds);
    }

    // A contact made in the address book; its id stays null when not saved.
    QContact addLocal(const EasFolderItem &folder, const QString &firstName)
    {
        // Saves straight into the folder's collection without the store taking part. The contact
        // therefore has no server id and no mapping, and counts as new until an upload is answered
        // or a copy from the server is joined to it.
        QContact contact;
        contact.setCollectionId(collectionOf(folder).id());
        QContactName name;
        name.setFirstName(firstName);
        contact.saveDetail(&name);
        mAddressBook->saveContact(&contact);
        return contact;
    }

    // The server's contact c1 stored in from, then moved into to's
    // collection by the address book; its local id, empty on failure.
    QString moveServerContact(const EasFolderItem &from, const EasFolderItem &to)
    {
        if (!storeServerContacts(from, {serverContact(QStringLiteral("c1"), QStringLiteral("Ann"))}))
            return QString();
        const QString localId = localIdOf(QStringLiteral("c1"));
        QContact contact = mAddressBook->contact(QContactId::fromString(localId));
        // Only the collection changes; the local id stays. The database still maps c1 of the old
        // folder to this contact while the address book shows it in the other collection, and the
        // tests of moved contacts start from that disagreement.
        contact.setCollectionId(collectionOf(to).id());
        return mAddressBook->saveContact(&contact) ? localId : QString();
    }

    // Holds what one queryChanges call found. added and changed are whole items, while deleted
    // names server ids, since the contacts themselves are gone. ok is kept beside the lists
    // because empty lists alone would not tell a failed query from one with nothing to send.
    struct Query {
        bool ok = false;
        QList<EasContactsItem> added, changed;
        QStringList deleted;
    };
    // Reads what would go up from the folder now and confirms none of it: the same edits are found
    // again until uploadedLocalChanges is called for them. The tests use that in two ways, as a
    // plain check of what is pending, and as an upload whose answer never came, by calling this
    // and confirming nothing.
    Query query(const EasFolderItem &folder, int index = 0)
    {
        Query result;
        result.ok = store(index)->queryChanges(folder, &result.added, &result.changed, &result.deleted);
        return result;
    }

    // The device's edit of the server's contact c1, a rename to this name or
    // its removal, is what the address book holds and what goes up next.
    void verifyDeviceEditGoesUp(const EasFolderItem &folder, const QString &name, bool removed)
    {
        QStringList names;
        for (const QContact &contact : mAddressBook->contacts())
            names.append(contact.detail<QContactName>().firstName());
        // Compares the names of the whole address book and not just the one contact, so a doubled
        // contact fails here as surely as a lost edit. The caller must have left no other contact
        // in the address book.
        QCOMPARE(names, removed ? QStringList() : QStringList{name});

        const Query next = query(folder);
        QVERIFY(next.ok);
        QVERIFY(next.added.isEmpty());
        // The edit has to appear under the server id c1 as a change, or as a deletion when the
        // user removed the contact, and in no other list. An edit that turned up under added would
        // make a second contact on the server.
        QCOMPARE(serverIds(next.changed), removed ? QStringList() : QStringList{QStringLiteral("c1")});
        // After a removal the list of changes is empty, so its first item is asked for only after
        // a rename.
        if (!removed)
            QCOMPARE(next.changed.first().firstName(), name);
        QCOMPARE(next.deleted, removed ? QStringList{QStringLiteral("c1")} : QStringList());
    }

    // The server's first version of Ann: her names, an e-mail address and a
    // number.
    static EasContactsItem annFromServer()
    {
        // Web page, categories, picture and second e-mail address stay empty. Tests that put a
        // value there on the phone depend on it: no server version of Ann has yet shown whether
        // the server keeps such a slot. Fill one of them here and those cases no longer test what
        // they name.
        EasContactsItem item = serverContact(QStringLiteral("c1"), QStringLiteral("Ann"));
        item.setLastName(QStringLiteral("Lee"));
        item.setEmail1Address(QStringLiteral("ann@example.test"));
        item.setMobilePhoneNumber(QStringLiteral("+44 7700 900100"));
        return item;
    }

    // A picture of the user's own in the home directory, in the format its
    // name ends with; its file, empty on failure.
    QString userPicture(const QString &name, Qt::GlobalColor colour)
    {
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(colour);
        const QString path = QDir::homePath() + QStringLiteral("/Pictures/") + name;
        // The directory has to exist first, because QImage::save makes none. The && skips the save
        // when the directory cannot be made, and both failures give the empty string.
        return QDir().mkpath(QDir::homePath() + QStringLiteral("/Pictures")) && image.save(path) ? path : QString();
    }

    // The device's change of the contact went up and the server took it.
    // The server's version of it: what went up, as this server keeps it (no
    // alias written, no picture kept); a version without a server id when
    // the upload failed.
    EasContactsItem answerUpload(const EasFolderItem &folder, const QString &localId)
    {
        const Query upload = query(folder);
        // The first changed item is taken below for the contact named by localId, so exactly one
        // may be pending. With a second unsent edit in the folder, the wrong contact's data could
        // become the server's version.
        if (!upload.ok || upload.changed.size() != 1)
            return EasContactsItem();
        QList<EasContactsItem> none;
        QList<EasContactsItem> changed = upload.changed;
        // Plays an answered upload in order: the store takes the change as confirmed, what went up
        // is recorded as taken, then the database gets the item. The last two work from the items
        // that the query read, so they record what was sent.
        store()->uploadedLocalChanges({}, {localId}, {});
        store()->recordTakenUploads(none, changed, {});
        if (!EasDatabase::instance()->contactsItemsChanges(accountId(), {}, changed, {}, folder.serverId()))
            return EasContactsItem();
        EasContactsItem version = changed.first();
        // The server does not know local ids. Without one in the item, a later applyServerChanges
        // has to find the contact by its server id, as it would for a real reply.
        version.setLocalId(QString());
        version.setAlias(QString());
        version.setPicture(QString());
        return version;
    }

    // A road of the server's over the folder, with this version of Ann as
    // the server holds her now.
    bool runServerRoad(const QString &road, const EasFolderItem &folder, EasContactsItem version)
    {
        // Empty lists for the arguments a road does not use. applyServerChanges and updateFolders
        // take them by reference and may write to them, so they are variables of each call and not
        // shared constants.
        QList<EasContactsItem> none;
        QList<EasContactsItem> noChanges;
        EasAccount *account = mFixture->account();
        if (road == QLatin1String("folder-removed")) {
            QList<EasFolderItem> noFolders;
            QList<EasFolderItem> unchanged;
            // The store goes first, while the database still knows the folder, and moves or
            // removes the contacts. Only when that succeeds does the database forget the folder;
            // after a failure its row and mappings are left as they were.
            return store()->updateFolders(noFolders, unchanged, {folder.serverId()})
                    && EasDatabase::instance()->folderItemsChanges(accountId(), {}, {}, {folder.serverId()});
        }
        // A deletion names the server id alone. On this road and on folder-removed the version is
        // not read, so a caller may pass an empty item.
        if (road == QLatin1String("server-delete"))
            return mFixture->applyServerChanges(folder.serverId(), none, noChanges, {QStringLiteral("c1")});
        if (road == QLatin1String("service-off-on")) {
            const QString service = ExchangeActiveSync::contactsServiceName(QStringLiteral("tessarileas"));
            // The service goes off and then on again, and the road does not end there: it runs on
            // into the server-change branch below, so the contact has to come through the switch
            // for that change to land on it.
            for (bool on : {false, true}) {
                mFixture->engine().accounts().setServiceEnabled(accountId(), service, on);
                // The setting reaches the account's configuration later than the call that makes
                // it. Waiting up to 20 seconds for each state keeps the two switches apart;
                // without the wait the second could be made before the first had any effect.
                if (!QTest::qWaitFor([&] { return account->contactsConfiguration()->enabled() == on; }, 20000))
                    return false;
            }
        }
        if (road == QLatin1String("server-change") || road == QLatin1String("service-off-on")) {
            // Renamed on the web.
            version.setFirstName(QStringLiteral("Anne"));
            QList<EasContactsItem> changed{version};
            return mFixture->applyServerChanges(folder.serverId(), none, changed);
        }
        // The listings from "0": after a lost reply the folder keeps its
        // contacts until the listing is whole; otherwise the server's go
        // first. A restarted folder list brings the folder again, and its
        // listing as plain adds.
        const bool inPlace = road == QLatin1String("lost-reply-retake");
        const bool restarted = road == QLatin1String("folder-list-restarted");
        // Called without a set of listed ids this is the drop before the listing. The call at the
        // end of the function passes the set, and drops what the finished listing did not name.
        if (!inPlace && !FolderSyncRequest::dropServerItems(account, folder, true))
            return false;
        // The folder goes in as an added one although its item still carries a local id, and the
        // store has to have a collection for it before the contacts of the listing arrive.
        if (restarted) {
            QList<EasFolderItem> again{folder};
            QList<EasFolderItem> unchanged;
            if (!store()->updateFolders(again, unchanged, {}))
                return false;
        }
        // Only the id differs from what the phone knows. Nothing but the content can then tie the
        // listed c9 to the contact that was c1.
        if (road == QLatin1String("renumbered"))
            version.setServerId(QStringLiteral("c9"));
        // The three roads send the same kind of list; this value tells the store how to read it.
        // RetakenAfterLostReply lets a listed contact join an unsent one with the same content,
        // while PlainAdds and RetakenAdds keep the two apart, as
        // sameContentJoinsOnlyAfterLostReply checks.
        const EasItemsCommon::ServerAdds adds = restarted ? EasItemsCommon::PlainAdds
                : inPlace                                  ? EasItemsCommon::RetakenAfterLostReply
                                                           : EasItemsCommon::RetakenAdds;
        QSet<QString> listed;
        QList<EasContactsItem> added{version};
        if (!mFixture->applyServerChanges(folder.serverId(), added, noChanges, {}, 0, adds, &listed))
            return false;
        // The set for the closing drop must hold the id that the listing gave the contact, since
        // the server's contacts outside it are the ones to go. On the renumbered road that is c9,
        // and the old c1 counts as not listed.
        listed.insert(version.serverId());
        // With a restarted folder list the adds are plain ones and the road is over. The other
        // listings end with a drop of whatever the whole listing left out, so their result depends
        // on both calls.
        return restarted || FolderSyncRequest::dropServerItems(account, folder, true, &listed);
    }

private Q_SLOTS:
    void init()
    {
        mFixture.reset(new ContactsFixture);
        // Two accounts are started for each test, also for those that use only the first, so that
        // index 1 is valid in every helper.
        QVERIFY(mFixture->start(2));
        mAddressBook.reset(new QContactManager(ContactStorageImpl::EngineName));
        // A QContactManager can be constructed even when the engine it names is not available.
        // Comparing the name stops the test here, where it would otherwise fail later with
        // confusing results from a manager without that engine.
        QCOMPARE(mAddressBook->managerName(), ContactStorageImpl::EngineName);
    }

    void cleanup()
    {
        // The contacts file outlives the engine's accounts; the next test's
        // accounts may get the same ids.
        for (const QContactCollection &collection : mAddressBook->collections()) {
            // The default collection belongs to the engine and not to a folder of the tests, so it
            // is left in place. Contacts that a test put into it are removed by the call below.
            if (collection.id() != mAddressBook->defaultCollectionId())
                mAddressBook->removeCollection(collection.id());
        }
        // Takes what did not go with a collection, such as a contact moved into the phone's own
        // address book. A contact left behind would break later tests that compare the whole list
        // of contacts.
        mAddressBook->removeContacts(mAddressBook->contactIds());
        mAddressBook.reset();
        mFixture.reset();
    }

    void foldersBecomeCollectionsOfTheirAccount_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("displayName");
        QTest::addColumn<QString>("collectionName");
        // The first row sends no display name, and the store has to supply one of its own. The
        // second row sends a name, which has to come through unaltered.
        QTest::newRow("default-folder-without-name") << int(EasFolderItem::DefaultContactsFolder) << QString()
                                                     << QStringLiteral("Exchange Contacts");
        QTest::newRow("user-folder") << int(EasFolderItem::UserCreatedContactsFolder) << QStringLiteral("Friends")
                                     << QStringLiteral("Friends");
    }

    void foldersBecomeCollectionsOfTheirAccount()
    {
        QFETCH(int, type);
        QFETCH(QString, displayName);
        QFETCH(QString, collectionName);
        const EasFolderItem folder =
            mFixture->addFolder(QStringLiteral("f1"), displayName, EasFolderItem::FolderType(type));
        QVERIFY(!folder.localId().isEmpty());
        const QContactCollection collection = collectionOf(folder);
        QCOMPARE(collection.metaData(QContactCollection::KeyName).toString(), collectionName);
        // These four values tie the collection to its account and folder from within the contacts
        // file, without the database. The number, the account id and the folder type are compared
        // as int because they are read back from a QVariant.
        QCOMPARE(collection.extendedMetaData(QStringLiteral("AccountId")).toInt(), int(accountId()));
        QCOMPARE(collection.extendedMetaData(QStringLiteral("ApplicationName")).toString(),
                 QStringLiteral("tessaril-eas"));
        QCOMPARE(collection.extendedMetaData(QStringLiteral("ServerId")).toString(), QStringLiteral("f1"));
        QCOMPARE(collection.extendedMetaData(QStringLiteral("FolderType")).toInt(), type);

        // Renamed on the server; other kinds of folders are no business here.
        EasFolderItem renamed = folder;
        renamed.setDisplayName(QStringLiteral("Colleagues"));
        // The mail folder travels in the same update as the renamed contacts folder. The update
        // has to succeed with it, and its local id staying empty shows that no collection was made
        // for it.
        EasFolderItem mail;
        mail.setServerId(QStringLiteral("inbox"));
        mail.setType(EasFolderItem::DefaultInboxFolder);
        QList<EasFolderItem> added{mail};
        QList<EasFolderItem> changed{renamed};
        QVERIFY(store()->updateFolders(added, changed, {}));
        QVERIFY(added.first().localId().isEmpty());
        QCOMPARE(collectionOf(folder).metaData(QContactCollection::KeyName).toString(), QStringLiteral("Colleagues"));
    }

    void changedFolderUnknownHereFailsTheUpdate()
    {
        EasFolderItem unknown;
        unknown.setServerId(QStringLiteral("nowhere"));
        unknown.setType(EasFolderItem::UserCreatedContactsFolder);
        QList<EasFolderItem> added;
        QList<EasFolderItem> changed{unknown};
        LogCapture log;
        // A changed folder that the store does not know fails the update. Contacts are treated
        // otherwise: unmappedServerChangeIsStoredAsAdd shows an unknown contact in a change being
        // stored as new. The log line is checked to tell this failure from another one.
        QVERIFY(!store()->updateFolders(added, changed, {}));
        QVERIFY(log.contains(QStringLiteral("Cannot find folder")));
    }

    void sameServerIdInTwoAccountsStaysTwoCollections()
    {
        const EasFolderItem first = mFixture->addFolder(QStringLiteral("same"), QStringLiteral("A"),
                                                        EasFolderItem::DefaultContactsFolder, 0);
        const EasFolderItem second = mFixture->addFolder(QStringLiteral("same"), QStringLiteral("B"),
                                                         EasFolderItem::DefaultContactsFolder, 1);
        QVERIFY(first.localId() != second.localId());
        QVERIFY(storeServerContacts(first, {serverContact(QStringLiteral("c1"), QStringLiteral("Ann"))}, 0));
        QVERIFY(storeServerContacts(second, {serverContact(QStringLiteral("c1"), QStringLiteral("Bob"))}, 1));
        QCOMPARE(mAddressBook->contact(QContactId::fromString(localIdOf(QStringLiteral("c1"), 0))).collectionId(),
                 collectionOf(first).id());
        QCOMPARE(mAddressBook->contact(QContactId::fromString(localIdOf(QStringLiteral("c1"), 1))).collectionId(),
                 collectionOf(second).id());

        // The edit is made in the second account alone. Folder id and contact id are the same in
        // both, so a lookup that forgot the account would report the change for the first one too.
        rename(localIdOf(QStringLiteral("c1"), 1), QStringLiteral("Bobby"));
        QVERIFY(query(first, 0).changed.isEmpty());
        QCOMPARE(serverIds(query(second, 1).changed), QStringList{QStringLiteral("c1")});

        // Cleaning up the folder of one account has to leave the other account's collection and
        // its contact c1, although both bear the ids of what was just removed.
        QVERIFY(store(0)->cleanUpFolder(first));
        QVERIFY(collectionOf(first).id().isNull());
        QVERIFY(!collectionOf(second).id().isNull());
        QVERIFY(!mAddressBook->contact(QContactId::fromString(localIdOf(QStringLiteral("c1"), 1))).isEmpty());
    }

    // The process ended after saving the collection, before the folder was
    // recorded: the folder comes as added again and finds its collection.
    void folderAddedAgainTakesItsUnrecordedCollection()
    {
        EasFolderItem folder;
        folder.setServerId(QStringLiteral("f1"));
        folder.setDisplayName(QStringLiteral("Friends"));
        folder.setType(EasFolderItem::UserCreatedContactsFolder);
        QList<EasFolderItem> none;
        QList<EasFolderItem> first{folder};
        QVERIFY(store()->updateFolders(first, none, {}));
        QList<EasFolderItem> again{folder};
        // A fresh copy of the folder goes in, without a local id, because updateFolders wrote the
        // id into the item of the first list. Sending that one back would hand the store the
        // answer.
        QVERIFY(store()->updateFolders(again, none, {}));
        QCOMPARE(again.first().localId(), first.first().localId());
        // Equal local ids would not reveal a stray second collection beside the right one, so the
        // collections that bear the server id are counted. Each comparison gives true or false,
        // which adds 1 or 0.
        int collections = 0;
        for (const QContactCollection &collection : mAddressBook->collections())
            collections += collection.extendedMetaData(QStringLiteral("ServerId")).toString() == QLatin1String("f1");
        QCOMPARE(collections, 1);
    }

    void folderDeleteWhoseCollectionIsGoneCountsAsRemoved()
    {
        const EasFolderItem folder = mFixture->addFolder(QStringLiteral("f1"));
        QVERIFY(mAddressBook->removeCollection(collectionOf(folder).id()));
        QList<EasFolderItem> none;
        // The collection being gone is the state the server's removal asks for, so the update has
        // to report success and not a failure to find it.
        QVERIFY(store()->updateFolders(none, none, {folder.serverId()}));
    }

    void deletedFolderTakesItsContactsAndAvatars()
    {
        const EasFolderItem folder = mFixture->addFolder(QStringLiteral("f1"));
        const EasContactsItem stored = storeWithPicture(folder, QByteArray("\x89PNG\r\n\x1a\n0000", 12));
        // The path is noted while the item still tells it. The picture is a file in the home
        // directory and does not go with the collection by itself; the store has to delete it,
        // which the last check of the test looks for.
        const QString avatar = stored.avatarUrl().toLocalFile();
        QVERIFY(QFile::exists(avatar));

        QList<EasFolderItem> none;
        QVERIFY(store()->updateFolders(none, none, {folder.serverId()}));
        QVERIFY(collectionOf(folder).id().isNull());
        QVERIFY(mAddressBook->contact(QContactId::fromString(stored.localId())).isEmpty());
        QVERIFY(!QFile::exists(avatar));
    }

    void folderRemovedOnServerKeepsTheDevicesContacts_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("defaultGoes"); // the default address book's folder is the one removed

        QTest::newRow("own-contact") << "own" << false;
        QTest::newRow("edited-server-contact") << "edited" << false;
        QTest::newRow("edited-server-contact-with-picture") << "picture" << false;
        QTest::newRow("unchanged-server-contact") << "unchanged" << false;
        QTest::newRow("own-contact, default address book removed") << "own" << true;
        QTest::newRow("edited-server-contact, default address book removed") << "edited" << true;
    }

    // What only the phone held in an address book whose folder the server
    // removed goes up, once, in an address book of the account that stays;
    // what the server held unchanged goes with the folder.
    void folderRemovedOnServerKeepsTheDevicesContacts()
    {
        QFETCH(QString, state);
        QFETCH(bool, defaultGoes);

        const EasFolderItem main = mFixture->addFolder(QStringLiteral("f1"));
        const EasFolderItem other = mFixture->addFolder(QStringLiteral("f2"), QStringLiteral("Kollegat"),
                                                        EasFolderItem::UserCreatedContactsFolder);
        // Either folder can be the one that goes. When the default one does, the only address book
        // left is the user-created f2, so the store cannot count on the account's default folder
        // as the place for contacts it keeps.
        const EasFolderItem gone = defaultGoes ? main : other;
        const EasFolderItem stays = defaultGoes ? other : main;
        QString localId;
        QString name = QStringLiteral("Åsa");
        QString avatar;
        if (state == QLatin1String("own")) {
            // This contact was never on the server, so the folder's removal would lose it for good
            // if the store did not move it.
            localId = addLocal(gone, name).id().toString();
        } else if (state == QLatin1String("picture")) {
            avatar = storeWithPicture(gone, QByteArray("\x89PNG\r\n\x1a\n0000", 12)).avatarUrl().toLocalFile();
            localId = localIdOf(QStringLiteral("c1"));
            rename(localId, name);
            QVERIFY(QFile::exists(avatar));
        } else {
            QVERIFY(storeServerContacts(gone, {serverContact(QStringLiteral("c1"), QStringLiteral("Ann"))}));
            localId = localIdOf(QStringLiteral("c1"));
            // In the unchanged state nothing further happens to Ann: she stays exactly as the
            // server sent her, which makes her the case where the contact has to go.
            if (state == QLatin1String("edited"))
                rename(localId, name);
        }
        QVERIFY(!localId.isEmpty());

        QList<EasFolderItem> none;
        QVERIFY(store()->updateFolders(none, none, {gone.serverId()}));
        QVERIFY(EasDatabase::instance()->folderItemsChanges(accountId(), {}, {}, {gone.serverId()}));
        QVERIFY(collectionOf(gone).id().isNull());
        const QContact contact = mAddressBook->contact(QContactId::fromString(localId));
        // The server forgot the contact together with the folder. In the address book that stays
        // it is therefore an add, even if it was an edited server contact before, and nothing may
        // go up as changed or deleted.
        const Query there = query(stays);
        QVERIFY(there.ok);
        QVERIFY(there.changed.isEmpty() && there.deleted.isEmpty());
        if (state == QLatin1String("unchanged")) {
            QVERIFY(there.added.isEmpty());
            QVERIFY(contact.isEmpty());
            return;
        }
        QCOMPARE(localIds(there.added), QStringList{localId});
        QCOMPARE(contact.collectionId(), collectionOf(stays).id());
        QCOMPARE(contact.detail<QContactName>().firstName(), name);
        // The contact moved, so the file its avatar points to has to survive the cleaning of the
        // removed folder. In the rows without a picture the path is empty and the check passes by
        // itself.
        QVERIFY(avatar.isEmpty() || QFile::exists(avatar));
    }

    void onlyAddressBookRemovedOnServerStaysThePhonesOwn_data()
    {
        QTest::addColumn<QString>("state");

        QTest::newRow("own-contact") << "own";
        QTest::newRow("edited-server-contact-with-picture") << "picture";
        QTest::newRow("unchanged-server-contact-only") << "unchanged";
    }

    // With no address book of the account left, the removed folder's one
    // stays as the phone's own holding only what the phone alone held: the
    // folder's return, the account's removal and its uploads leave it be.
    void onlyAddressBookRemovedOnServerStaysThePhonesOwn()
    {
        QFETCH(QString, state);

        const QByteArray picture("\x89PNG\r\n\x1a\n0000", 12);
        const EasFolderItem folder = mFixture->addFolder(QStringLiteral("f1"));
        // Noted now, because the collection has to be found again by this id after the folder it
        // belongs to is gone and another collection has taken the folder's place.
        const QContactCollectionId collectionId = collectionOf(folder).id();
        QString localId;
        const QString name = QStringLiteral("Åsa");
        if (state == QLatin1String("own")) {
            localId = addLocal(folder, name).id().toString();
        } else if (state == QLatin1String("picture")) {
            QVERIFY(QFile::exists(storeWithPicture(folder, picture).avatarUrl().toLocalFile()));
            localId = localIdOf(QStringLiteral("c1"));
            rename(localId, name);
        }
        // Bob stands in the same collection in each row and was not touched since the server sent
        // him. He has to go even where the collection stays, so the store must decide contact by
        // contact and cannot keep or drop the collection whole.
        QVERIFY(storeServerContacts(folder, {serverContact(QStringLiteral("c2"), QStringLiteral("Bob"))}));
        const QString bob = localIdOf(QStringLiteral("c2"));

        QList<EasFolderItem> none;
        QVERIFY(store()->updateFolders(none, none, {folder.serverId()}));
        QVERIFY(EasDatabase::instance()->folderItemsChanges(accountId(), {}, {}, {folder.serverId()}));
        QVERIFY(mAddressBook->contact(QContactId::fromString(bob)).isEmpty());
        QVERIFY(EasDatabase::instance()->serverToLocalContactIds(accountId()).isEmpty());
        // In the unchanged row nothing set localId: the collection held only Bob. With nothing of
        // the phone's in it the collection has to go as well, and no further step applies.
        if (localId.isEmpty()) {
            QVERIFY(mAddressBook->collection(collectionId).id().isNull());
            return;
        }

        const QContactCollection own = mAddressBook->collection(collectionId);
        QCOMPARE(own.metaData(QContactCollection::KeyName).toString(), QStringLiteral("Contacts"));
        // An empty map means that no account, folder id or folder type is left on the collection.
        // The steps below count on it: the returning folder f1 must get a collection of its own,
        // and the account's removal must pass this one by.
        QVERIFY2(own.extendedMetaData().isEmpty(), qPrintable(own.extendedMetaData().keys().join(QLatin1Char(' '))));
        QContactCollectionFilter inOwn;
        inOwn.setCollectionId(collectionId);
        // Comparing the ids of everything in the collection shows both halves at once: the phone's
        // contact is still there, and Bob is not.
        QCOMPARE(mAddressBook->contactIds(inOwn), QList<QContactId>{QContactId::fromString(localId)});
        const QContact kept = mAddressBook->contact(QContactId::fromString(localId));
        QCOMPARE(kept.detail<QContactName>().firstName(), name);
        // Contacts stored from the server carry one guid and one sync target each, as
        // serverChangeKeepsDetailsItCannotCarry checks. The kept contact has to lose both, so that
        // nothing marks it as the server's c1 any more.
        QVERIFY(kept.details<QContactGuid>().isEmpty() && kept.details<QContactSyncTarget>().isEmpty());
        const QString avatar = kept.detail<QContactAvatar>().imageUrl().toLocalFile();
        QCOMPARE(avatar.isEmpty(), state != QLatin1String("picture"));
        // The account's own directory of avatars is removed together with the account, as
        // removedAccountLosesCollectionsAndAvatarFolder shows. The picture of a contact that is to
        // outlive the account therefore has to lie elsewhere, and its bytes are read back after
        // that removal.
        const QString accountAvatars =
                QDir::homePath() + QLatin1Char('/') + ContactStorageImpl::avatarsDirInHome(accountId());
        QVERIFY2(avatar.isEmpty() || !avatar.startsWith(accountAvatars), qPrintable(avatar));

        // The server lists the folder again, with the contact as it holds it.
        const EasFolderItem again = mFixture->addFolder(QStringLiteral("f1"));
        QVERIFY(collectionOf(again).id() != collectionId);
        QVERIFY(storeServerContacts(again, {serverContact(QStringLiteral("c1"), QStringLiteral("Ann"))}));
        // The server's c1 is a second contact beside the one the phone kept, although the kept one
        // was once mapped to that id. Taking it back would let the server's copy overwrite the
        // user's work.
        QVERIFY(localIdOf(QStringLiteral("c1")) != localId);
        const Query there = query(again);
        QVERIFY(there.ok);
        QVERIFY(there.added.isEmpty() && there.changed.isEmpty() && there.deleted.isEmpty());

        // The account's removal takes the collection of the folder that came back. The one made
        // from the first f1 stays, with its contact and its name.
        QVERIFY(ContactStorageImpl::cleanUpDeletedAccounts({accountId()}));
        QVERIFY(collectionOf(again).id().isNull());
        QVERIFY(!mAddressBook->collection(collectionId).id().isNull());
        const QContact after = mAddressBook->contact(QContactId::fromString(localId));
        QCOMPARE(after.collectionId(), collectionId);
        QCOMPARE(after.detail<QContactName>().firstName(), name);
        if (!avatar.isEmpty()) {
            QFile file(avatar);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), picture);
        }
    }

    void folderRemovedOnServerLeavesPicturesOfContactsMovedOut_data()
    {
        // The three values say where the user moved the contact before its old folder goes: into
        // the folder that stays, into the engine's default collection, or into a folder that is
        // removed along with the old one.
        QTest::addColumn<QString>("into");

        QTest::newRow("address-book-of-the-account-that-stays") << "staying";
        QTest::newRow("phones-own-address-book") << "local";
        QTest::newRow("address-book-removed-in-the-same-reply") << "both";
    }

    // A server contact the address book moved out of its folder's address
    // book keeps its picture when the server removes that folder, also when
    // the one it went into goes in the same reply.
    void folderRemovedOnServerLeavesPicturesOfContactsMovedOut()
    {
        QFETCH(QString, into);

        // An image, as only one goes up with the contact.
        QImage image(2, 2, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QByteArray picture;
        QBuffer buffer(&picture);
        QVERIFY(buffer.open(QIODevice::WriteOnly) && image.save(&buffer, "PNG"));
        const EasFolderItem main = mFixture->addFolder(QStringLiteral("f1"));
        const EasFolderItem other = mFixture->addFolder(QStringLiteral("f2"), QStringLiteral("Kollegat"),
                                                        EasFolderItem::UserCreatedContactsFolder);
        const EasContactsItem stored = storeWithPicture(other, picture);
        QVERIFY(QFile::exists(stored.avatarUrl().toLocalFile()));
        QContact contact = mAddressBook->contact(QContactId::fromString(stored.localId()));
        // The default collection belongs to no folder of the account, so the store has no upload
        // to make for a contact in it. The two other rows move the contact into f1.
        contact.setCollectionId(into == QLatin1String("local") ? mAddressBook->defaultCollectionId()
                                                               : collectionOf(main).id());
        QVERIFY(mAddressBook->saveContact(&contact));

        QStringList removed{other.serverId()};
        // The folder the contact left stands first in the list and the one it went into second.
        // The contact has to outlive both removals, and its picture with it.
        if (into == QLatin1String("both"))
            removed.append(main.serverId());
        QList<EasFolderItem> none;
        QVERIFY(store()->updateFolders(none, none, removed));
        QVERIFY(EasDatabase::instance()->folderItemsChanges(accountId(), {}, {}, removed));

        const QContact after = mAddressBook->contact(QContactId::fromString(stored.localId()));
        QVERIFY(!after.isEmpty());
        // The file is opened by the URL the contact has now, not the one it had before, so the
        // store is free to move the picture as long as the contact follows it and the bytes are
        // the same.
        QFile file(after.detail<QContactAvatar>().imageUrl().toLocalFile());
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        QCOMPARE(file.readAll(), picture);
        // Only here does the contact end in a folder that is still synchronised. It goes up there
        // as new, and the picture is read from its file at that moment, so an avatar deleted with
        // f2 would leave the upload without one.
        if (into == QLatin1String("staying")) {
            const Query there = query(main);
            QVERIFY(there.ok);
            QCOMPARE(localIds(there.added), QStringList{stored.localId()});
            QVERIFY(!there.added.first().picture().isEmpty());
        }
    }

    // A server contact the address book moved into another folder's book
    // went up there as new and the answer was lost; the server then removes
    // that folder. A folder of the same id later takes nothing of it: the
    // server's contact there is that folder's, and nothing goes up deleted.
    void contactSentIntoRemovedFolderIsNotTakenByItsReturn()
    {
        const EasFolderItem main = mFixture->addFolder(QStringLiteral("f1"));
        const EasFolderItem other = mFixture->addFolder(QStringLiteral("f2"), QStringLiteral("Kollegat"),
                                                        EasFolderItem::UserCreatedContactsFolder);
        const QString moved = moveServerContact(main, other);
        QVERIFY(!moved.isEmpty());
        // Reading the changes and confirming nothing stands for an Add that went up and whose
        // answer was lost: the server may have the contact, and the phone does not know its id.
        const Query sent = query(other);
        QVERIFY(sent.ok);
        QCOMPARE(localIds(sent.added), QStringList{moved});

        QList<EasFolderItem> none;
        QVERIFY(store()->updateFolders(none, none, {other.serverId()}));
        QVERIFY(EasDatabase::instance()->folderItemsChanges(accountId(), {}, {}, {other.serverId()}));
        QCOMPARE(mAddressBook->contact(QContactId::fromString(moved)).collectionId(), collectionOf(main).id());
        // The note of the unanswered Add has to go with the folder. If it stayed under the id f2,
        // the contact c9 that arrives when f2 returns, with the same first name, could be taken
        // for the copy of this one.
        QVERIFY(EasDatabase::instance()->unconfirmedAdds(accountId(), other.serverId()).isEmpty());

        const EasFolderItem again = mFixture->addFolder(QStringLiteral("f2"), QStringLiteral("Kollegat"),
                                                        EasFolderItem::UserCreatedContactsFolder);
        QVERIFY(storeServerContacts(again, {serverContact(QStringLiteral("c9"), QStringLiteral("Ann"))}));
        // Both contacts are called Ann, so the local ids have to tell them apart. The new one
        // belongs to the returned folder, and the moved one stays in f1's collection.
        QVERIFY(localIdOf(QStringLiteral("c9")) != moved);
        QCOMPARE(mAddressBook->contact(QContactId::fromString(moved)).collectionId(), collectionOf(main).id());
        const Query next = query(again);
        QVERIFY(next.ok);
        QVERIFY(next.added.isEmpty() && next.changed.isEmpty() && next.deleted.isEmpty());
    }

    void removedAccountLosesCollectionsAndAvatarFolder()
    {
        // Both accounts use the folder id f1, so only the account id can decide which collection
        // goes.
        const EasFolderItem mine = mFixture->addFolder(QStringLiteral("f1"), QStringLiteral("A"),
                                                       EasFolderItem::DefaultContactsFolder, 0);
        const EasFolderItem other = mFixture->addFolder(QStringLiteral("f1"), QStringLiteral("B"),
                                                        EasFolderItem::DefaultContactsFolder, 1);
        const QString avatars = QDir::homePath() + QLatin1Char('/') + ContactStorageImpl::avatarsDirInHome(accountId());
        // Made by hand, because no contact with a picture is stored here and the directory must
        // exist for its removal to be seen.
        QVERIFY(QDir().mkpath(avatars));
        QVERIFY(ContactStorageImpl::cleanUpDeletedAccounts({accountId()}));
        QVERIFY(collectionOf(mine).id().isNull());
        QVERIFY(!collectionOf(other).id().isNull());
        QVERIFY(!QDir(avatars).exists());
    }

    void serverContactsComeBackOnlyAfterLocalEdits()
    {
        const EasFolderItem folder = mFixture->addFolder(QStringLiteral("f1"));
        QVERIFY(storeServerContacts(folder, {serverContact(QStringLiteral("c1"), QStringLiteral("Ann")),
                                             serverContact(QStringLiteral("c2"), QStringLiteral("Bob"))}));
        // Contacts just stored from the server are no edits. If this first query found any, each
        // download would go straight up again.
        Query found = query(folder);
        QVERIFY(found.ok);
        QVERIFY(found.added.isEmpty() && found.changed.isEmpty() && found.deleted.isEmpty());

        const QString ann = localIdOf(QStringLiteral("c1"));
        const QString bob = localIdOf(QStringLiteral("c2"));
        rename(ann, QStringLiteral("Anne"));
        QVERIFY(mAddressBook->removeContact(QContactId::fromString(bob)));
        const QContact added = addLocal(folder, QStringLiteral("Carl"));
        QVERIFY(!added.id().isNull());

        found = query(folder);
        QVERIFY(found.ok);
        QCOMPARE(localIds(found.added), QStringList{added.id().toString()});
        QCOMPARE(found.added.first().firstName(), QStringLiteral("Carl"));
        // A new contact has no server id, which only the server's answer can give. It does carry
        // the server id of its folder, so the upload knows where it belongs.
        QVERIFY(found.added.first().serverId().isEmpty());
        QCOMPARE(found.added.first().collectionId(), folder.serverId());
        QCOMPARE(serverIds(found.changed), QStringList{QStringLiteral("c1")});
        QCOMPARE(found.changed.first().firstName(), QStringLiteral("Anne"));
        QCOMPARE(found.deleted, QStringList{QStringLiteral("c2")});

        // The confirmation takes local ids in its three lists, also for the deleted contact,
        // whereas the query names deletions by server id. bob was noted before the removal for
        // this reason. After the call the same edits must not be found again.
        store()->uploadedLocalChanges({added.id().toString()}, {ann}, {bob});
        found = query(folder);
        QVERIFY(found.added.isEmpty() && found.changed.isEmpty() && found.deleted.isEmpty());
    }

    void localEditOfNeverUploadedContactIsNoChange()
    {
        const EasFolderItem folder = mFixture->addFolder(QStringLiteral("f1"));
        QContact contact = addLocal(folder, QStringLiteral("Carl"));
        QVERIFY(!contact.id().isNull());
        // The lists are optional: a caller may pass null for each. Such a call must also leave the
        // pending contact pending, which the next line shows by finding it again.
        QVERIFY(store()->queryChanges(folder, nullptr, nullptr, nullptr));
        QCOMPARE(query(folder).added.size(), 1);
        // There is no version on the server that an edit could change. However often the contact
        // is saved before its first upload, it stays one add.
        QVERIFY(query(folder).changed.isEmpty());
    }

    // A new contact holding only what the protocol has no place for stays
    // on the device, at every synchronisation, and goes up once it holds
    // something the server keeps.
    void contactWithNothingToCarryStaysOnTheDevice()
    {
        const EasFolderItem folder = mFixture->addFolder(QStringLiteral("f1"));
        QContact contact;
        contact.setCollectionId(collectionOf(folder).id());
        QContactOnlineAccount sip;
        sip.setAccountUri(QStringLiteral("sip:carl@example.test"));
        sip.setSubTypes(QList<int>{QContactOnlineAccount::SubTypeSip});
        contact.saveDetail(&sip);
        QVERIFY(mAddressBook->saveContact(&contact));
        // Two rounds, because passing the contact over must not mark it as done: it is looked at,
        // logged and left behind each time.
        for (int sync = 0; sync < 2; ++sync) {
            LogCapture log;
            const Query found = query(folder);
            QVERIFY(found.ok);
            QVERIFY(found.added.isEmpty());
            QVERIFY(log.contains(QStringLiteral("holds nothing the server keeps")));
        }
        // Nothing was handed out for upload, so nothing may be noted as waiting for an answer.
        // Such a note could later join a contact of the server's to this one.
        QVERIFY(EasDatabase::instance()->unconfirmedAdds(accountId(), folder.serverId()).isEmpty());
        QCOMPARE(mAddressBook->contact(contact.id()).detail<QContactOnlineAccount>().accountUri(),
                 QStringLiteral("sip:carl@example.test"));

        // The first name is something the server keeps, so the same local contact now counts as an
        // add. Its SIP account did not have to change for that.
        rename(contact.id().toString(), QStringLiteral("Carl"));
        const Query named = query(folder);
        QCOMPARE(localIds(named.added), QStringList{contact.id().toString()});
        QCOMPARE(named.added.first().firstName(), QStringLiteral("Carl"));
    }

    void uploadedChangesIgnoreIdsThatAreNoContactIds()
    {
        const EasFolderItem folder = mFixture->addFolder(QStringLiteral("f1"));
        const QContact contact = addLocal(folder, QStringLiteral("Carl"));
        QVERIFY(!contact.id().isNull());
        LogCapture log;
        // The first string is not the text form of a contact id. It stands before the valid one,
        // so the test also shows that the store goes on after it: Carl counts as confirmed and is
        // no add any more.
        store()->uploadedLocalChanges({QStringLiteral("c9"), contact.id().toString()}, {}, {});
        QVERIFY(log.contains(QStringLiteral("QContactId is null for specified id")));
        QVERIFY(query(folder).added.isEmpty());
    }

    void localEditAnnouncesItsFolder()
    {
        const EasFolderItem folder = mFixture->addFolder(QStringLiteral("f1"), QStringLiteral("A"),
                                                         EasFolderItem::DefaultContactsFolder, 0);
        const EasFolderItem other = mFixture->addFolder(QStringLiteral("f2"), QStringLiteral("B"),
                                                        EasFolderItem::DefaultContactsFolder, 1);
        QVERIFY(storeServerContacts(folder, {serverContact(QStringLiteral("c1"), QStringLiteral("Ann"))}, 0));
        QVERIFY(storeServerContacts(other, {serverContact(QStringLiteral("c1"), QStringLiteral("Bob"))}, 1));
        // Watches the store of the first account only. The other account has a contact c1 too, so
        // an edit there would show up here if the stores mixed their folders.
        QSignalSpy announced(store(0), &ContactStorage::changesAvailable);

        // The store's own batches are no local edits.
        QVERIFY(storeServerContacts(folder, {serverContact(QStringLiteral("c2"), QStringLiteral("Cid"))}, 0));
        rename(localIdOf(QStringLiteral("c1"), 1), QStringLiteral("Bobby"));
        // One wait covers two events that must stay silent, the store's own write above and the
        // edit in the other account. Silence can be watched only for a limited time, here 300 ms.
        QVERIFY(!announced.wait(300));

        rename(localIdOf(QStringLiteral("c1"), 0), QStringLiteral("Anne"));
        QVERIFY(announced.wait(20000));
        // The signal carries the local ids of the folders and not of the contacts: the listener
        // learns where to look and has to query the folder for what changed.
        QCOMPARE(announced.takeFirst().first().toStringList(), QStringList{folder.localId()});

        // Uploading edits switched off: nobody listens any more.
        mFixture->engine().accounts().setValues(
            accountId(0), ExchangeActiveSync::contactsServiceName(QStringLiteral("tessarileas")),
            {{QStringLiteral("sync_local"), false}});
        // The switch reaches the account's configuration with a delay. The edit below has to wait
        // for it, since one made while the old setting still held could be announced rightly.
        QTRY_VERIFY_WITH_TIMEOUT(!mFixture->account(0)->contactsConfiguration()->syncLocalContacts(), 20000);
        rename(localIdOf(QStringLiteral("c1"), 0), QStringLiteral("Annie"));
        QVERIFY(!announced.wait(300));
    }

    void unmappedServerDeleteIsSkipped()
    {
        const EasFolderItem folder = mFixture->addFolder(QStringLiteral("f1"));
        QList<EasContactsItem> added{serverContact(QStringLiteral("c1"), QStringLiteral("Ann"))};
        QList<EasContactsItem> changed;
        // The deletion names an id that was never mapped. It must not fail the window, because the
        // add in the same window would then be lost with it.
        QVERIFY(mFixture->applyServerChanges(folder.serverId(), added, changed, {QStringLiteral("never-seen")}));
        QVERIFY(!localIdOf(QStringLiteral("c1")).isEmpty());
    }

    void unmappedServerChangeIsStoredAsAdd()
    {
        const EasFolderItem folder = mFixture->addFolder(QStringLiteral("f1"));
        QList<EasContactsItem> added;
        QList<EasContactsItem> changed{serverContact(QStringLiteral("c1"), QStringLiteral("Ann"))};
        QVERIFY(mFixture->applyServerChanges(folder.serverId(), added, changed));
        // The store has moved the item from changed to added, in place. After the call the lists
        // tell what was done with each contact, not what the server called it.
        QCOMPARE(serverIds(added), QStringList{QStringLiteral("c1")});
        QVERIFY(changed.isEmpty());
        const QString localId = localIdOf(QStringLiteral("c1"));
        QVERIFY(!localId.isEmpty());

        // From then on it is known: the next change lands on the same contact.
        changed = {serverContact(QStringLiteral("c1"), QStringLiteral("Anne"))};
        // The item of the first round is still in this list. Left there, c1 would be sent as an
        // add and a change in one window.
        added.clear();
        QVERIFY(mFixture->applyServerChanges(folder.serverId(), added, changed));
        QCOMPARE(localIds(changed), QStringList{localId});
        QCOMPARE(mAddressBook->contacts().size(), 1);
        QCOMPARE(mAddressBook->contact(QContactId::fromString(localId)).detail<QContactName>().firstName(),
                 QStringLiteral("Anne"));
    }

    void serverAddOfKnownContactAppliesAsChange()
    {
        const EasFolderItem folder = mFixture->addFolder(QStringLiteral("f1"));
        QVERIFY(storeServerContacts(folder, {serverContact(QStringLiteral("c1"), QStringLiteral("Ann"))}));
        const QString localId = localIdOf(QStringLiteral("c1"));
        QList<EasContactsItem> added{serverContact(QStringLiteral("c1"), QStringLiteral("Anne"))};
        QList<EasContactsItem> changed;
        QVERIFY(mFixture->applyServerChanges(folder.serverId(), added, changed));
        // The mirror of unmappedServerChangeIsStoredAsAdd: an id already mapped is a change,
        // whatever the server calls it. The item has moved to changed with the old local id, and
        // one contact with one mapping is left.
        QVERIFY(added.isEmpty());
        QCOMPARE(localIds(changed), QStringList{localId});
        QCOMPARE(mAddressBook->contacts().size(), 1);
        QCOMPARE(EasDatabase::instance()->serverToLocalContactIds(accountId()).size(), 1);
    }

    void changeOfContactRemovedMeanwhileStoresItAnew()
    {
        const EasFolderItem folder = mFixture->addFolder(QStringLiteral("f1"));
        QVERIFY(storeServerContacts(folder, {serverContact(QStringLiteral("c1"), QStringLiteral("Ann"))}));
        const QString gone = localIdOf(QStringLiteral("c1"));
        QVERIFY(mAddressBook->removeContact(QContactId::fromString(gone)));
        // Confirms the removal at the store but leaves the mapping in the database. c1 now leads
        // to a contact that is no longer there, which is the state the server's change has to cope
        // with.
        store()->uploadedLocalChanges({}, {}, {gone});

        QList<EasContactsItem> added;
        QList<EasContactsItem> changed{serverContact(QStringLiteral("c1"), QStringLiteral("Anne"))};
        QVERIFY(mFixture->applyServerChanges(folder.serverId(), added, changed));
        // The item stays in changed although the contact was stored anew. It carries the new local
        // id, and the mapping has to follow it, or the next change would look for the old contact
        // again.
        const QString localId = changed.first().localId();
        QVERIFY(localId != gone);
        QCOMPARE(localIdOf(QStringLiteral("c1")), localId);
        const QContact stored = mAddressBook->contact(QContactId::fromString(localId));
        QCOMPARE(stored.detail<QContactName>().firstName(), QStringLiteral("Anne"));
        // The sync target of a stored contact holds its server id.
        QCOMPARE(stored.detail<QContactSyncTarget>().syncTarget(), QStringLiteral("c1"));
    }

    // A folder taken again from the start after a lost answer: the device's
    // edit and removal of server contacts outlive it and go up as a change
    // and a delete, an untouched contact stays itself, and the server's copy of a new contact the lost request
    // made is that contact, not a second one.
    void resyncKeepsLocalChangesAndMatchesNewContacts()
    {
        const EasFolderItem folder = mFixture->addFolder(QStringLiteral("f1"));
        QVERIFY(storeServerContacts(folder, {serverContact(QStringLiteral("c1"), QStringLiteral("Ann")),
                                             serverContact(QStringLiteral("c2"), QStringLiteral("Bob")),
                                             serverContact(QStringLiteral("c3"), QStringLiteral("Dan"))}));
        const QString ann = localIdOf(QStringLiteral("c1"));
        const QString dan = localIdOf(QStringLiteral("c3"));
        rename(ann, QStringLiteral("Anne"));
        QVERIFY(mAddressBook->removeContact(QContactId::fromString(localIdOf(QStringLiteral("c2")))));
        const QContact carl = addLocal(folder, QStringLiteral("Carl"));
        QVERIFY(!carl.id().isNull());

        // Every server contact is listed again: none goes before the listing.
        QStringList kept;
        // Bob's c2 is reported as kept too, though the user has removed him. His deletion has not
        // gone up yet, so his mapping has to last until it does; without it the listing below
        // would bring him back as a new contact.
        QVERIFY(store()->dropServerContacts(folder.serverId(), &kept));
        kept.sort();
        QCOMPARE(kept, (QStringList{QStringLiteral("c1"), QStringLiteral("c2"), QStringLiteral("c3")}));
        // Ann, Dan and Carl. Bob is gone from the address book already, so this number and the
        // three kept server ids count different things.
        QCOMPARE(mAddressBook->contacts().size(), 3);

        QList<EasContactsItem> added{serverContact(QStringLiteral("c1"), QStringLiteral("Ann")),
                                     serverContact(QStringLiteral("c2"), QStringLiteral("Bob")),
                                     serverContact(QStringLiteral("c3"), QStringLiteral("Dan")),
                                     serverContact(QStringLiteral("c4"), QStringLiteral("Carl"))};
        QList<EasContactsItem> changed;
        QVERIFY(mFixture->applyServerChanges(folder.serverId(), added, changed, {}, 0,
                                             EasItemsCommon::RetakenAfterLostReply));
        // c1, c2 and c3 were mapped and are no adds any more. Only c4 was new to the database, and
        // the checks below show that it was given to Carl and not stored beside him.
        QCOMPARE(serverIds(added), (QStringList{QStringLiteral("c4")}));
        QCOMPARE(localIdOf(QStringLiteral("c4")), carl.id().toString());
        QCOMPARE(localIdOf(QStringLiteral("c1")), ann);
        QCOMPARE(localIdOf(QStringLiteral("c3")), dan);
        QCOMPARE(mAddressBook->contacts().size(), 3);
        // The listing carried the name Ann. The unsent rename is newer than anything the server
        // knows and has to win.
        QCOMPARE(mAddressBook->contact(QContactId::fromString(ann)).detail<QContactName>().firstName(),
                 QStringLiteral("Anne"));

        const Query found = query(folder);
        QVERIFY(found.ok);
        QVERIFY(found.added.isEmpty());
        QStringList changedIds = serverIds(found.changed);
        changedIds.sort();
        // c4 is here beside the edited c1. Joining the server's copy gave Carl a server id, but
        // the phone's version of him was not confirmed as sent, so it goes up as a change and not
        // as a second add. Dan was not touched and is in none of the lists.
        QCOMPARE(changedIds, (QStringList{QStringLiteral("c1"), QStringLiteral("c4")}));
        QCOMPARE(found.deleted, QStringList{QStringLiteral("c2")});
    }

    // A new server contact that reads like a new device contact is another
    // contact, unless the folder is taken again after a lost reply: two
    // people may share a name. A server that keeps fewer slots sends its copy
    // without some of the device's addresses and numbers; a copy with
    // another number is another contact.
    void sameContentJoinsOnlyAfterLostReply_data()
    {
        QTest::addColumn<int>("adds");
        QTest::addColumn<QString>("copy");
        QTest::addColumn<bool>("joined");
        QTest::newRow("ordinary") << int(EasItemsCommon::PlainAdds) << "whole" << false;
        QTest::newRow("taken-again") << int(EasItemsCommon::RetakenAdds) << "whole" << false;
        QTest::newRow("after-lost-reply") << int(EasItemsCommon::RetakenAfterLostReply) << "whole" << true;
        QTest::newRow("after-lost-reply-fewer-slots") << int(EasItemsCommon::RetakenAfterLostReply) << "fewer-slots"
                                                      << true;
        QTest::newRow("after-lost-reply-other-number") << int(EasItemsCommon::RetakenAfterLostReply)
                                                       << "other-number" << false;
    }

    void sameContentJoinsOnlyAfterLostReply()
    {
        QFETCH(int, adds);
        QFETCH(QString, copy);
        QFETCH(bool, joined);
        const EasFolderItem folder = mFixture->addFolder(QStringLiteral("f1"));
        // At first Carl has just a name. The details added below repeat the item field by field,
        // so that afterwards the two differ only in what the row changes.
        QContact carl = addLocal(folder, QStringLiteral("Carl"));
        QVERIFY(!carl.id().isNull());
        EasContactsItem item = serverContact(QStringLiteral("c1"), QStringLiteral("Carl"));
        item.setEmail1Address(QStringLiteral("carl@example.test"));
        item.setEmail2Address(QStringLiteral("carl@home.example.test"));
        item.setMobilePhoneNumber(QStringLiteral("+44 7700 900200"));
        item.setHomePhoneNumber(QStringLiteral("+44 20 7946 0200"));
        for (const QString &address : {item.email1Address(), item.email2Address()}) {
            QContactEmailAddress email;
            email.setEmailAddress(address);
            QVERIFY(carl.saveDetail(&email));
        }
        // Each number is paired with the sub-type that belongs to its slot in the item. If the
        // mobile number were saved as a landline, the contact would differ from the item before
        // the row made any change.
        const QList<QPair<QString, int>> numbers{{item.mobilePhoneNumber(), QContactPhoneNumber::SubTypeMobile},
                                                 {item.homePhoneNumber(), QContactPhoneNumber::SubTypeLandline}};
        for (const auto &entry : numbers) {
            QContactPhoneNumber number;
            number.setNumber(entry.first);
            number.setContexts({QContactDetail::ContextHome});
            number.setSubTypes({entry.second});
            QVERIFY(carl.saveDetail(&number));
        }
        QVERIFY(mAddressBook->saveContact(&carl));
        // The two cases differ in kind. fewer-slots leaves out values that the phone has, which
        // still allows the join; other-number has another value in the same slot, which rules it
        // out even after a lost reply.
        if (copy == QLatin1String("fewer-slots")) {
            item.setEmail2Address(QString());
            item.setHomePhoneNumber(QString());
        } else if (copy == QLatin1String("other-number")) {
            item.setMobilePhoneNumber(QStringLiteral("+44 7700 900999"));
        }
        QList<EasContactsItem> added{item};
        QList<EasContactsItem> changed;
        QVERIFY(mFixture->applyServerChanges(folder.serverId(), added, changed, {}, 0,
                                             EasItemsCommon::ServerAdds(adds)));
        // Only the mapping tells whether the two became one. The contact count and the next query
        // then confirm it from the phone's and from the upload's side.
        QCOMPARE(localIdOf(QStringLiteral("c1")) == carl.id().toString(), joined);
        QCOMPARE(mAddressBook->contacts().size(), joined ? 1 : 2);
        const Query found = query(folder);
        QVERIFY(found.ok);
        // Joined, Carl has a server id and needs no add. Not joined, he is still waiting to go up
        // beside the server's contact of the same name.
        QCOMPARE(found.added.size(), joined ? 0 : 1);
    }

    // A new contact went up in a Sync whose answer was lost, and the user
    // renamed or removed it before the resync brought the server's copy: the
    // copy is mapped to it, and the rename or the removal goes up.
    void newContactChangedAfterLostAnswerKeepsTheChange_data()
    {
        QTest::addColumn<bool>("removed");
        QTest::newRow("renamed") << false;
        QTest::newRow("removed") << true;
    }

    void newContactChangedAfterLostAnswerKeepsTheChange()
    {
        QFETCH(bool, removed);
        const EasFolderItem folder = mFixture->addFolder(QStringLiteral("f1"));
        const QContact carl = addLocal(folder, QStringLiteral("Carl"));
        QVERIFY(!carl.id().isNull());
        // Stands for the Sync whose answer was lost: Carl is read here under his first name. The
        // copy that comes back carries that name, so it can be matched only to what was sent, not
        // to what the address book holds after the rename or removal.
        const Query lost = query(folder);
        QCOMPARE(lost.added.size(), 1);
        if (removed)
            QVERIFY(mAddressBook->removeContact(carl.id()));
        else
            rename(carl.id().toString(), QStringLiteral("Carla"));

        QList<EasContactsItem> added{serverContact(QStringLiteral("c1"), QStringLiteral("Carl"))};
        QList<EasContactsItem> changed;
        QVERIFY(mFixture->applyServerChanges(folder.serverId(), added, changed, {}, 0,
                                             EasItemsCommon::RetakenAfterLostReply));
        // In the removed row this mapping leads to a contact that no longer exists. It is needed
        // all the same: the deletion can go up only under the server id c1.
        QCOMPARE(localIdOf(QStringLiteral("c1")), carl.id().toString());
        verifyDeviceEditGoesUp(folder, QStringLiteral("Carla"), removed);
        // A failed check in the helper returns from the helper alone, so the test has to stop here
        // itself. Going on would confirm edits that were not found.
        if (QTest::currentTestFailed())
            return;
        // Confirmed: nothing more goes up.
        store()->uploadedLocalChanges({}, removed ? QStringList() : QStringList{carl.id().toString()},
                                      removed ? QStringList{carl.id().toString()} : QStringList());
        // An answered deletion also ends the mapping in the database. After a rename the mapping
        // stays, because the contact does.
        if (removed)
            QVERIFY(EasDatabase::instance()->deleteContactsItems(accountId(), {QStringLiteral("c1")}));
        const Query after = query(folder);
        QVERIFY(after.added.isEmpty() && after.changed.isEmpty() && after.deleted.isEmpty());
    }

    // Two folders of one account whose servers gave their contacts the same
    // id: a window of the first folder lands on the first folder's contact.
    void sameServerIdInTwoFoldersStaysInItsFolder()
    {
        const EasFolderItem first = mFixture->addFolder(QStringLiteral("f1"));
        const EasFolderItem second = mFixture->addFolder(QStringLiteral("f2"));
        QVERIFY(storeServerContacts(first, {serverContact(QStringLiteral("c1"), QStringLiteral("Ann"))}));
        QVERIFY(storeServerContacts(second, {serverContact(QStringLiteral("c1"), QStringLiteral("Bob"))}));
        QCOMPARE(mAddressBook->contacts().size(), 2);
        QList<EasContactsItem> added;
        QList<EasContactsItem> changed{serverContact(QStringLiteral("c1"), QStringLiteral("Anna"))};
        QVERIFY(mFixture->applyServerChanges(first.serverId(), added, changed));
        // Names are compared because localIdOf looks c1 up over the whole account and cannot say
        // which folder's contact it found. They are sorted, as the order in which contacts come
        // back is not what is tested.
        QStringList names;
        for (const QContact &contact : mAddressBook->contacts())
            names.append(contact.detail<QContactName>().firstName());
        names.sort();
        QCOMPARE(names, (QStringList{QStringLiteral("Anna"), QStringLiteral("Bob")}));
    }

    // A window naming one new server id twice makes one contact.
    void newIdTwiceInOneWindowMakesOneContact()
    {
        const EasFolderItem folder = mFixture->addFolder(QStringLiteral("f1"));
        QVERIFY(storeServerContacts(folder, {serverContact(QStringLiteral("c5"), QStringLiteral("Eve")),
                                             serverContact(QStringLiteral("c5"), QStringLiteral("Eva"))}));
        QCOMPARE(mAddressBook->contacts().size(), 1);
        // The later item of the window wins, Eva over Eve, just as if it had come as a change
        // afterwards.
        QCOMPARE(mAddressBook->contacts().first().detail<QContactName>().firstName(), QStringLiteral("Eva"));
    }

    // The address book (another process) renames or removes a server
    // contact after the store last read it, while a window of the server
    // naming that contact is on its way: an ordinary change, an add of the
    // known contact, or the add of a folder taken again. The device's edit
    // stays and goes up next, also when the store had read the contact for
    // an upload before the edit and that upload was then answered.
    void deviceEditOutlivesTheServersWindow_data()
    {
        // adds is the kind of window, asAdd decides in which list c1 travels, removed chooses
        // between removal and rename, and readForUpload puts an upload between the store's last
        // read and the final edit.
        QTest::addColumn<int>("adds");
        QTest::addColumn<bool>("asAdd");
        QTest::addColumn<bool>("removed");
        QTest::addColumn<bool>("readForUpload");

        QTest::newRow("change-of-renamed") << int(EasItemsCommon::PlainAdds) << false << false << false;
        QTest::newRow("change-of-removed") << int(EasItemsCommon::PlainAdds) << false << true << false;
        QTest::newRow("add-of-renamed") << int(EasItemsCommon::PlainAdds) << true << false << false;
        QTest::newRow("retaken-add-of-renamed") << int(EasItemsCommon::RetakenAdds) << true << false << false;
        QTest::newRow("retaken-add-of-removed") << int(EasItemsCommon::RetakenAdds) << true << true << false;
        QTest::newRow("renamed-after-upload-read") << int(EasItemsCommon::PlainAdds) << false << false << true;
        QTest::newRow("removed-after-upload-read") << int(EasItemsCommon::PlainAdds) << false << true << true;
    }

    void deviceEditOutlivesTheServersWindow()
    {
        QFETCH(int, adds);
        QFETCH(bool, asAdd);
        QFETCH(bool, removed);
        QFETCH(bool, readForUpload);
        const EasFolderItem folder = mFixture->addFolder(QStringLiteral("f1"));
        QVERIFY(storeServerContacts(folder, {serverContact(QStringLiteral("c1"), QStringLiteral("Ann"))}));
        const QString ann = localIdOf(QStringLiteral("c1"));
        QString serverName = QStringLiteral("Ann");
        if (readForUpload) {
            // An edit read for the upload; the server's window names its
            // copy of it.
            rename(ann, QStringLiteral("Anne"));
            // The edit has been read and is not confirmed yet. From here on, Anne is the version
            // that the upload carries.
            QCOMPARE(serverIds(query(folder).changed), QStringList{QStringLiteral("c1")});
            serverName = QStringLiteral("Anne");
        } else {
            // This query lets the store see the folder before the user edits it, so the edit that
            // follows is newer than the store's last read. It has to be found at the window's
            // arrival or not at all.
            QVERIFY(query(folder).changed.isEmpty());
        }
        if (removed)
            QVERIFY(mAddressBook->removeContact(QContactId::fromString(ann)));
        else
            rename(ann, QStringLiteral("Annie"));
        // The confirmation arrives after the second edit and may cover only what the query read,
        // which is Anne. If it covered the contact as it stands now, Annie or the removal would
        // count as sent and would not go up.
        if (readForUpload)
            store()->uploadedLocalChanges({}, {ann}, {});

        QList<EasContactsItem> added;
        QList<EasContactsItem> changed;
        (asAdd ? added : changed).append(serverContact(QStringLiteral("c1"), serverName));
        QVERIFY(mFixture->applyServerChanges(folder.serverId(), added, changed, {}, 0,
                                             EasItemsCommon::ServerAdds(adds)));
        // c1 is mapped in every row, so an add of it must have been turned into a change or
        // dropped. An item left here would mean a second contact.
        QVERIFY(added.isEmpty());
        QCOMPARE(localIdOf(QStringLiteral("c1")), ann);
        verifyDeviceEditGoesUp(folder, QStringLiteral("Annie"), removed);
    }

    // The server deletes a contact the user changed since the last
    // synchronisation: the user's version stays and goes up as a new one.
    void serverDeleteLeavesAnUnsentEditToGoUpAsNew()
    {
        const EasFolderItem folder = mFixture->addFolder(QStringLiteral("f1"));
        QVERIFY(storeServerContacts(folder, {serverContact(QStringLiteral("c1"), QStringLiteral("Ann")),
                                             serverContact(QStringLiteral("c2"), QStringLiteral("Bob"))}));
        const QString ann = localIdOf(QStringLiteral("c1"));
        QVERIFY(query(folder).changed.isEmpty());
        rename(ann, QStringLiteral("Annie"));

        QList<EasContactsItem> none;
        // Bob goes in the same window without having been edited. He is the control: the deletion
        // works as usual, and only Ann's unsent edit keeps her.
        QVERIFY(mFixture->applyServerChanges(folder.serverId(), none, none,
                                             {QStringLiteral("c1"), QStringLiteral("c2")}));
        // The mapping goes although the contact stays. That turns Ann's pending change into an
        // add, because the server no longer has a c1 that could be changed.
        QVERIFY(localIdOf(QStringLiteral("c1")).isEmpty());
        QStringList names;
        for (const QContact &contact : mAddressBook->contacts())
            names.append(contact.detail<QContactName>().firstName());
        QCOMPARE(names, QStringList{QStringLiteral("Annie")});
        const Query next = query(folder);
        QVERIFY(next.ok);
        QCOMPARE(next.added.size(), 1);
        QCOMPARE(next.added.first().firstName(), QStringLiteral("Annie"));
        QVERIFY(next.changed.isEmpty());
        QVERIFY(next.deleted.isEmpty());
    }

    void uploadTakenByTheServerIsTheServers_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("between"); // the server's version of Ann renamed on the web before the Delete
        QTest::addColumn<QString>("road");    // by which the server deletes its copy
        QTest::addColumn<bool>("stays");      // through the server's Delete, to go up as new
        // Each row's upload was answered: the contact is back at nothing
        // since the base, and what the server dropped of it, or never had a
        // field for, is the phone's own data of it, which goes with it.

        const QString deleted = QStringLiteral("server-delete");
        QTest::newRow("renamed") << "renamed" << "none" << deleted << false;
        QTest::newRow("number-replaced") << "number" << "none" << deleted << false;
        // Slots no server version of Ann was seen to fill: the server took
        // the value, and no version of her said otherwise.
        QTest::newRow("web-page-added") << "web-page" << "none" << deleted << false;
        QTest::newRow("web-page-added-folder-removed") << "web-page" << "none" << "folder-removed" << false;
        QTest::newRow("category-added") << "category" << "none" << deleted << false;
        QTest::newRow("picture-set") << "picture" << "none" << deleted << false;
        QTest::newRow("web-page-added-then-echoed") << "web-page" << "echoed" << deleted << false;
        // The server's next version left the value out: it dropped it.
        QTest::newRow("web-page-added-then-left-out") << "web-page" << "left-out" << deleted << false;
        QTest::newRow("web-page-added-then-left-out-folder-removed")
                << "web-page" << "left-out" << "folder-removed" << false;
        QTest::newRow("category-added-then-left-out") << "category" << "left-out" << deleted << false;
        QTest::newRow("picture-set-then-left-out") << "picture" << "left-out" << deleted << false;
        QTest::newRow("favourite-marked") << "favourite" << "none" << deleted << false;
        QTest::newRow("renamed-and-favourite") << "renamed-and-favourite" << "none" << deleted << false;
    }

    // The user's edit went up and the server answered 1: nothing is left to
    // go up, so the server's Delete takes the contact, with whatever the
    // server dropped of it or has no field for; nothing goes up as new.
    void uploadTakenByTheServerIsTheServers()
    {
        QFETCH(QString, edit);
        QFETCH(QString, between);
        QFETCH(QString, road);
        QFETCH(bool, stays);
        const EasFolderItem folder = mFixture->addFolder(QStringLiteral("f1"));
        const EasFolderItem other = mFixture->addFolder(QStringLiteral("f2"), QStringLiteral("Kollegat"),
                                                        EasFolderItem::UserCreatedContactsFolder);
        QVERIFY(storeServerContacts(folder, {annFromServer()}));
        const QString ann = localIdOf(QStringLiteral("c1"));
        // Nothing may be pending before the edit. An older change would be confirmed together with
        // it, and the test could not tell which of the two the store took as answered.
        QVERIFY(query(folder).changed.isEmpty());

        QContact contact = mAddressBook->contact(QContactId::fromString(ann));
        // The names of the edits are matched by their beginning here and by their end below, so
        // that renamed-and-favourite makes both changes in a single save.
        if (edit.startsWith(QLatin1String("renamed"))) {
            QContactName name = contact.detail<QContactName>();
            name.setFirstName(QStringLiteral("Annie"));
            QVERIFY(contact.saveDetail(&name));
        }
        if (edit.endsWith(QLatin1String("favourite"))) {
            QContactFavorite favourite;
            favourite.setFavorite(true);
            QVERIFY(contact.saveDetail(&favourite));
        }
        if (edit == QLatin1String("web-page")) {
            QContactUrl url;
            url.setUrl(QStringLiteral("https://ann.example.test"));
            QVERIFY(contact.saveDetail(&url));
        }
        if (edit == QLatin1String("number")) {
            // Takes the detail the server's number is stored in, so the new number replaces it in
            // its slot and is not added beside it.
            QContactPhoneNumber number = contact.detail<QContactPhoneNumber>();
            number.setNumber(QStringLiteral("+44 7700 900999"));
            QVERIFY(contact.saveDetail(&number));
        }
        if (edit == QLatin1String("category")) {
            QContactTag tag;
            tag.setTag(QStringLiteral("Climbing"));
            QVERIFY(contact.saveDetail(&tag));
        }
        QString picture;
        if (edit == QLatin1String("picture")) {
            QContactAvatar avatar;
            avatar.setImageUrl(QUrl::fromLocalFile(userPicture(QStringLiteral("ann.png"), Qt::red)));
            QVERIFY(contact.saveDetail(&avatar));
        }
        QVERIFY(mAddressBook->saveContact(&contact));
        // answerUpload returns a version without a picture, so the one that goes up is noted
        // first. Reading it here is harmless to the upload, since query confirms nothing.
        if (edit == QLatin1String("picture"))
            picture = query(folder).changed.value(0).picture();
        EasContactsItem version = answerUpload(folder, ann);
        QCOMPARE(version.serverId(), QStringLiteral("c1"));
        // The precondition of all rows: the server has answered and nothing is left to go up. An
        // edit still pending would rightly keep the contact through the deletion.
        QVERIFY(query(folder).changed.isEmpty());

        if (between != QLatin1String("none")) {
            // The new last name is the proof that this version was applied, whatever happens to
            // the value under test.
            version.setLastName(QStringLiteral("Leigh"));
            // In the left-out rows the web page and the categories are cleared here; the picture
            // is absent already, because answerUpload cleared it. The echoed row leaves the
            // version as it went up.
            if (between == QLatin1String("left-out")) {
                version.setWebPage(QString());
                version.setCategories({});
            } else {
                version.setPicture(picture);
            }
            QList<EasContactsItem> none;
            QList<EasContactsItem> changed{version};
            QVERIFY(mFixture->applyServerChanges(folder.serverId(), none, changed));
            QCOMPARE(mAddressBook->contact(QContactId::fromString(ann)).detail<QContactName>().lastName(),
                     QStringLiteral("Leigh"));
            // The server's rename is no edit of the user's, and neither is a value it left out
            // that the phone keeps. Were either taken for one, the contact would outlive the
            // deletion and come back to the server as new.
            QVERIFY(query(folder).changed.isEmpty());
        }
        // The rows use only server-delete and folder-removed, and these roads do not read the
        // version, so an empty item will do.
        QVERIFY(runServerRoad(road, folder, EasContactsItem()));

        const QContact held = mAddressBook->contact(QContactId::fromString(ann));
        QCOMPARE(!held.isEmpty(), stays);
        // A removed folder cannot be asked any more. Whatever the store kept from it would have
        // gone into f2, so that is where an unwanted add would show.
        const Query next = query(road == QLatin1String("folder-removed") ? other : folder);
        QVERIFY(next.ok);
        QCOMPARE(localIds(next.added), stays ? QStringList{ann} : QStringList());
        if (stays)
            QCOMPARE(next.added.first().firstName(), contact.detail<QContactName>().firstName());
    }

    void whatTheServerDroppedIsToldByTheContactsOwnVersions_data()
    {
        QTest::addColumn<QString>("value");   // added on the phone, and its upload answered
        QTest::addColumn<bool>("kept");       // by the server, as its next version of the contact tells
        QTest::addColumn<bool>("bobHasOne");  // another contact's server version fills the slot
        QTest::addColumn<bool>("annHadOne");  // Ann's own server version filled it, with another value

        QTest::newRow("web-page-kept-then-removed-on-web") << "web-page" << true << false << false;
        QTest::newRow("category-kept-then-removed-on-web") << "category" << true << false << false;
        QTest::newRow("web-page-dropped") << "web-page" << false << false << false;
        QTest::newRow("category-dropped") << "category" << false << false << false;
        QTest::newRow("second-e-mail-dropped-though-bob-has-one") << "second-e-mail" << false << true << false;
        QTest::newRow("web-page-kept-though-bob-has-one") << "web-page" << true << true << false;
        // Ann's own version says the server keeps the slot: its removal on
        // the web applies with no version between.
        QTest::newRow("second-e-mail-replaced") << "second-e-mail" << true << false << true;
    }

    // A value that went up into a slot Ann's own server versions never
    // filled may have been dropped without a word: her next version tells,
    // whatever another contact holds. Kept, it is the server's, and its
    // removal on the web applies; dropped, it stays as the phone's own
    // through the web's edits. The web's Delete then takes Ann.
    void whatTheServerDroppedIsToldByTheContactsOwnVersions()
    {
        QFETCH(QString, value);
        QFETCH(bool, kept);
        QFETCH(bool, bobHasOne);
        QFETCH(bool, annHadOne);
        const EasFolderItem folder = mFixture->addFolder(QStringLiteral("f1"));
        // Writes the text into the slot the row is about, in the form that slot takes, so one test
        // body serves all three kinds. An empty text clears the slot, which is how the test plays
        // a dropped or removed value.
        const auto fill = [&value](EasContactsItem &item, const QString &text) {
            if (value == QLatin1String("web-page"))
                item.setWebPage(text.isEmpty() ? text : QStringLiteral("https://%1.example.test").arg(text));
            else if (value == QLatin1String("category"))
                item.setCategories(text.isEmpty() ? QStringList() : QStringList{text});
            else
                item.setEmail2Address(text.isEmpty() ? text : QStringLiteral("%1@example.test").arg(text));
        };
        EasContactsItem ann = annFromServer();
        // With an old value in Ann's first version the server has shown that it keeps this slot.
        // Only then may a later version without the value count as a removal at once.
        if (annHadOne)
            fill(ann, QStringLiteral("ann-old"));
        QList<EasContactsItem> first{ann};
        if (bobHasOne) {
            EasContactsItem bob = serverContact(QStringLiteral("c2"), QStringLiteral("Bob"));
            fill(bob, QStringLiteral("bob"));
            first.append(bob);
        }
        QVERIFY(storeServerContacts(folder, first));
        const QString localId = localIdOf(QStringLiteral("c1"));

        // For the web page and the category this is what fill writes for the text ann. The e-mail
        // address uses ann2, because the one made from ann is already her first address.
        const QString given = value == QLatin1String("web-page") ? QStringLiteral("https://ann.example.test")
                : value == QLatin1String("category")              ? QStringLiteral("ann")
                                                                   : QStringLiteral("ann2@example.test");
        // Reads the contact afresh at each call and searches all three kinds. The value of one row
        // can appear as only one of them, so the row needs no switch here.
        const auto holds = [&] {
            const QContact contact = mAddressBook->contact(QContactId::fromString(localId));
            for (const QContactUrl &url : contact.details<QContactUrl>()) {
                if (url.url() == given)
                    return true;
            }
            for (const QContactTag &tag : contact.details<QContactTag>()) {
                if (tag.tag() == given)
                    return true;
            }
            for (const QContactEmailAddress &email : contact.details<QContactEmailAddress>()) {
                if (email.emailAddress() == given)
                    return true;
            }
            return false;
        };
        QContact contact = mAddressBook->contact(QContactId::fromString(localId));
        if (value == QLatin1String("web-page")) {
            QContactUrl url;
            url.setUrl(given);
            QVERIFY(contact.saveDetail(&url));
        } else if (value == QLatin1String("category")) {
            QContactTag tag;
            tag.setTag(given);
            QVERIFY(contact.saveDetail(&tag));
        } else {
            // Takes away the old second address, so that the new one falls into the slot the
            // server's version had filled. Ann's first address is known from the server's item and
            // stays. The loop works on copies, since removeDetail takes a pointer it may write
            // through.
            for (QContactEmailAddress email : contact.details<QContactEmailAddress>()) {
                if (email.emailAddress() != ann.email1Address())
                    QVERIFY(contact.removeDetail(&email));
            }
            QContactEmailAddress email;
            email.setEmailAddress(given);
            QVERIFY(contact.saveDetail(&email));
        }
        QVERIFY(mAddressBook->saveContact(&contact));
        EasContactsItem version = answerUpload(folder, localId);
        QCOMPARE(version.serverId(), QStringLiteral("c1"));
        // Plays a server that answered the upload and dropped the value: its next version lacks
        // it, though nobody removed it on the web.
        if (!kept)
            fill(version, QString());
        // The lists are made anew at each call, because applyServerChanges may move items between
        // them and a second use would start from the first one's result.
        const auto serverChanges = [&](const EasContactsItem &item) {
            QList<EasContactsItem> noAdds;
            QList<EasContactsItem> changes{item};
            return mFixture->applyServerChanges(folder.serverId(), noAdds, changes);
        };
        // The server's next version of Ann: a rename on the web.
        if (!annHadOne) {
            version.setFirstName(QStringLiteral("Anne"));
            QVERIFY(serverChanges(version));
            QVERIFY(holds());
        }

        // Renamed on the web again, and a value the server kept removed.
        version.setLastName(QStringLiteral("Leigh"));
        // For a kept value this is its removal on the web. For a dropped one the slot is empty
        // already and nothing changes. The new last name goes along in both cases and shows that
        // the version was applied.
        fill(version, QString());
        QVERIFY(serverChanges(version));
        QCOMPARE(mAddressBook->contact(QContactId::fromString(localId)).detail<QContactName>().lastName(),
                 QStringLiteral("Leigh"));
        QCOMPARE(holds(), !kept);
        // A value that stays as the phone's own must not count as an edit. Otherwise it would go
        // up again after each change from the server, and be dropped there each time.
        QVERIFY(query(folder).changed.isEmpty());

        QVERIFY(runServerRoad(QStringLiteral("server-delete"), folder, EasContactsItem()));
        QVERIFY(mAddressBook->contact(QContactId::fromString(localId)).isEmpty());
        const Query next = query(folder);
        QVERIFY(next.ok);
        QVERIFY(next.added.isEmpty() && next.changed.isEmpty() && next.deleted.isEmpty());
    }

    // The address book renames or removes the contact as the store writes
    // the window, after the store read the device's changes: the write
    // leaves the edit alone, and it goes up next.
    void deviceEditWhileTheWindowIsWrittenStays_data()
    {
        // asAdd sends the known contact as an add instead of a change. Both lead to a write on the
        // same contact, and the edit falls between the store's read and that write.
        QTest::addColumn<bool>("asAdd");
        QTest::addColumn<bool>("removed");

        QTest::newRow("change-of-renamed") << false << false;
        QTest::newRow("change-of-removed") << false << true;
        QTest::newRow("add-of-renamed") << true << false;
    }

    void deviceEditWhileTheWindowIsWrittenStays()
    {
        QFETCH(bool, asAdd);
        QFETCH(bool, removed);
        const EasFolderItem folder = mFixture->addFolder(QStringLiteral("f1"));
        QVERIFY(storeServerContacts(folder, {serverContact(QStringLiteral("c1"), QStringLiteral("Ann"))}));
        const QString ann = localIdOf(QStringLiteral("c1"));
        QVERIFY(query(folder).changed.isEmpty());
        bool edited = false;
        // The hook runs as the store begins its write, after it has read the device's changes, a
        // moment that no order of calls from the test could reach. It clears itself first, so the
        // edit is made once however many writes the window takes.
        QtContactsSqliteExtensions::ContactManagerEngine::setStoreStartHook([&]() {
            QtContactsSqliteExtensions::ContactManagerEngine::setStoreStartHook(nullptr);
            if (removed) {
                edited = mAddressBook->removeContact(QContactId::fromString(ann));
                return;
            }
            rename(ann, QStringLiteral("Annie"));
            edited = true;
        });
        // The hook is static and refers to local variables of this test. The guard clears it on
        // every way out, a failed check included, so that no later write calls into a frame that
        // is gone.
        const auto noHook = qScopeGuard([] { QtContactsSqliteExtensions::ContactManagerEngine::setStoreStartHook(nullptr); });

        QList<EasContactsItem> added;
        QList<EasContactsItem> changed;
        (asAdd ? added : changed).append(serverContact(QStringLiteral("c1"), QStringLiteral("Anna")));
        QVERIFY(mFixture->applyServerChanges(folder.serverId(), added, changed));
        // Tells a window that never reached the hook from one that overwrote the edit. In the
        // removed row it also holds the result of the removal.
        QVERIFY(edited);
        QCOMPARE(localIdOf(QStringLiteral("c1")), ann);
        verifyDeviceEditGoesUp(folder, QStringLiteral("Annie"), removed);
    }

    // A new contact the address book removes after it was read for its
    // upload and before the answer: the answer's server id takes the
    // removal up next.
    void newContactRemovedWhileGoingUpIsRemovedNext()
    {
        const EasFolderItem folder = mFixture->addFolder(QStringLiteral("f1"));
        const QContact carl = addLocal(folder, QStringLiteral("Carl"));
        // The item is kept as it was read for the upload. It is the only copy left once the user
        // removes the contact, and the server's answer belongs to it.
        QList<EasContactsItem> sent = query(folder).added;
        QCOMPARE(localIds(sent), QStringList{carl.id().toString()});
        QVERIFY(mAddressBook->removeContact(carl.id()));

        // The answer is played by hand: the id c9 is put on the item, the add is confirmed, and
        // the mapping is recorded. All of it concerns a contact already gone, and the mapping is
        // what the next query needs to send the deletion under c9.
        sent.first().setServerId(QStringLiteral("c9"));
        store()->uploadedLocalChanges({carl.id().toString()}, {}, {});
        QVERIFY(EasDatabase::instance()->contactsItemsChanges(accountId(), sent, {}, {}));
        const Query next = query(folder);
        QVERIFY(next.ok);
        QVERIFY(next.added.isEmpty() && next.changed.isEmpty());
        QCOMPARE(next.deleted, QStringList{QStringLiteral("c9")});
    }

    void missingCollectionIsMadeAgain()
    {
        const EasFolderItem folder = mFixture->addFolder(QStringLiteral("f1"));
        // The database keeps the folder and with it the local id of a collection that no longer
        // exists. The next window has to notice and make another.
        QVERIFY(mAddressBook->removeCollection(collectionOf(folder).id()));
        QVERIFY(storeServerContacts(folder, {serverContact(QStringLiteral("c1"), QStringLiteral("Ann"))}));
        const QContact stored = mAddressBook->contact(QContactId::fromString(localIdOf(QStringLiteral("c1"))));
        // Reached through the stored contact, because the folder item here still names the removed
        // collection.
        const QContactCollection collection = mAddressBook->collection(stored.collectionId());
        QCOMPARE(collection.extendedMetaData(QStringLiteral("ServerId")).toString(), folder.serverId());
        QCOMPARE(collection.extendedMetaData(QStringLiteral("AccountId")).toInt(), int(accountId()));

        // And it is watched like the others.
        QSignalSpy announced(store(), &ContactStorage::changesAvailable);
        rename(stored.id().toString(), QStringLiteral("Anne"));
        QVERIFY(announced.wait(20000));
    }

    void emptyChangesNeedNoCollection()
    {
        QList<EasContactsItem> none;
        // With nothing to store, the folder need not be known.
        // failedBatchKeepsTheAvatarFilesItPointsAt shows the other side: with an item in the list,
        // an unknown folder makes the same call fail.
        QVERIFY(store()->updateItems(QStringLiteral("no-such-folder"), none, none, {}));
    }

    // Details of kinds the protocol has no field for stay through the
    // server's change, and through the folder taken again.
    void serverChangeKeepsDetailsItCannotCarry_data()
    {
        QTest::addColumn<bool>("retaken");
        QTest::newRow("server-change") << false;
        QTest::newRow("folder-taken-again") << true;
    }

    void serverChangeKeepsDetailsItCannotCarry()
    {
        QFETCH(bool, retaken);
        const EasFolderItem folder = mFixture->addFolder(QStringLiteral("f1"));
        QVERIFY(storeServerContacts(folder, {serverContact(QStringLiteral("c1"), QStringLiteral("Ann"))}));
        const QString localId = localIdOf(QStringLiteral("c1"));
        QContact contact = mAddressBook->contact(QContactId::fromString(localId));
        QContactOnlineAccount sip;
        sip.setAccountUri(QStringLiteral("sip:ann@example.test"));
        sip.setSubTypes(QList<int>{QContactOnlineAccount::SubTypeSip});
        contact.saveDetail(&sip);
        QContactExtendedDetail other;
        other.setName(QStringLiteral("RingColour"));
        other.setData(QStringLiteral("blue"));
        contact.saveDetail(&other);
        QVERIFY(mAddressBook->saveContact(&contact));
        // Confirms the save, so that no edit is pending. Otherwise the phone's version would win
        // over the server's rename, as in deviceEditOutlivesTheServersWindow, and the test would
        // not show what an applied version does to the other details.
        store()->uploadedLocalChanges({}, {localId}, {});

        QVERIFY(serverSendsAgain(folder, serverContact(QStringLiteral("c1"), QStringLiteral("Anne")), retaken));
        const QContact stored = mAddressBook->contact(QContactId::fromString(localId));
        QCOMPARE(stored.detail<QContactName>().firstName(), QStringLiteral("Anne"));
        QCOMPARE(stored.detail<QContactOnlineAccount>().accountUri(), QStringLiteral("sip:ann@example.test"));
        QCOMPARE(stored.detail<QContactExtendedDetail>().data().toString(), QStringLiteral("blue"));
        // The store's own marks must be replaced as a version is applied and not added once more.
        // A second guid or sync target would make it unclear which server contact this is.
        QCOMPARE(stored.details<QContactSyncTarget>().size(), 1);
        QCOMPARE(stored.details<QContactGuid>().size(), 1);
        // A server change is no local edit.
        QVERIFY(query(folder).changed.isEmpty());
    }

    // A contact with more details than the protocol has slots for went up
    // with what fits. The server's word on it, an edit on the web, the echo
    // of the upload or the folder's listing taken again, replaces what
    // filled the slots; the rest never reached the server and stays, the log
    // saying so once. The next upload fills the slots with the server's
    // details first.
    void serverChangeKeepsDetailsWithoutSlot_data()
    {
        QTest::addColumn<bool>("editedOnWeb");
        QTest::addColumn<bool>("retaken");
        QTest::newRow("echo-of-own-upload") << false << false;
        QTest::newRow("edited-on-the-web") << true << false;
        QTest::newRow("folder-taken-again") << false << true;
    }

    void serverChangeKeepsDetailsWithoutSlot()
    {
        QFETCH(bool, editedOnWeb);
        QFETCH(bool, retaken);
        const EasFolderItem folder = mFixture->addFolder(QStringLiteral("f1"));
        QVERIFY(storeServerContacts(folder, {serverContact(QStringLiteral("c1"), QStringLiteral("Ann"))}));
        const QString localId = localIdOf(QStringLiteral("c1"));
        QContact contact = mAddressBook->contact(QContactId::fromString(localId));
        // Takes the detail by value, since saveDetail writes to the object it is given. A failed
        // QVERIFY leaves only the lambda, and the test runs on.
        const auto add = [&contact](QContactDetail detail) { QVERIFY(contact.saveDetail(&detail)); };
        QStringList emails, urls, nicknames, numbers, ims, streets;
        // Notes a value and hands it on, so the expected list for each kind grows at the very
        // place where the detail is made and cannot drift from it.
        const auto noted = [](QStringList &list, const QString &value) {
            list.append(value);
            return value;
        };
        // The item has three slots for e-mail addresses, so one of the four has none to go to. The
        // other kinds are overfilled in the same way; the fifteen mobile numbers below meet
        // thirteen phone slots.
        for (int i = 1; i <= 4; ++i) {
            QContactEmailAddress email;
            email.setEmailAddress(noted(emails, QStringLiteral("ann%1@example.test").arg(i)));
            add(email);
            QContactOnlineAccount im;
            im.setAccountUri(noted(ims, QStringLiteral("ann%1@im.example.test").arg(i)));
            im.setSubTypes({QContactOnlineAccount::SubTypeImpp});
            add(im);
            QContactAddress address;
            address.setStreet(noted(streets, QStringLiteral("Street %1").arg(i)));
            add(address);
        }
        for (int i = 1; i <= 2; ++i) {
            QContactUrl url;
            url.setUrl(noted(urls, QStringLiteral("https://ann%1.example.test").arg(i)));
            add(url);
        }
        for (int i = 1; i <= 3; ++i) {
            QContactNickname nickname;
            nickname.setNickname(noted(nicknames, QStringLiteral("Annie %1").arg(i)));
            add(nickname);
        }
        for (int i = 1; i <= 15; ++i) {
            QContactPhoneNumber mobile;
            // The index is padded to two digits: 7 ends the number in 07 and 15 in 15. All the
            // numbers therefore have the same length and differ from one another.
            mobile.setNumber(noted(numbers, QStringLiteral("+44 7700 9001%1").arg(i, 2, 10, QLatin1Char('0'))));
            mobile.setSubTypes({QContactPhoneNumber::SubTypeMobile});
            add(mobile);
        }
        QVERIFY(mAddressBook->saveContact(&contact));
        const Query upload = query(folder);
        QCOMPARE(upload.changed.size(), 1);
        store()->uploadedLocalChanges({}, {localId}, {});

        // Built from what went up, so each value that found a slot is in the server's version and
        // the surplus is not. That split is the store's own choice, and the test does not have to
        // know it.
        EasContactsItem fromServer = upload.changed.first();
        fromServer.setServerId(QStringLiteral("c1"));
        fromServer.setLocalId(QString());
        // An upload writes no alias: the server never has the one the
        // conversion placed there.
        fromServer.setAlias(QString());
        if (editedOnWeb) {
            fromServer.setFirstName(QStringLiteral("Anne"));
            // The expected list follows the edit: the address in the first slot gives way to the
            // web's. The item is asked which address that was, because the conversion decides
            // which of the four fills the slot.
            emails.replace(emails.indexOf(fromServer.email1Address()), QStringLiteral("anne@web.example.test"));
            fromServer.setEmail1Address(QStringLiteral("anne@web.example.test"));
        }
        LogCapture log;
        QVERIFY(serverSendsAgain(folder, fromServer, retaken));

        const QContact stored = mAddressBook->contact(QContactId::fromString(localId));
        // Serves every detail type: the first argument is there only to name the type, the second
        // is the getter, called through a pointer to member. The result is sorted, so the order of
        // the details in the stored contact does not count.
        const auto values = [&stored](auto detailTag, auto value) {
            QStringList found;
            for (const auto &detail : stored.details<decltype(detailTag)>())
                found.append((detail.*value)());
            found.sort();
            return found;
        };
        const auto sorted = [](QStringList list) {
            list.sort();
            return list;
        };
        QCOMPARE(stored.detail<QContactName>().firstName(), editedOnWeb ? QStringLiteral("Anne") : QStringLiteral("Ann"));
        QCOMPARE(values(QContactEmailAddress(), &QContactEmailAddress::emailAddress), sorted(emails));
        QCOMPARE(values(QContactUrl(), &QContactUrl::url), sorted(urls));
        QCOMPARE(values(QContactNickname(), &QContactNickname::nickname), sorted(nicknames));
        QCOMPARE(values(QContactOnlineAccount(), &QContactOnlineAccount::accountUri), sorted(ims));
        QCOMPARE(values(QContactAddress(), &QContactAddress::street), sorted(streets));
        QCOMPARE(values(QContactPhoneNumber(), &QContactPhoneNumber::number), sorted(numbers));
        QCOMPARE(log.containing(QStringLiteral("keeps on the device only")).size(), 1);
        // A server change is no local edit, and the slots go up as the server has them.
        QVERIFY(query(folder).changed.isEmpty());
        // Converts the stored contact once more, as the next upload would. With more values than
        // slots, a different choice would push the server's own values out and put phone-only ones
        // in their place.
        const EasContactsItem again = store()->convertContact(stored);
        QCOMPARE(again.email1Address(), fromServer.email1Address());
        QCOMPARE(again.email2Address(), fromServer.email2Address());
        QCOMPARE(again.email3Address(), fromServer.email3Address());
        QCOMPARE(again.webPage(), fromServer.webPage());
        QCOMPARE(again.nickName(), fromServer.nickName());
        QCOMPARE(again.mobilePhoneNumber(), fromServer.mobilePhoneNumber());
    }

    // A server keeps fewer slots than the protocol carries (one five of the
    // thirteen phone slots, another the first e-mail address only). What
    // went up into a slot its versions never held stays on the device, round
    // after round and through the folder taken again; a value its last
    // version held and this one leaves out or replaces went on the server
    // (removed or edited on the web) and goes. Two equal numbers stay two.
    void serverVersionKeepsWhatItNeverHeld_data()
    {
        // server is what the server keeps of an upload, webEdit what happens on the web or to the
        // contact beforehand, rounds how many uploads are answered, and retaken whether the folder
        // is listed again at the end.
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("webEdit");
        QTest::addColumn<int>("rounds");
        QTest::addColumn<bool>("retaken");
        QTest::newRow("five-of-thirteen-phones") << "five-phones" << "" << 1 << false;
        QTest::newRow("five-of-thirteen-phones-echo-twice") << "five-phones" << "" << 2 << false;
        QTest::newRow("first-e-mail-only") << "first-email" << "" << 2 << false;
        QTest::newRow("first-e-mail-only-taken-again") << "first-email" << "" << 1 << true;
        QTest::newRow("web-removes-confirmed-number") << "five-phones" << "remove-mobile" << 1 << false;
        QTest::newRow("web-edits-confirmed-e-mail") << "five-phones" << "edit-email1" << 1 << false;
        QTest::newRow("web-removes-number-an-echo-confirmed") << "five-phones" << "remove-home" << 2 << false;
        QTest::newRow("equal-numbers") << "five-phones" << "twin-number" << 2 << false;
        // The user made the server's mobile number a car phone: it went up
        // into a slot the server does not keep.
        QTest::newRow("held-number-moved-to-a-slot-not-kept") << "five-phones" << "mobile-to-car" << 1 << false;
        // Synchronised before the record was kept: none of its values
        // counts as held, so none is lost; an edit on the web still lands.
        QTest::newRow("contact-from-before-the-record") << "five-phones" << "no-record" << 1 << false;
        QTest::newRow("contact-from-before-the-record-edited-on-web") << "first-email" << "no-record-edit-email1" << 1
                                                                      << false;
    }

    void serverVersionKeepsWhatItNeverHeld()
    {
        QFETCH(QString, server);
        QFETCH(QString, webEdit);
        QFETCH(int, rounds);
        QFETCH(bool, retaken);
        const EasFolderItem folder = mFixture->addFolder(QStringLiteral("f1"));
        EasContactsItem first = serverContact(QStringLiteral("c1"), QStringLiteral("Ann"));
        first.setEmail1Address(QStringLiteral("ann1@example.test"));
        first.setMobilePhoneNumber(QStringLiteral("+44 7700 900100"));
        QVERIFY(storeServerContacts(folder, {first}));
        const QString localId = localIdOf(QStringLiteral("c1"));
        if (webEdit.startsWith(QLatin1String("no-record"))) {
            // A bare mapping written over the one the store made, without any values of the
            // server's version. contactFromBeforeTheRecordGoesWithTheServer does the same and
            // checks that no confirmed slots are left after it.
            EasContactsItem mapping;
            mapping.setServerId(QStringLiteral("c1"));
            mapping.setCollectionId(folder.serverId());
            mapping.setLocalId(localId);
            QVERIFY(EasDatabase::instance()->addContactsItems(accountId(), {mapping}));
        }

        // Both lists start with the server's own values and hold what the phone is expected to
        // show. serverVersion changes them when the web edits something.
        QStringList emails{first.email1Address()};
        QStringList numbers{first.mobilePhoneNumber()};
        QContact contact = mAddressBook->contact(QContactId::fromString(localId));
        for (int i = 2; i <= 3; ++i) {
            QContactEmailAddress email;
            email.setEmailAddress(QStringLiteral("ann%1@example.test").arg(i));
            emails.append(email.emailAddress());
            QVERIFY(contact.saveDetail(&email));
        }
        // Together with the server's number this makes fifteen. In the twin-number row the first
        // of them repeats the server's number, so the expected list has it twice, and a store that
        // merged equal values would come out one short.
        for (int i = 1; i <= 14; ++i) {
            QContactPhoneNumber mobile;
            mobile.setNumber(webEdit == QLatin1String("twin-number") && i == 1
                                     ? first.mobilePhoneNumber()
                                     : QStringLiteral("+44 7700 9001%1").arg(i, 2, 10, QLatin1Char('0')));
            mobile.setSubTypes({QContactPhoneNumber::SubTypeMobile});
            numbers.append(mobile.number());
            QVERIFY(contact.saveDetail(&mobile));
        }
        // The number itself does not change, so the expected list stays as it is. It now goes up
        // in the car slot, which this server does not keep, and the next version lacks the value
        // although nobody removed it on the web.
        if (webEdit == QLatin1String("mobile-to-car")) {
            for (QContactPhoneNumber number : contact.details<QContactPhoneNumber>()) {
                if (number.number() == first.mobilePhoneNumber()) {
                    number.setSubTypes({QContactPhoneNumber::SubTypeCar});
                    QVERIFY(contact.saveDetail(&number));
                }
            }
        }
        QVERIFY(mAddressBook->saveContact(&contact));

        // The server's version of what went up: what it keeps of it, edited
        // on the web in the last round.
        const auto serverVersion = [&](EasContactsItem item, bool lastRound) {
            // Makes the version for one round and also changes the expected lists, which it
            // captures by reference. It may therefore be called just once a round; a second call
            // in the last round would look for a value it has already replaced.
            item.setServerId(QStringLiteral("c1"));
            item.setLocalId(QString());
            item.setAlias(QString());
            if (server == QLatin1String("five-phones")) {
                // Home, business, mobile and the two fax numbers stay.
                item.setHome2PhoneNumber(QString());
                item.setBusiness2PhoneNumber(QString());
                item.setPagerNumber(QString());
                item.setMms(QString());
                item.setCarPhoneNumber(QString());
                item.setAssistantPhoneNumber(QString());
                item.setCompanyMainPhone(QString());
                item.setRadioPhoneNumber(QString());
            } else if (server == QLatin1String("first-email")) {
                item.setEmail2Address(QString());
                item.setEmail3Address(QString());
            }
            if (lastRound && webEdit == QLatin1String("remove-mobile")) {
                // Takes out one entry only. Another number of equal digits would stay expected,
                // since it is a detail of its own. The item is asked for the value because the
                // conversion chose which number fills the slot.
                numbers.removeOne(item.mobilePhoneNumber());
                item.setMobilePhoneNumber(QString());
            } else if (lastRound && webEdit == QLatin1String("remove-home")) {
                numbers.removeOne(item.homePhoneNumber());
                item.setHomePhoneNumber(QString());
            } else if (lastRound && webEdit.endsWith(QLatin1String("edit-email1"))) {
                // The condition matches edit-email1 and no-record-edit-email1 alike: an edit on
                // the web has to land whether or not a record of earlier values exists.
                emails.replace(emails.indexOf(item.email1Address()), QStringLiteral("ann@web.example.test"));
                item.setEmail1Address(QStringLiteral("ann@web.example.test"));
            }
            return item;
        };
        const auto sorted = [](QStringList list) {
            list.sort();
            return list;
        };
        // Gives e-mail addresses and numbers from one read of the contact, both sorted, for
        // comparison with the sorted expected lists.
        const auto held = [this, &localId]() {
            const QContact stored = mAddressBook->contact(QContactId::fromString(localId));
            QStringList emailValues, numberValues;
            for (const QContactEmailAddress &email : stored.details<QContactEmailAddress>())
                emailValues.append(email.emailAddress());
            for (const QContactPhoneNumber &number : stored.details<QContactPhoneNumber>())
                numberValues.append(number.number());
            emailValues.sort();
            numberValues.sort();
            return qMakePair(emailValues, numberValues);
        };

        EasContactsItem version;
        for (int round = 0; round < rounds; ++round) {
            // The first round sends the details saved above. After an answered upload nothing is
            // pending, so each later round needs an edit of its own; round 1 renames her to Ann 1.
            if (round > 0)
                rename(localId, QStringLiteral("Ann %1").arg(round));
            const Query upload = query(folder);
            QCOMPARE(upload.changed.size(), 1);
            store()->uploadedLocalChanges({}, {localId}, {});
            // Only the last round carries the web's edit. With two rounds, the version of round 0
            // is a plain echo that shows which values the server holds, and the removal in round 1
            // then concerns a value that echo confirmed.
            version = serverVersion(upload.changed.first(), round == rounds - 1);
            LogCapture log;
            QVERIFY(serverSendsAgain(folder, version, false));
            QCOMPARE(held().first, sorted(emails));
            QCOMPARE(held().second, sorted(numbers));
            // One line in each round: the values without a place on the server are still there and
            // are reported once for the contact.
            QCOMPARE(log.containing(QStringLiteral("keeps on the device only")).size(), 1);
            QVERIFY(query(folder).changed.isEmpty());
        }
        if (retaken) {
            // Sends the last round's version again, now through a folder taken from the start. It
            // says nothing new, so the lists must come out as they were.
            QVERIFY(serverSendsAgain(folder, version, true));
            QCOMPARE(held().first, sorted(emails));
            QCOMPARE(held().second, sorted(numbers));
        }
    }

    // A value the server held and then removes on the web goes from the
    // phone too, whatever characters it holds.
    void serverRemovesConfirmedValueWhateverItHolds_data()
    {
        QTest::addColumn<QString>("nickname");
        QTest::newRow("plain") << QStringLiteral("Annie");
        // This row and the ones after it hold characters, or a length, that a text record of the
        // server's values could split on, escape or cut. A value altered in the record would no
        // longer match the one on the phone, and its removal on the web would be missed.
        QTest::newRow("record-separator") << QStringLiteral("An") + QChar(0x1e) + QStringLiteral("nie");
        QTest::newRow("unit-separator") << QStringLiteral("An") + QChar(0x1f) + QStringLiteral("nie");
        QTest::newRow("quotes-and-braces") << QStringLiteral("\"An\\nie\" {}");
        QTest::newRow("long") << QString(100000, QLatin1Char('n'));
    }

    void serverRemovesConfirmedValueWhateverItHolds()
    {
        QFETCH(QString, nickname);
        const EasFolderItem folder = mFixture->addFolder(QStringLiteral("f1"));
        EasContactsItem first = serverContact(QStringLiteral("c1"), QStringLiteral("Ann"));
        first.setNickName(nickname);
        QVERIFY(storeServerContacts(folder, {first}));
        const QString localId = localIdOf(QStringLiteral("c1"));
        // The nickname has to reach the phone unaltered, or its absence at the end would prove
        // nothing.
        QCOMPARE(mAddressBook->contact(QContactId::fromString(localId)).detail<QContactNickname>().nickname(), nickname);
        // Sends the same contact without a nickname. Since the server's last version held one, the
        // empty slot is a removal and not a slot the server does not keep.
        QVERIFY(serverSendsAgain(folder, serverContact(QStringLiteral("c1"), QStringLiteral("Ann")), false));
        QCOMPARE(mAddressBook->contact(QContactId::fromString(localId)).details<QContactNickname>().size(), 0);
    }

    void failedBatchKeepsTheAvatarFilesItPointsAt()
    {
        const EasFolderItem folder = mFixture->addFolder(QStringLiteral("f1"));
        EasContactsItem item = storeWithPicture(folder, QByteArray("\x89PNG\r\n\x1a\nfirst", 13));
        const QString oldAvatar = item.avatarUrl().toLocalFile();
        const QDir avatars(QDir::homePath() + QLatin1Char('/') + ContactStorageImpl::avatarsDirInHome(accountId()));
        // One file before the failure is the number the end of the test compares with.
        QCOMPARE(avatars.entryList(QDir::Files).size(), 1);

        // The folder is gone from under the store: the batch cannot be stored.
        QVERIFY(mAddressBook->removeCollection(collectionOf(folder).id()));
        // The folder's row has to go as well as the collection. With the row still there the store
        // would make the collection again, as missingCollectionIsMadeAgain shows, and the batch
        // would succeed.
        QVERIFY(EasDatabase::instance()->deleteFolderItems(accountId(), {folder.serverId()}));
        item.setPicture(QString::fromLatin1(QByteArray("\x89PNG\r\n\x1a\nsecond", 14).toBase64()));
        QList<EasContactsItem> added;
        QList<EasContactsItem> changed{item};
        QVERIFY(!store()->updateItems(folder.serverId(), added, changed, {}));
        QVERIFY(QFile::exists(oldAvatar));
        // Still one file. Together with the check above, this means that the old picture stayed
        // and that none was left over from the failed batch.
        QCOMPARE(avatars.entryList(QDir::Files).size(), 1);
    }

    // The address book moves a server contact of one folder into another
    // folder's collection, and may remove it there: the first folder sends
    // its Delete, the second its Add while the contact is there.
    void contactMovedToAnotherFolderGoesUpAsDeleteAndAdd_data()
    {
        QTest::addColumn<bool>("removedThere");
        QTest::newRow("moved") << false;
        QTest::newRow("moved-then-removed") << true;
    }

    void contactMovedToAnotherFolderGoesUpAsDeleteAndAdd()
    {
        QFETCH(bool, removedThere);

        const EasFolderItem first = mFixture->addFolder(QStringLiteral("f1"));
        const EasFolderItem second = mFixture->addFolder(QStringLiteral("f2"));
        const QString localId = moveServerContact(first, second);
        QVERIFY(!localId.isEmpty());
        if (removedThere)
            QVERIFY(mAddressBook->removeContact(QContactId::fromString(localId)));

        // Each folder is asked by itself, as each is synchronised by itself. The first reports c1
        // as deleted even if the contact has since been removed from the second; there it was
        // never sent, so its removal leaves nothing to report.
        const Query from = query(first);
        const Query to = query(second);
        QVERIFY(from.ok && to.ok);
        QCOMPARE(from.deleted, QStringList{QStringLiteral("c1")});
        QVERIFY(from.added.isEmpty() && from.changed.isEmpty());
        QCOMPARE(localIds(to.added), removedThere ? QStringList() : QStringList{localId});
        QVERIFY(to.changed.isEmpty() && to.deleted.isEmpty());
    }

    // The server holds the moved contact in its new folder before the device
    // has the Add's answer: its Add or Change there is the moved contact,
    // which stays one contact, as the user left it, with no second Add.
    void newFoldersCopyOfAMovedContactBeforeItsAnswerIsThatContact_data()
    {
        QTest::addColumn<bool>("asChange");        // else as an Add
        QTest::addColumn<bool>("removalAnswered"); // the old folder's answer came first
        QTest::addColumn<int>("adds");             // how the new folder's window came

        const int plain = EasItemsCommon::PlainAdds;
        QTest::newRow("add-before-the-answer") << false << false << plain;
        QTest::newRow("add-before-the-answer-removal-answered") << false << true << plain;
        QTest::newRow("change-before-the-answer") << true << false << plain;
        QTest::newRow("change-before-the-answer-removal-answered") << true << true << plain;
        QTest::newRow("new-folder-listed-first") << false << false << int(EasItemsCommon::RetakenAdds);
    }

    void newFoldersCopyOfAMovedContactBeforeItsAnswerIsThatContact()
    {
        QFETCH(bool, asChange);
        QFETCH(bool, removalAnswered);
        QFETCH(int, adds);

        const EasFolderItem first = mFixture->addFolder(QStringLiteral("f1"));
        const EasFolderItem second = mFixture->addFolder(QStringLiteral("f2"));
        const QString localId = moveServerContact(first, second);
        QVERIFY(!localId.isEmpty());
        // Read before any answer is played: the old folder has a deletion to send and the new one
        // an add, both for the same local contact. from.deleted is used below to settle the first.
        const Query from = query(first);
        const Query to = query(second);
        QCOMPARE(localIds(to.added), QStringList{localId});
        if (removalAnswered) {
            // The folder's id is passed because both folders have something pending for this one
            // local id. The removal is settled for f1 only; the add in f2 has to stay pending,
            // which the query below checks.
            store()->uploadedLocalChanges({}, {}, {localId}, first.serverId());
            QVERIFY(EasDatabase::instance()->contactsItemsChanges(accountId(), {}, {}, from.deleted,
                                                                  first.serverId()));
            // Its Add goes up again while its answer has not come.
            QCOMPARE(localIds(query(second).added), QStringList{localId});
        }
        // The server's copy has the content that was sent, a new id, and no local id. Nothing but
        // content and the pending Add can tie it to the moved contact.
        EasContactsItem copy = to.added.first();
        copy.setServerId(QStringLiteral("c9"));
        copy.setLocalId(QString());
        QList<EasContactsItem> added;
        QList<EasContactsItem> changed;
        (asChange ? changed : added).append(copy);
        QVERIFY(mFixture->applyServerChanges(second.serverId(), added, changed, {}, 0,
                                             EasItemsCommon::ServerAdds(adds)));
        // Now the answer itself comes in, after the window that already brought the contact. It
        // names the same c9 and the same local contact, and recording it again must not double
        // either.
        copy.setLocalId(localId);
        QVERIFY(EasDatabase::instance()->contactsItemsChanges(accountId(), {copy}, {}, {}, second.serverId()));
        store()->uploadedLocalChanges({localId}, {}, {}, second.serverId());

        const QList<QContact> contacts = mAddressBook->contacts();
        QCOMPARE(contacts.size(), 1);
        QCOMPARE(contacts.first().id().toString(), localId);
        QCOMPARE(contacts.first().collectionId(), collectionOf(second).id());
        QCOMPARE(contacts.first().detail<QContactName>().firstName(), QStringLiteral("Ann"));
        // Asks with the folder's id, so the mapping is shown to belong to the new folder.
        QCOMPARE(EasDatabase::instance()->serverToLocalContactIds(accountId(), second.serverId(), {QStringLiteral("c9")}),
                 (QMap<QString, QString>{{QStringLiteral("c9"), localId}}));
        const Query next = query(second);
        QVERIFY(next.ok);
        QVERIFY(next.added.isEmpty() && next.deleted.isEmpty());
        // Joining c9 must not settle the deletion in the old folder: c1 still has to go up as
        // deleted there unless its answer came earlier.
        QCOMPARE(query(first).deleted, removalAnswered ? QStringList() : QStringList{QStringLiteral("c1")});
    }

    // The server changes or removes the contact in the folder it left, after
    // the new folder took its Add: the contact stays where the user put it,
    // as the user left it.
    void serverRoadsLeaveAMovedContactWhereTheUserPutIt_data()
    {
        QTest::addColumn<bool>("removal"); // else a change
        QTest::newRow("change") << false;
        QTest::newRow("removal") << true;
    }

    void serverRoadsLeaveAMovedContactWhereTheUserPutIt()
    {
        QFETCH(bool, removal);

        const EasFolderItem first = mFixture->addFolder(QStringLiteral("f1"));
        const EasFolderItem second = mFixture->addFolder(QStringLiteral("f2"));
        const QString localId = moveServerContact(first, second);
        QVERIFY(!localId.isEmpty());
        Query to = query(second);
        QCOMPARE(to.added.size(), 1);
        // The new folder's Add is answered with c9 while nothing was read or confirmed for the old
        // one. c1 is therefore still mapped in f1 when the server's word on it arrives, and the
        // local contact it leads to now lives in f2.
        to.added.first().setServerId(QStringLiteral("c9"));
        QVERIFY(EasDatabase::instance()->contactsItemsChanges(accountId(), to.added, {}, {}, second.serverId()));
        store()->uploadedLocalChanges({localId}, {}, {});

        QList<EasContactsItem> added;
        QList<EasContactsItem> changed;
        if (!removal)
            changed.append(serverContact(QStringLiteral("c1"), QStringLiteral("Anna")));
        // The window belongs to the folder the contact has left. Applied blindly, it would rename
        // or remove the contact in f2 through the shared local id.
        QVERIFY(mFixture->applyServerChanges(first.serverId(), added, changed,
                                             removal ? QStringList{QStringLiteral("c1")} : QStringList()));
        const QContact held = mAddressBook->contact(QContactId::fromString(localId));
        QCOMPARE(held.collectionId(), collectionOf(second).id());
        // Ann and not Anna: the change was made to the copy in the old folder, which the user has
        // moved away from.
        QCOMPARE(held.detail<QContactName>().firstName(), QStringLiteral("Ann"));
        QCOMPARE(mAddressBook->contacts().size(), 1);
    }

    void serverContactHoldsNothingOfThePhonesOwn_data()
    {
        QTest::addColumn<QString>("road");
        QTest::newRow("server-delete") << "server-delete";
        QTest::newRow("folder-removed") << "folder-removed";
        QTest::newRow("listing-from-0") << "listing-from-0";
    }

    // A server's contact with every field (a real server's capture, and the
    // fields it left empty), unchanged on the phone, holds nothing of the
    // phone's own: its echo keeps nothing aside, and the server's roads take
    // it whole, its picture with it.
    void serverContactHoldsNothingOfThePhonesOwn()
    {
        QFETCH(QString, road);

        const EasFolderItem folder = mFixture->addFolder(QStringLiteral("f1"));
        const EasFolderItem other = mFixture->addFolder(QStringLiteral("f2"), QStringLiteral("Kollegat"),
                                                        EasFolderItem::UserCreatedContactsFolder);
        QList<EasContactsItem> captured = ContactsFixture::serverContacts(QStringLiteral("contacts/sync-seeded-contact.xml"));
        // The capture has to hold exactly one contact, since the fields below are set on the first
        // and the checks count on nobody else.
        QCOMPARE(captured.size(), 1);
        EasContactsItem item = captured.first();
        item.setServerId(QStringLiteral("c1"));
        item.setTitle(QStringLiteral("Dr."));
        item.setAlias(QStringLiteral("asmith"));
        item.setWebPage(QStringLiteral("https://ann.example.test"));
        item.setImAddress(QStringLiteral("ann@im.example.test"));
        item.setImAddress2(QStringLiteral("asmith@im.example.test"));
        item.setEmail3Address(QStringLiteral("\"Ann Smith\" <a.smith@example.test>"));
        item.setOtherAddressStreet(QStringLiteral("3 Low Lane"));
        item.setPagerNumber(QStringLiteral("+44 7700 900002"));
        item.setAssistantPhoneNumber(QStringLiteral("+44 20 7946 0003"));
        item.setCompanyMainPhone(QStringLiteral("+44 20 7946 0004"));
        item.setAssistantName(QStringLiteral("Bea"));
        item.setOfficeLocation(QStringLiteral("Room 4"));
        item.setSpouse(QStringLiteral("Sam"));
        item.setChildren({QStringLiteral("Kim"), QStringLiteral("Lou")});
        item.setAnniversary(QStringLiteral("2005-06-01T00:00:00.000Z"));
        item.setYomiFirstName(QStringLiteral("Anu"));
        item.setYomiLastName(QStringLiteral("Sumisu"));
        item.setYomiCompanyName(QStringLiteral("Ekusanpuru"));
        item.addCategory(QStringLiteral("Work"));
        item.addCategory(QStringLiteral("Friends"));
        item.setCustomerId(QStringLiteral("C-1"));
        item.setGovernmentId(QStringLiteral("G-1"));
        item.setManagerName(QStringLiteral("Max"));
        item.setAccountName(QStringLiteral("A-1"));
        QList<EasContactsItem> added{item};
        QList<EasContactsItem> changed;
        QVERIFY(mFixture->applyServerChanges(folder.serverId(), added, changed));
        const QString localId = localIdOf(QStringLiteral("c1"));
        const QString avatar = added.first().avatarUrl().toLocalFile();
        // Checked now, so that the file's absence at the end of the test shows a removal and not a
        // picture that was never written.
        QVERIFY(QFile::exists(avatar));
        {
            LogCapture log;
            // Sends the server's own item back as a change. A field that the store could not
            // recognise as the server's would be kept aside as the phone's own and logged, so a
            // silent log covers all the fields set above at once.
            QVERIFY(serverSendsAgain(folder, item, false));
            QVERIFY(log.containing(QStringLiteral("keeps on the device only")).isEmpty());
        }

        // The listing names another contact only.
        QVERIFY(runServerRoad(road, folder,
                              road == QLatin1String("listing-from-0")
                                      ? serverContact(QStringLiteral("c2"), QStringLiteral("Bob"))
                                      : item));
        QVERIFY(mAddressBook->contact(QContactId::fromString(localId)).isEmpty());
        // A contact the store took for partly the phone's own would have been moved into f2 when
        // f1 was removed, and would be waiting there as an add.
        QVERIFY(query(other).added.isEmpty());
        QVERIFY(!QFile::exists(avatar));
    }

    void eachSideSinceTheBaseDecidesOnEveryRoad_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("road");

        // The phone's side: its own new contact, a pending edit or removal,
        // or nothing since the base with or without each kind of data only
        // the phone holds (set, and its upload answered, before the road).
        const QStringList states{QStringLiteral("new-contact"), QStringLiteral("edited-not-sent"),
                                 QStringLiteral("removed-not-sent"), QStringLiteral("nothing"),
                                 QStringLiteral("favourite"), QStringLiteral("ringtone"),
                                 QStringLiteral("anniversary-of-employment"), QStringLiteral("hobby"),
                                 QStringLiteral("gender"), QStringLiteral("fourth-e-mail"),
                                 QStringLiteral("sip-account"), QStringLiteral("picture"),
                                 QStringLiteral("picture-left-out"), QStringLiteral("slotless-details"), QStringLiteral("unknown-extended-detail"),
                                 QStringLiteral("name-prefix"), QStringLiteral("organization-role"),
                                 QStringLiteral("post-office-box")};
        const QStringList roads{QStringLiteral("folder-removed"), QStringLiteral("folder-list-restarted"),
                                QStringLiteral("listing-from-0"), QStringLiteral("lost-reply-retake"),
                                QStringLiteral("renumbered"), QStringLiteral("service-off-on"),
                                QStringLiteral("server-change"), QStringLiteral("server-delete")};
        // Each state meets each road, 18 by 8, which makes 144 rows. The name joins the two, as in
        // favourite/renumbered, so that a single pair can be run alone.
        for (const QString &state : states) {
            for (const QString &road : roads)
                QTest::newRow(qPrintable(state + QLatin1Char('/') + road)) << state << road;
        }
    }

    // Each side's change since the version both last agreed on decides,
    // the same on every road: a server's deletion (the contact's, or its
    // address book's) takes a contact untouched since, with all only the
    // phone held of it, and leaves the user's newer work to go up as new; a
    // listing again keeps the same contact, its local id and its own data;
    // a server's change keeps the phone's own data; a pending removal goes
    // up unless the server deleted the contact too.
    void eachSideSinceTheBaseDecidesOnEveryRoad()
    {
        QFETCH(QString, state);
        QFETCH(QString, road);

        const EasFolderItem folder = mFixture->addFolder(QStringLiteral("f1"));
        const EasFolderItem other = mFixture->addFolder(QStringLiteral("f2"), QStringLiteral("Kollegat"),
                                                        EasFolderItem::UserCreatedContactsFolder);
        EasContactsItem version = annFromServer();
        QVERIFY(storeServerContacts(folder, {version}));
        const QString ann = localIdOf(QStringLiteral("c1"));
        // The contact the checks follow. It is Ann, except in the new-contact state, where it
        // becomes Carl, who was never on the server.
        QString subject = ann;
        // What is checked after the road, and what the contact is given: a
        // server kind's detail holds its phone-only fields beside slotted
        // ones, which the server may change.
        QList<QContactDetail> phoneOnly;
        QList<QContactDetail> given;
        const auto add = [&phoneOnly, &given](QContactDetail detail) {
            phoneOnly.append(detail);
            given.append(detail);
        };
        // Saves the whole detail and expects just one field of it afterwards. For the name, the
        // whole name is given and the prefix alone is compared, so a road that brings a new first
        // name does not fail a check that is about the prefix.
        const auto addFields = [&phoneOnly, &given](QContactDetail detail, int field) {
            given.append(detail);
            QContactDetail fields(detail.type());
            fields.setValue(field, detail.value(field));
            phoneOnly.append(fields);
        };
        if (state == QLatin1String("favourite")) {
            QContactFavorite favourite;
            favourite.setFavorite(true);
            add(favourite);
        } else if (state == QLatin1String("ringtone")) {
            QContactRingtone ringtone;
            ringtone.setAudioRingtoneUrl(QUrl::fromLocalFile(QStringLiteral("/usr/share/sounds/ann.ogg")));
            add(ringtone);
        } else if (state == QLatin1String("anniversary-of-employment")) {
            QContactAnniversary anniversary;
            anniversary.setOriginalDate(QDate(2010, 6, 1));
            anniversary.setSubType(QContactAnniversary::SubTypeEmployment);
            add(anniversary);
        } else if (state == QLatin1String("hobby")) {
            QContactHobby hobby;
            hobby.setHobby(QStringLiteral("sailing"));
            add(hobby);
        } else if (state == QLatin1String("gender")) {
            QContactGender gender;
            gender.setGender(QContactGender::GenderFemale);
            add(gender);
        } else if (state == QLatin1String("fourth-e-mail")) {
            // With the address the server sent these make four for three slots. The test does not
            // say which one is left without a slot, and expects all three of them to be there
            // after the road.
            for (int i = 2; i <= 4; ++i) {
                QContactEmailAddress email;
                email.setEmailAddress(QStringLiteral("ann%1@example.test").arg(i));
                add(email);
            }
        } else if (state == QLatin1String("sip-account")) {
            QContactOnlineAccount sip;
            sip.setAccountUri(QStringLiteral("sip:ann@example.test"));
            sip.setSubTypes({QContactOnlineAccount::SubTypeSip});
            add(sip);
        } else if (state.startsWith(QLatin1String("picture"))) {
            // The PNG goes up; an icon's header does not state the size its
            // PNG holds, and the upload leaves it out.
            const QString path = userPicture(
                state == QLatin1String("picture") ? QStringLiteral("ann.png") : QStringLiteral("ann.ico"), Qt::red);
            QVERIFY(!path.isEmpty());
            QContactAvatar avatar;
            avatar.setImageUrl(QUrl::fromLocalFile(path));
            add(avatar);
        } else if (state == QLatin1String("slotless-details")) {
            // The item has a single web page, so one of the two addresses finds no slot.
            for (const QString &page : {QStringLiteral("https://ann.example.test"), QStringLiteral("https://lee.example.test")}) {
                QContactUrl url;
                url.setUrl(page);
                add(url);
            }
        } else if (state == QLatin1String("unknown-extended-detail")) {
            QContactExtendedDetail other;
            other.setName(QStringLiteral("RingColour"));
            other.setData(QStringLiteral("blue"));
            add(other);
        } else if (state == QLatin1String("name-prefix")) {
            // Starts from the stored name, so that saving it updates that detail and keeps her
            // first and last name. A new name detail would not hold them.
            QContactName name = mAddressBook->contact(QContactId::fromString(ann)).detail<QContactName>();
            name.setPrefix(QStringLiteral("Dr."));
            addFields(name, QContactName::FieldPrefix);
        } else if (state == QLatin1String("organization-role")) {
            QContactOrganization organization;
            organization.setName(QStringLiteral("Example Ltd"));
            organization.setRole(QStringLiteral("Treasurer"));
            addFields(organization, QContactOrganization::FieldRole);
        } else if (state == QLatin1String("post-office-box")) {
            QContactAddress address;
            address.setStreet(QStringLiteral("1 High Street"));
            address.setLocality(QStringLiteral("Leeds"));
            address.setPostOfficeBox(QStringLiteral("PO Box 42"));
            addFields(address, QContactAddress::FieldPostOfficeBox);
        }
        if (state == QLatin1String("new-contact")) {
            subject = addLocal(folder, QStringLiteral("Carl")).id().toString();
        } else if (state == QLatin1String("edited-not-sent")) {
            rename(ann, QStringLiteral("Annie"));
        } else if (state == QLatin1String("removed-not-sent")) {
            QVERIFY(mAddressBook->removeContact(QContactId::fromString(ann)));
        } else if (state != QLatin1String("nothing")) {
            // All remaining states are saved and their upload is answered. They count as unchanged
            // since the base although the phone holds more than the server does, which is what
            // separates them from edited-not-sent.
            QContact contact = mAddressBook->contact(QContactId::fromString(ann));
            for (QContactDetail detail : qAsConst(given))
                QVERIFY(contact.saveDetail(&detail));
            QVERIFY(mAddressBook->saveContact(&contact));
            // From here on the version is what the server keeps of the upload, and the roads send
            // that. In the earlier states it is still the first version of Ann.
            version = answerUpload(folder, ann);
            QCOMPARE(version.serverId(), QStringLiteral("c1"));
        }

        QVERIFY(runServerRoad(road, folder, version));

        const bool serverDeleted = road == QLatin1String("folder-removed") || road == QLatin1String("server-delete");
        // Work of the user's that the server has not taken. A removal not yet sent is left out,
        // because it has no contact to keep and is handled with the cases that end without one.
        const bool pending = state == QLatin1String("new-contact") || state == QLatin1String("edited-not-sent");
        const QString serverId = road == QLatin1String("renumbered") ? QStringLiteral("c9") : QStringLiteral("c1");
        // Where the contact belongs after the road. Once f1 is removed, the only address book left
        // in the account is f2.
        const EasFolderItem home = road == QLatin1String("folder-removed") ? other : folder;
        const QContact held = mAddressBook->contact(QContactId::fromString(subject));
        const Query next = query(home);
        QVERIFY(next.ok);
        // Two ways to end without a contact: the user removed her, or the server deleted her with
        // nothing newer on the phone.
        if (state == QLatin1String("removed-not-sent") || (serverDeleted && !pending)) {
            QVERIFY2(held.isEmpty(), "the contact stays on the phone");
            QCOMPARE(mAddressBook->contacts().size(), 0);
            QVERIFY(next.added.isEmpty() && next.changed.isEmpty());
            // A pending removal goes up under the id the server uses now, so c9 after renumbering
            // and c1 otherwise. If the server deleted the contact itself there is nothing left to
            // remove, and the list has to be empty.
            QCOMPARE(next.deleted, serverDeleted ? QStringList() : QStringList{serverId});
            return;
        }
        QVERIFY2(!held.isEmpty(), "the contact is gone");
        // Two contacts remain only for new-contact on a road that leaves Ann in place: she and
        // Carl. On a deleting road she goes, being untouched, and Carl alone is left.
        QCOMPARE(mAddressBook->contacts().size(), state == QLatin1String("new-contact") && !serverDeleted ? 2 : 1);
        for (const QContactDetail &wanted : qAsConst(phoneOnly)) {
            bool found = false;
            for (const QContactDetail &detail : held.details(wanted.type())) {
                bool same = true;
                // Goes through the wanted values only. Further values in the stored detail do not
                // matter, and neither does a field of the same detail that the server may set.
                const QMap<int, QVariant> values = wanted.values();
                // Sub-types come back from the engine's file as lists of another type.
                for (auto value = values.cbegin(); value != values.cend(); ++value) {
                    if (wanted.type() != QContactDetail::TypeOnlineAccount
                        || value.key() != QContactOnlineAccount::FieldSubTypes)
                        same = same && detail.value(value.key()) == value.value();
                }
                // One matching detail of the type is enough, since the contact may hold others,
                // such as the address the server sent beside those given here.
                found = found || same;
            }
            QVERIFY2(found, qPrintable(QStringLiteral("lost a detail of type %1").arg(int(wanted.type()))));
        }
        // The URL alone could still match after its file was deleted, so the file is checked as
        // well.
        if (state.startsWith(QLatin1String("picture")))
            QVERIFY(QFile::exists(held.detail<QContactAvatar>().imageUrl().toLocalFile()));
        if (state == QLatin1String("new-contact"))
            QCOMPARE(held.detail<QContactName>().firstName(), QStringLiteral("Carl"));
        if (state == QLatin1String("edited-not-sent"))
            QCOMPARE(held.detail<QContactName>().firstName(), QStringLiteral("Annie"));

        // A contact goes up as new if it never had a server id or if the server's deletion ended
        // the one it had. In the other cases it keeps its mapping, and only an unsent edit makes
        // it a change.
        const bool asNew = state == QLatin1String("new-contact") || serverDeleted;
        QCOMPARE(held.collectionId(), collectionOf(home).id());
        QCOMPARE(localIds(next.added).contains(subject), asNew);
        QCOMPARE(localIds(next.changed).contains(subject), !asNew && state == QLatin1String("edited-not-sent"));
        QVERIFY(next.deleted.isEmpty());
        if (!asNew)
            QCOMPARE(localIdOf(serverId), subject);
    }

    void pictureFollowsTheServerOnlyWhereItHeldIt_data()
    {
        // usersPicture says who set the picture first, and serverKeepsPictures whether the
        // server's next version shows it. expected names whose picture is seen at the end: the
        // user's, the server's, the web's, or none.
        QTest::addColumn<bool>("usersPicture");        // else the server's
        QTest::addColumn<bool>("serverKeepsPictures"); // its next version of Ann tells
        QTest::addColumn<QString>("webEdit");
        QTest::addColumn<QString>("expected"); // the picture the contact shows after

        QTest::newRow("users-picture-web-rename") << true << false << "rename" << "users";
        QTest::newRow("users-picture-kept-by-server-removed-on-web") << true << true << "remove" << "none";
        QTest::newRow("users-picture-replaced-on-web") << true << false << "replace" << "web";
        QTest::newRow("servers-picture-removed-on-web") << false << true << "remove" << "none";
        QTest::newRow("servers-picture-web-rename") << false << true << "rename" << "server";
    }

    // A picture the server never showed it holds stays on the phone through
    // the server's next version of the contact, though its upload was
    // answered; one the server held goes when the web removes it, and one
    // the web sets replaces the phone's.
    void pictureFollowsTheServerOnlyWhereItHeldIt()
    {
        QFETCH(bool, usersPicture);
        QFETCH(bool, serverKeepsPictures);
        QFETCH(QString, webEdit);
        QFETCH(QString, expected);

        const EasFolderItem folder = mFixture->addFolder(QStringLiteral("f1"));
        // Makes a small image filled with one colour. The sources use different colours, so the
        // bytes of the file shown at the end tell whose picture it is.
        const auto png = [](Qt::GlobalColor colour) {
            QImage image(4, 4, QImage::Format_RGB32);
            image.fill(colour);
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
            return bytes;
        };
        EasContactsItem version = annFromServer();
        if (!usersPicture)
            version.setPicture(QString::fromLatin1(png(Qt::green).toBase64()));
        QVERIFY(storeServerContacts(folder, {version}));
        const QString ann = localIdOf(QStringLiteral("c1"));
        QString shown;
        if (usersPicture) {
            // The path is kept because the last check wants the contact to show this very file and
            // not a copy of it.
            shown = userPicture(QStringLiteral("ann.png"), Qt::red);
            QContact contact = mAddressBook->contact(QContactId::fromString(ann));
            QContactAvatar avatar;
            avatar.setImageUrl(QUrl::fromLocalFile(shown));
            QVERIFY(contact.saveDetail(&avatar));
            QVERIFY(mAddressBook->saveContact(&contact));
            // Read before answerUpload, whose version comes back without a picture. It is put back
            // only for a server that keeps pictures, and so decides what the next version tells
            // the store.
            const QString picture = query(folder).changed.value(0).picture();
            QVERIFY(!picture.isEmpty());
            version = answerUpload(folder, ann);
            QCOMPARE(version.serverId(), QStringLiteral("c1"));
            if (serverKeepsPictures)
                version.setPicture(picture);
            // The server's next version of Ann tells what it kept of her.
            QList<EasContactsItem> none;
            QList<EasContactsItem> answer{version};
            QVERIFY(mFixture->applyServerChanges(folder.serverId(), none, answer));
            // One avatar in either case: the user's own, which a version without a picture must
            // not remove, or the one the server confirmed. Two would mean that the server's was
            // added beside the user's.
            QCOMPARE(mAddressBook->contact(QContactId::fromString(ann)).details<QContactAvatar>().size(), 1);
        }

        // Each row renames Ann, so the change has an effect that can be checked even when the
        // picture is not touched. The remove and replace rows alter the picture in the same
        // version.
        version.setFirstName(QStringLiteral("Anne"));
        if (webEdit == QLatin1String("remove"))
            version.setPicture(QString());
        else if (webEdit == QLatin1String("replace"))
            version.setPicture(QString::fromLatin1(png(Qt::yellow).toBase64()));
        QList<EasContactsItem> added;
        QList<EasContactsItem> changed{version};
        QVERIFY(mFixture->applyServerChanges(folder.serverId(), added, changed));

        const QContact held = mAddressBook->contact(QContactId::fromString(ann));
        QCOMPARE(held.detail<QContactName>().firstName(), QStringLiteral("Anne"));
        const QList<QContactAvatar> avatars = held.details<QContactAvatar>();
        QCOMPARE(avatars.size(), expected == QLatin1String("none") ? 0 : 1);
        if (expected == QLatin1String("none"))
            return;
        QFile file(avatars.first().imageUrl().toLocalFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // The user's picture is recognised by its path. For the server's and the web's the store
        // chose the file, so the bytes are compared with the picture in the last version sent.
        if (expected == QLatin1String("users"))
            QCOMPARE(file.fileName(), shown);
        else
            QCOMPARE(bytes, QByteArray::fromBase64(version.picture().toLatin1()));
    }

    void renumberedNamesakesFollowTheirOwnCopies_data()
    {
        QTest::addColumn<bool>("reversed");
        QTest::addColumn<bool>("twins");

        QTest::newRow("listed-in-order") << false << false;
        QTest::newRow("listed-in-reverse-order") << true << false;
        QTest::newRow("twins") << false << true;
    }

    // Two Ann Lees the server tells apart by a web page alone, both kept
    // over a listing from "0" for what only the phone holds of them; the
    // server numbers them anew. Each follows the copy of her own server
    // version, in whichever order they come, and keeps her own; twins no
    // version tells apart each follow one of the copies, any one, and none
    // doubles.
    void renumberedNamesakesFollowTheirOwnCopies()
    {
        QFETCH(bool, reversed);
        QFETCH(bool, twins);

        const EasFolderItem folder = mFixture->addFolder(QStringLiteral("f1"));
        EasContactsItem first = annFromServer();
        first.setWebPage(QStringLiteral("https://ann.example.test"));
        EasContactsItem second = annFromServer();
        second.setServerId(QStringLiteral("c2"));
        second.setWebPage(twins ? first.webPage() : QStringLiteral("https://lee.example.test"));
        QVERIFY(storeServerContacts(folder, {first, second}));
        const QString one = localIdOf(QStringLiteral("c1"));
        const QString two = localIdOf(QStringLiteral("c2"));
        // Builds the SIP address from the contact's own local id. A detail that ended up on the
        // other namesake is then seen by comparing it with its holder's id.
        const auto sipOf = [](const QString &localId) { return QStringLiteral("sip:%1@example.test").arg(localId); };
        for (const QString &localId : {one, two}) {
            QContact contact = mAddressBook->contact(QContactId::fromString(localId));
            QContactOnlineAccount sip;
            sip.setAccountUri(sipOf(localId));
            sip.setSubTypes({QContactOnlineAccount::SubTypeSip});
            QVERIFY(contact.saveDetail(&sip));
            QVERIFY(mAddressBook->saveContact(&contact));
        }
        // Both saves are confirmed, so the SIP accounts are the phone's own data and no pending
        // edits. What keeps the contacts through the drop is that data, not unsent work.
        store()->uploadedLocalChanges({}, {one, two}, {});

        QVERIFY(FolderSyncRequest::dropServerItems(mFixture->account(), folder, true));
        // Both old ids vanish, and first and last name, e-mail address and number are the same.
        // Apart from the twins, the web page is all that says which copy belongs to whom.
        first.setServerId(QStringLiteral("c8"));
        second.setServerId(QStringLiteral("c9"));
        QList<EasContactsItem> added = reversed ? QList<EasContactsItem>{second, first}
                                                : QList<EasContactsItem>{first, second};
        QList<EasContactsItem> changed;
        QSet<QString> listed;
        QVERIFY(mFixture->applyServerChanges(folder.serverId(), added, changed, {}, 0, EasItemsCommon::RetakenAdds,
                                             &listed));
        // States outright that the listing named the two new ids. c1 and c2 are not among them, so
        // a contact still tied to its old id would go in the drop that follows.
        listed = {QStringLiteral("c8"), QStringLiteral("c9")};
        QVERIFY(FolderSyncRequest::dropServerItems(mFixture->account(), folder, true, &listed));

        for (const QString &localId : {one, two}) {
            const QContact held = mAddressBook->contact(QContactId::fromString(localId));
            QCOMPARE(held.detail<QContactOnlineAccount>().accountUri(), sipOf(localId));
        }
        const Query next = query(folder);
        QVERIFY(next.ok);
        QVERIFY(next.changed.isEmpty());
        QCOMPARE(mAddressBook->contacts().size(), 2);
        QVERIFY(next.added.isEmpty());
        QVERIFY(next.deleted.isEmpty());
        // For twins either assignment is right. Both lists are sorted and compared as wholes, so
        // the two new ids must lead to the two old contacts, one to each.
        if (twins) {
            QStringList followers{localIdOf(QStringLiteral("c8")), localIdOf(QStringLiteral("c9"))};
            followers.sort();
            QStringList kept{one, two};
            kept.sort();
            QCOMPARE(followers, kept);
            return;
        }
        QCOMPARE(localIdOf(QStringLiteral("c8")), one);
        QCOMPARE(localIdOf(QStringLiteral("c9")), two);
        const auto pageOf = [this](const QString &localId) {
            return mAddressBook->contact(QContactId::fromString(localId)).detail<QContactUrl>().url();
        };
        // The web page is what told the copies apart, so each contact has to show the one of the
        // copy it followed.
        QCOMPARE(pageOf(one), first.webPage());
        QCOMPARE(pageOf(two), second.webPage());
    }

    void contactFromBeforeTheRecordGoesWithTheServer_data()
    {
        QTest::addColumn<QString>("road");
        QTest::newRow("server-delete") << "server-delete";
        QTest::newRow("folder-removed") << "folder-removed";
        QTest::newRow("listing-from-0-leaves-it-out") << "listing-from-0";
    }

    // A contact synchronised before records were kept (an upgraded phone),
    // never touched on the phone since: the server deletes it, removes its
    // address book, or lists the folder from "0" without it. Nothing of it
    // is the phone's own: it goes, and no copy goes up as a new contact.
    void contactFromBeforeTheRecordGoesWithTheServer()
    {
        QFETCH(QString, road);
        const EasFolderItem folder = mFixture->addFolder(QStringLiteral("f1"));
        const EasFolderItem other = mFixture->addFolder(QStringLiteral("f2"), QStringLiteral("Kollegat"),
                                                        EasFolderItem::UserCreatedContactsFolder);
        const EasContactsItem ann = annFromServer();
        QVERIFY(storeServerContacts(folder, {ann}));
        const QString localId = localIdOf(QStringLiteral("c1"));
        EasContactsItem mapping;
        mapping.setServerId(QStringLiteral("c1"));
        mapping.setCollectionId(folder.serverId());
        mapping.setLocalId(localId);
        QVERIFY(EasDatabase::instance()->addContactsItems(accountId(), {mapping}));
        // Checks the starting point: no confirmed slots on record, the mapping as before, and
        // nothing pending. With a record left over, this would only repeat what other tests show
        // of contacts that have one.
        QVERIFY(EasDatabase::instance()->confirmedContactSlots(accountId(), {localId}).value(localId).isEmpty());
        QCOMPARE(localIdOf(QStringLiteral("c1")), localId);
        QVERIFY(query(folder).changed.isEmpty());

        // The listing names another contact only.
        EasContactsItem version = ann;
        // With Bob as the version, the set of listed ids that runServerRoad builds does not name
        // c1, and the closing drop has to take Ann.
        if (road == QLatin1String("listing-from-0"))
            version = serverContact(QStringLiteral("c2"), QStringLiteral("Bob"));
        QVERIFY(runServerRoad(road, folder, version));

        QVERIFY2(mAddressBook->contact(QContactId::fromString(localId)).isEmpty(),
                 "the contact the server removed stays on the phone");
        QVERIFY(query(road == QLatin1String("folder-removed") ? other : folder).added.isEmpty());
    }

    void serverContactWithARepeatedCategoryHoldsNothingOfThePhonesOwn_data()
    {
        QTest::addColumn<QString>("road");
        QTest::newRow("server-delete") << "server-delete";
        QTest::newRow("folder-removed") << "folder-removed";
        QTest::newRow("server-change-thrice") << "server-change";
    }

    // A server's contact that names one category twice, never touched on
    // the phone, holds nothing of the phone's own: the server's roads take
    // it, and no copy goes up as new; its changes leave it the server's
    // categories, not one more each time.
    void serverContactWithARepeatedCategoryHoldsNothingOfThePhonesOwn()
    {
        QFETCH(QString, road);
        const EasFolderItem folder = mFixture->addFolder(QStringLiteral("f1"));
        const EasFolderItem other = mFixture->addFolder(QStringLiteral("f2"), QStringLiteral("Kollegat"),
                                                        EasFolderItem::UserCreatedContactsFolder);
        EasContactsItem ann = annFromServer();
        // The same category twice, as a server may send it. If the store compared the phone's tags
        // with a merged list, the second one would look like something the user had added.
        ann.addCategory(QStringLiteral("Work"));
        ann.addCategory(QStringLiteral("Work"));
        QVERIFY(storeServerContacts(folder, {ann}));
        const QString localId = localIdOf(QStringLiteral("c1"));
        QVERIFY(query(folder).changed.isEmpty());

        if (road == QLatin1String("server-change")) {
            // Three rounds make growth visible: two tags and one more with each change would give
            // five. At most two are accepted, so a store that merges the equal ones passes as
            // well.
            for (int round = 0; round < 3; ++round)
                QVERIFY(serverSendsAgain(folder, ann, false));
            const QContact held = mAddressBook->contact(QContactId::fromString(localId));
            QVERIFY2(held.details<QContactTag>().size() <= 2,
                     qPrintable(QStringLiteral("%1 tags").arg(held.details<QContactTag>().size())));
            return;
        }
        QVERIFY(runServerRoad(road, folder, ann));

        QVERIFY2(mAddressBook->contact(QContactId::fromString(localId)).isEmpty(),
                 "the contact the server removed stays on the phone");
        QVERIFY(query(road == QLatin1String("folder-removed") ? other : folder).added.isEmpty());
    }

    void deviceEditAsTheServerDropsTheContactStays_data()
    {
        QTest::addColumn<QString>("road");
        QTest::newRow("server-delete") << "server-delete";
        QTest::newRow("listing-from-0") << "listing-from-0";
        QTest::newRow("folder-removed") << "folder-removed";
    }

    // The address book renames the server's contact after the store read
    // the folder and before its write drops the contact (a server Delete, a
    // listing from "0", the address book removed on the server): the user's
    // edit is not lost with the server's copy, and goes up.
    void deviceEditAsTheServerDropsTheContactStays()
    {
        QFETCH(QString, road);
        const EasFolderItem folder = mFixture->addFolder(QStringLiteral("f1"));
        // Gives the folder-removed road an address book of the account that stays, into which the
        // edited contact can be moved.
        mFixture->addFolder(QStringLiteral("f2"), QStringLiteral("Kollegat"),
                            EasFolderItem::UserCreatedContactsFolder);
        QVERIFY(storeServerContacts(folder, {annFromServer()}));
        const QString ann = localIdOf(QStringLiteral("c1"));
        QVERIFY(query(folder).changed.isEmpty());
        bool edited = false;
        QtContactsSqliteExtensions::ContactManagerEngine::setStoreStartHook([&]() {
            QtContactsSqliteExtensions::ContactManagerEngine::setStoreStartHook(nullptr);
            // The rename falls after the store has found the contact unchanged and before it
            // deletes it. The write itself therefore has to notice the edit.
            rename(ann, QStringLiteral("Annie"));
            edited = true;
        });
        const auto noHook = qScopeGuard([] { QtContactsSqliteExtensions::ContactManagerEngine::setStoreStartHook(nullptr); });

        if (road == QLatin1String("listing-from-0")) {
            // A whole listing left it out.
            QStringList kept;
            // An empty set, in contrast to no set at all, is a finished listing that named no
            // contact. Without the rename c1 would have to go here.
            const QSet<QString> listed;
            QVERIFY(store()->dropServerContacts(folder.serverId(), &kept, &listed));
        } else {
            QVERIFY(runServerRoad(road, folder, annFromServer()));
        }
        QVERIFY(edited);
        const QContact held = mAddressBook->contact(QContactId::fromString(ann));
        QVERIFY2(!held.isEmpty(), "the contact the user edited is gone");
        QCOMPARE(held.detail<QContactName>().firstName(), QStringLiteral("Annie"));
    }

    void editSavedAtEachWriteOfAListingStaysOneContact_data()
    {
        QTest::addColumn<QString>("road");
        QTest::addColumn<int>("write"); // the road's write the rename is saved at

        // Four roads by three writes make twelve rows. The roads are the ones that list the folder
        // again, each made of more than one step, so an edit can fall between them.
        for (const char *road : {"listing-from-0", "folder-list-restarted", "lost-reply-retake", "renumbered"}) {
            for (int write = 1; write <= 3; ++write)
                QTest::addRow("%s/write-%d", road, write) << QString::fromLatin1(road) << write;
        }
    }

    // The address book renames the server's contact just before one of the
    // writes of a listing again: the same contact stays, once, mapped, and
    // the rename goes up under the server id the listing gave it.
    void editSavedAtEachWriteOfAListingStaysOneContact()
    {
        QFETCH(QString, road);
        QFETCH(int, write);
        const EasFolderItem folder = mFixture->addFolder(QStringLiteral("f1"));
        QVERIFY(storeServerContacts(folder, {annFromServer()}));
        const QString ann = localIdOf(QStringLiteral("c1"));
        QVERIFY(query(folder).changed.isEmpty());
        int writes = 0;
        QtContactsSqliteExtensions::ContactManagerEngine::setStoreStartHook([&]() {
            // Counts the writes of the road and renames at just one of them. The hook is not
            // cleared in between, because later writes have to be counted as well.
            if (++writes == write)
                rename(ann, QStringLiteral("Annie"));
        });
        const auto noHook = qScopeGuard([] { QtContactsSqliteExtensions::ContactManagerEngine::setStoreStartHook(nullptr); });

        QVERIFY(runServerRoad(road, folder, annFromServer()));
        // Cleared before the checks, so that nothing they cause is counted as a write of the road
        // or triggers a late rename.
        QtContactsSqliteExtensions::ContactManagerEngine::setStoreStartHook(nullptr);

        QCOMPARE(mAddressBook->contacts().size(), 1);
        const QString serverId = road == QLatin1String("renumbered") ? QStringLiteral("c9") : QStringLiteral("c1");
        QCOMPARE(localIdOf(serverId), ann);
        // A road with two writes never reaches the rename at write 3. What was checked above, one
        // contact with the same local id, still has to hold for it.
        if (writes < write) {
            // The road wrote less often: nothing of the user's to keep.
            QVERIFY(query(folder).changed.isEmpty());
            return;
        }
        QCOMPARE(mAddressBook->contact(QContactId::fromString(ann)).detail<QContactName>().firstName(),
                 QStringLiteral("Annie"));
        const Query next = query(folder);
        QVERIFY(next.ok);
        QVERIFY(next.added.isEmpty() && next.deleted.isEmpty());
        QCOMPARE(serverIds(next.changed), QStringList{serverId});
        QCOMPARE(next.changed.first().firstName(), QStringLiteral("Annie"));
    }

    void editSavedAtEachWriteOfTheFolderRemovalStays_data()
    {
        QTest::addColumn<bool>("anotherStays"); // an address book of the account stays

        QTest::newRow("another-address-book-stays") << true;
        QTest::newRow("only-address-book") << false;
    }

    // The address book renames another of the removed folder's contacts just
    // before each write of the removal, for as long as any is left untouched:
    // every rename stays, and goes up where an address book of the account
    // stays; only the contacts never touched go with the folder.
    void editSavedAtEachWriteOfTheFolderRemovalStays()
    {
        QFETCH(bool, anotherStays);
        const EasFolderItem folder = mFixture->addFolder(QStringLiteral("f1"));
        const EasFolderItem other = anotherStays ? mFixture->addFolder(QStringLiteral("f2"), QStringLiteral("Kollegat"),
                                                                       EasFolderItem::UserCreatedContactsFolder)
                                                 : EasFolderItem();
        // Six contacts give the hook a fresh one to rename at each of up to six writes. The check
        // below demands more than three renames where another address book stays.
        QList<EasContactsItem> contacts;
        for (int i = 1; i <= 6; ++i)
            contacts.append(serverContact(QStringLiteral("c%1").arg(i), QStringLiteral("Name%1").arg(i)));
        QVERIFY(storeServerContacts(folder, contacts));
        QStringList untouched;
        for (int i = 1; i <= 6; ++i)
            untouched.append(localIdOf(QStringLiteral("c%1").arg(i)));
        QStringList renamed;
        // Each call takes the first untouched contact still in the address book, renames it, moves
        // it from one list to the other and returns, so that every write meets one new edit.
        // Contacts the removal has already taken are passed over and stay in the list of untouched
        // ones.
        QtContactsSqliteExtensions::ContactManagerEngine::setStoreStartHook([&]() {
            for (int i = 0; i < untouched.size(); ++i) {
                if (mAddressBook->contact(QContactId::fromString(untouched.at(i))).isEmpty())
                    continue;
                renamed.append(untouched.takeAt(i));
                rename(renamed.last(), QStringLiteral("Edited"));
                return;
            }
        });
        const auto noHook = qScopeGuard([] { QtContactsSqliteExtensions::ContactManagerEngine::setStoreStartHook(nullptr); });

        QList<EasFolderItem> none;
        QList<EasFolderItem> unchanged;
        QVERIFY(store()->updateFolders(none, unchanged, {folder.serverId()}));
        QtContactsSqliteExtensions::ContactManagerEngine::setStoreStartHook(nullptr);
        // Past three rounds where each write finds a new edit.
        QVERIFY2(renamed.size() > (anotherStays ? 3 : 1), "the removal wrote too seldom to show anything");

        // What is left in this list was never edited. These contacts have to go, so a store that
        // kept everything once it met an edit would fail here.
        for (const QString &localId : qAsConst(untouched))
            QVERIFY2(mAddressBook->contact(QContactId::fromString(localId)).isEmpty(), "an untouched contact stays");
        for (const QString &localId : qAsConst(renamed)) {
            const QContact held = mAddressBook->contact(QContactId::fromString(localId));
            QVERIFY2(!held.isEmpty(), "a contact renamed during the removal is gone");
            QCOMPARE(held.detail<QContactName>().firstName(), QStringLiteral("Edited"));
        }
        // Without another address book in the account there is no folder to ask for uploads; that
        // the renamed contacts stay is all that can be checked.
        if (!anotherStays)
            return;
        const Query next = query(other);
        QVERIFY(next.ok);
        QStringList up = localIds(next.added);
        // Both lists are sorted because the order of the renames and the order of the query have
        // nothing to do with each other. Equal lists also show that each contact goes up once.
        std::sort(up.begin(), up.end());
        std::sort(renamed.begin(), renamed.end());
        QCOMPARE(up, renamed);
    }

    void dropThatCannotWriteFailsAndKeepsEveryMapping_data()
    {
        QTest::addColumn<QString>("road");
        QTest::newRow("whole-listing-left-it-out") << "whole-listing";
        QTest::newRow("folder-removed") << "folder-removed";
    }

    // Another process holds the contacts file's write lock past the busy
    // time-out as the road writes: the road fails and says so, the contact
    // and every mapping stay; once the file is free the road goes through.
    void dropThatCannotWriteFailsAndKeepsEveryMapping()
    {
        QFETCH(QString, road);
        const EasFolderItem folder = mFixture->addFolder(QStringLiteral("f1"));
        mFixture->addFolder(QStringLiteral("f2"), QStringLiteral("Kollegat"), EasFolderItem::UserCreatedContactsFolder);
        QVERIFY(storeServerContacts(folder, {annFromServer(), serverContact(QStringLiteral("c2"), QStringLiteral("Bob"))}));
        const QString ann = localIdOf(QStringLiteral("c1"));
        const QString bob = localIdOf(QStringLiteral("c2"));
        // The file has to be found, since the lock is taken on it by name; with an empty result
        // there would be nothing to hold.
        const QString file = SqliteWriteLock::fileOf(QStringLiteral("contactsengine-"));
        QVERIFY(!file.isEmpty());
        std::unique_ptr<SqliteWriteLock> lock;
        // Taken at the first write and not before the road starts, so the store can read and
        // decide first and fails only on writing. The test for an existing lock keeps the first
        // one through any further write of the same road.
        QtContactsSqliteExtensions::ContactManagerEngine::setStoreStartHook([&]() {
            if (!lock)
                lock = std::make_unique<SqliteWriteLock>(file);
        });
        const auto noHook = qScopeGuard([] { QtContactsSqliteExtensions::ContactManagerEngine::setStoreStartHook(nullptr); });
        // The finished listing named only c2, so Ann's c1 is the one to be dropped. The
        // folder-removed road does not use the set.
        const QSet<QString> listed{QStringLiteral("c2")};
        // Both runs of the road go through this one lambda, so the second differs from the first
        // only in the lock.
        const auto runRoad = [&]() {
            if (road == QLatin1String("folder-removed")) {
                QList<EasFolderItem> none;
                QList<EasFolderItem> unchanged;
                return store()->updateFolders(none, unchanged, {folder.serverId()});
            }
            return FolderSyncRequest::dropServerItems(mFixture->account(), folder, true, &listed);
        };

        {
            LogCapture log;
            QVERIFY(!runRoad());
            // Shows that the hook was reached and the lock was in place when the road failed, so
            // the failure is the one the test is about.
            QVERIFY(lock && lock->isHeld());
            QVERIFY(!log.containing(QStringLiteral("Unable to")).isEmpty()
                    || !log.containing(QStringLiteral("Failed")).isEmpty());
        }
        // Releasing the lock is not enough: the hook would take a new one at the next write, so it
        // has to be cleared too before the road runs again.
        lock.reset();
        QtContactsSqliteExtensions::ContactManagerEngine::setStoreStartHook(nullptr);
        // A failed road must leave contacts and mappings in step. Had c1 lost its mapping while
        // the contact stayed, Ann would look like a new contact of the phone's and go up a second
        // time.
        QCOMPARE(localIdOf(QStringLiteral("c1")), ann);
        QCOMPARE(localIdOf(QStringLiteral("c2")), bob);
        QVERIFY(!mAddressBook->contact(QContactId::fromString(ann)).isEmpty());

        // The same road with nothing prepared anew. That it goes through shows that the failed run
        // left no half-finished state in its way.
        QVERIFY(runRoad());
        // Only Ann is checked, because Bob's fate differs: the listing named him, while the
        // removal of the folder takes him too.
        QVERIFY(mAddressBook->contact(QContactId::fromString(ann)).isEmpty());
        QVERIFY(localIdOf(QStringLiteral("c1")).isEmpty());
    }
};

// Runs the tests with a QCoreApplication, so no display is needed; QImage works without one. The
// class with its Q_OBJECT macro stands in a source file, which is why the generated moc file is
// included after it.
QTEST_GUILESS_MAIN(tst_ContactStorage)
#include "tst_contactstorage.moc"
