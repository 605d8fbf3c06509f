/*
 * Drives the contacts engine from two sides at once: through the public QContactManager, as an
 * application would, and through the engine extension looked up from that same manager, as a
 * synchronising service would. The usual path is to store a server batch, make local edits through
 * the manager, and then ask the engine how the collection's contacts sort into added, modified,
 * deleted and unmodified. Manager and engine are opened anew for each test, while what the tests
 * store outlives a manager and has to be removed at the end. One test starts a separate program,
 * so that a change comes from outside the process.
 */
#include "contactmanagerengine.h"
#include "qcontactstatusflags.h"

#include <QContactAddress>
#include <QContactBirthday>
#include <QContactFetchRequest>
#include <QContactManager>
#include <QContactName>
#include <QContactPhoneNumber>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

QTCONTACTS_USE_NAMESPACE
using QtContactsSqliteExtensions::ContactManagerEngine;

namespace {

// The separate editing program spells out the same manager name; change both together, or its
// contact goes to a different manager than the one watched here.
const QString EngineName = QStringLiteral("dar.idurozizud.areduvir.ididuv");

// The contact is not saved yet and so has a null id. The batch tests leave the collection out as
// well, because the engine files the contact under the collection that the batch is stored for.
QContact named(const QString &firstName, const QContactCollectionId &collection = QContactCollectionId())
{
    QContact contact;
    contact.setCollectionId(collection);
    QContactName name;
    name.setFirstName(firstName);
    contact.saveDetail(&name);
    return contact;
}

// Works on a copy, so the caller's contact stays unflagged. The flag tells storeChanges what to do
// with the contact in a batch: add it, change it or delete it.
QContact flagged(QContact contact, QContactStatusFlags::Flag flag)
{
    QContactStatusFlags flags = contact.detail<QContactStatusFlags>();
    flags.setFlagsValue(flag);
    contact.saveDetail(&flags, QContact::IgnoreAccessConstraints);
    return contact;
}

// Gives one entry per contact in the order received; a contact without a name yields an empty
// string, so an unexpected contact still shows up in a comparison.
QStringList firstNames(const QList<QContact> &contacts)
{
    QStringList names;
    for (const QContact &contact : contacts)
        names.append(contact.detail<QContactName>().firstName());
    return names;
}

// QContactManager::disconnectNotify asks isSignalConnected, which deadlocks in
// a receiver's destructor whenever the two objects share one of Qt's pooled
// signal-slot mutexes: such a spy disconnects itself before it goes.
class ManagerSpy : public QSignalSpy
{
public:
    template <typename Signal>
    ManagerSpy(QContactManager *manager, Signal signal)
        : QSignalSpy(manager, signal)
        , mManager(manager)
    {
    }
    // The null signal and null slot are wildcards, so every connection from the manager to this
    // spy goes. This body runs before the base class destructors, which then find no connection to
    // the manager left to undo.
    ~ManagerSpy() override { QObject::disconnect(mManager, nullptr, this, nullptr); }

private:
    // Not owned, and used by the destructor, so the manager must outlive the spy. The spies are
    // locals of a test function and are gone before cleanup() resets the manager.
    QContactManager *mManager;
};

// One collection's contacts, sorted by what happened to them locally since the last batch or the
// last clearing of flags. Contacts stored by a batch and not touched since are found in
// unmodified.
struct Changes {
    QList<QContact> added, modified, deleted, unmodified;
};

} // namespace

// The contacts engine as the sync services and address-book applications use
// it: persistence, change flags, server batches and change notices.
class tst_ContactsEngine : public QObject
{
    Q_OBJECT

private:
    // saveCollection writes the new id into the local object, which is why the returned copy can
    // be used to address the collection. A failure is only logged, since QVERIFY contains a bare
    // return and does not compile in a function that returns a value.
    QContactCollection newCollection(const QString &name)
    {
        QContactCollection collection;
        collection.setMetaData(QContactCollection::KeyName, name);
        // contactsAndCollectionsPersist reads back these two values, so they have to be changed in
        // both places.
        collection.setExtendedMetaData(QStringLiteral("AccountId"), 7);
        collection.setExtendedMetaData(QStringLiteral("ApplicationName"), QStringLiteral("tessaril-eas"));
        if (!mManager->saveCollection(&collection))
            qWarning() << "cannot save collection" << mManager->error();
        return collection;
    }

    Changes changes(const QContactCollectionId &collection)
    {
        Changes result;
        QContactManager::Error error = QContactManager::NoError;
        if (!mEngine->fetchCollectionChanges(collection, &result.added, &result.modified, &result.deleted,
                                             &result.unmodified, &error)) {
            qWarning() << "cannot fetch changes" << error;
        }
        return result;
    }

    // Stores one batch for a collection that already exists. The list is both input and output:
    // after success the added contacts in it carry their new ids, which the tests use to find them
    // again.
    bool store(const QContactCollection &collection, QList<QContact> *contacts, bool clearFlags = false,
               ContactManagerEngine::ConflictResolutionPolicy policy = ContactManagerEngine::PreserveRemoteChanges,
               QContactManager::Error *error = nullptr)
    {
        // The map needs a pointer to a collection that is not const, so a copy is handed over and
        // the caller's object stays as it was. The map holds only addresses, which are good for
        // the length of this call.
        QContactCollection target = collection;
        QHash<QContactCollection *, QList<QContact> *> modified{{&target, contacts}};
        QContactManager::Error ignored;
        // No collections are added or deleted here. The engine gets a valid error pointer even
        // when the caller has no interest in the error.
        return mEngine->storeChanges(nullptr, &modified, {}, policy, clearFlags, error ? error : &ignored);
    }

    QScopedPointer<QContactManager> mManager;
    // Obtained from mManager and usable only as long as that manager exists; init() looks it up
    // again for each test.
    ContactManagerEngine *mEngine = nullptr;

private Q_SLOTS:
    // Qt Test calls this before each test function, and before each data row of one.
    void init()
    {
        mManager.reset(new QContactManager(EngineName));
        // QContactManager does not fail when a backend cannot be loaded but falls back to an
        // invalid one under another name, so comparing the name shows whether the plug-in was
        // really found.
        QCOMPARE(mManager->managerName(), EngineName);
        mEngine = QtContactsSqliteExtensions::contactManagerEngine(*mManager);
        QVERIFY(mEngine);
    }

    // Runs after a failed test too. Collections are kept in storage beyond the manager's life, so
    // without this step the next test would meet them.
    void cleanup()
    {
        for (const QContactCollection &collection : mManager->collections()) {
            // The default collection stays; the others go together with the contacts in them.
            if (collection.id() != mManager->defaultCollectionId())
                mManager->removeCollection(collection.id());
        }
        mManager.reset();
    }

    void extensionBelongsToItsOwnManager()
    {
        QContactManager other(EngineName);
        ContactManagerEngine *otherEngine = QtContactsSqliteExtensions::contactManagerEngine(other);
        QVERIFY(otherEngine);
        QVERIFY(otherEngine != mEngine);
        // Asking twice for the same manager gives the same engine, while a second manager of the
        // same name has one of its own.
        QCOMPARE(QtContactsSqliteExtensions::contactManagerEngine(*mManager), mEngine);

        // Qt's in-memory backend is a different engine class, for which the lookup has to give
        // null and not a wrongly cast pointer.
        QContactManager memory(QStringLiteral("memory"));
        QVERIFY(!QtContactsSqliteExtensions::contactManagerEngine(memory));
    }

    void contactsAndCollectionsPersist()
    {
        const QContactCollection collection = newCollection(QStringLiteral("Work"));
        QContact contact = named(QStringLiteral("Ada"), collection.id());
        QContactPhoneNumber phone;
        phone.setNumber(QStringLiteral("+44 1"));
        phone.setContexts(QList<int>{QContactDetail::ContextWork});
        phone.setSubTypes(QList<int>{QContactPhoneNumber::SubTypeMobile});
        contact.saveDetail(&phone);
        QContactAddress address;
        address.setLocality(QStringLiteral("London"));
        address.setContexts(QList<int>{QContactDetail::ContextHome});
        contact.saveDetail(&address);
        QContactBirthday birthday;
        birthday.setDate(QDate(1815, 12, 10));
        contact.saveDetail(&birthday);
        // Saving writes the id into the contact, and the second manager looks it up by that id.
        QVERIFY(mManager->saveContact(&contact));

        // A manager opened afterwards reads the file afresh.
        QContactManager reader(EngineName);
        const QContact stored = reader.contact(contact.id());
        QCOMPARE(stored.collectionId(), collection.id());
        QCOMPARE(stored.detail<QContactName>().firstName(), QStringLiteral("Ada"));
        QCOMPARE(stored.detail<QContactPhoneNumber>().number(), QStringLiteral("+44 1"));
        QCOMPARE(stored.detail<QContactPhoneNumber>().contexts(), QList<int>{QContactDetail::ContextWork});
        QCOMPARE(stored.detail<QContactPhoneNumber>().subTypes(), QList<int>{QContactPhoneNumber::SubTypeMobile});
        QCOMPARE(stored.detail<QContactAddress>().locality(), QStringLiteral("London"));
        QCOMPARE(stored.detail<QContactBirthday>().date(), QDate(1815, 12, 10));

        const QContactCollection readCollection = reader.collection(collection.id());
        QCOMPARE(readCollection.metaData(QContactCollection::KeyName).toString(), QStringLiteral("Work"));
        QCOMPARE(readCollection.extendedMetaData(QStringLiteral("AccountId")).toInt(), 7);
        QCOMPARE(readCollection.extendedMetaData(QStringLiteral("ApplicationName")).toString(),
                 QStringLiteral("tessaril-eas"));
    }

    void detailKeepsItsIdentityAcrossSaves()
    {
        QContact contact = named(QStringLiteral("Ada"));
        QContactPhoneNumber phone;
        phone.setNumber(QStringLiteral("1"));
        contact.saveDetail(&phone);
        QVERIFY(mManager->saveContact(&contact));
        // The provenance is given to a detail when it is saved, so it can be read from the contact
        // straight after the save.
        const QString identity = contact.detail<QContactPhoneNumber>().provenance();
        QVERIFY(!identity.isEmpty());

        QContact edited = mManager->contact(contact.id());
        phone = edited.detail<QContactPhoneNumber>();
        phone.setNumber(QStringLiteral("2"));
        // This detail was taken from the contact, so saving it replaces the number "1" with "2" in
        // place. The one built from scratch below is appended as a second number and must get a
        // provenance of its own.
        edited.saveDetail(&phone);
        QContactPhoneNumber second;
        second.setNumber(QStringLiteral("3"));
        edited.saveDetail(&second);
        QVERIFY(mManager->saveContact(&edited));

        const QList<QContactPhoneNumber> phones = mManager->contact(contact.id()).details<QContactPhoneNumber>();
        QCOMPARE(phones.size(), 2);
        QCOMPARE(phones.at(0).provenance(), identity);
        QCOMPARE(phones.at(0).number(), QStringLiteral("2"));
        QVERIFY(phones.at(1).provenance() != identity);
    }

    void asynchronousFetchIsServed()
    {
        QContact contact = named(QStringLiteral("Ada"));
        QVERIFY(mManager->saveContact(&contact));
        QContactFetchRequest fetch;
        fetch.setManager(mManager.data());
        QVERIFY(fetch.start());
        QVERIFY(fetch.waitForFinished(5000));
        QCOMPARE(fetch.error(), QContactManager::NoError);
        // The request has no filter, so it may return other contacts as well; hence the test for
        // containment and not for equality.
        QVERIFY(firstNames(fetch.contacts()).contains(QStringLiteral("Ada")));
    }

    void localEditsAreListedUntilCleared()
    {
        const QContactCollection collection = newCollection(QStringLiteral("Work"));
        QContact kept = named(QStringLiteral("Kept"), collection.id());
        QContact edited = named(QStringLiteral("Edited"), collection.id());
        QContact removed = named(QStringLiteral("Removed"), collection.id());
        // The list holds flagged copies, so the ids given by the store end up in the list and not
        // in the three variables above.
        QList<QContact> server{flagged(kept, QContactStatusFlags::IsAdded),
                               flagged(edited, QContactStatusFlags::IsAdded),
                               flagged(removed, QContactStatusFlags::IsAdded)};
        QVERIFY(store(collection, &server));
        // Read back by id because this one is edited and saved as a whole; for the removal below
        // the id from the list is enough.
        edited = mManager->contact(server.at(1).id());
        removed = server.at(2);

        // Created after the batch, so it counts just the local edits: one contact added, one
        // changed and one removed make three notices.
        QSignalSpy edits(mEngine, &ContactManagerEngine::collectionContactsChanged);
        QContact added = named(QStringLiteral("Added"), collection.id());
        QVERIFY(mManager->saveContact(&added));
        QContactName name = edited.detail<QContactName>();
        name.setLastName(QStringLiteral("Smith"));
        edited.saveDetail(&name);
        QVERIFY(mManager->saveContact(&edited));
        QVERIFY(mManager->removeContact(removed.id()));
        QCOMPARE(edits.size(), 3);
        QCOMPARE(edits.at(0).at(0).value<QList<QContactCollectionId>>(), QList<QContactCollectionId>{collection.id()});

        Changes found = changes(collection.id());
        QCOMPARE(firstNames(found.added), QStringList{QStringLiteral("Added")});
        QCOMPARE(firstNames(found.modified), QStringList{QStringLiteral("Edited")});
        QCOMPARE(firstNames(found.deleted), QStringList{QStringLiteral("Removed")});
        QCOMPARE(firstNames(found.unmodified), QStringList{QStringLiteral("Kept")});
        QCOMPARE(found.added.first().detail<QContactStatusFlags>().flagsValue(), quint64(QContactStatusFlags::IsAdded));
        // A tombstone is no contact for the applications.
        QVERIFY(!mManager->contactIds().contains(removed.id()));

        QContactManager::Error error;
        // Clearing the flags acknowledges the changes. The removed contact then vanishes for good,
        // so of the four contacts Kept, Edited and Added remain, all unmodified.
        QVERIFY(mEngine->clearChangeFlags({added.id(), edited.id(), removed.id()}, &error));
        found = changes(collection.id());
        QVERIFY(found.added.isEmpty() && found.modified.isEmpty() && found.deleted.isEmpty());
        QCOMPARE(found.unmodified.size(), 3);
    }

    void batchStoreSetsNoChangeFlags()
    {
        const QContactCollection collection = newCollection(QStringLiteral("Work"));
        QSignalSpy edits(mEngine, &ContactManagerEngine::collectionContactsChanged);
        ManagerSpy added(mManager.data(), &QContactManager::contactsAdded);
        QList<QContact> batch{flagged(named(QStringLiteral("One")), QContactStatusFlags::IsAdded),
                              flagged(named(QStringLiteral("Two")), QContactStatusFlags::IsAdded)};
        QVERIFY(store(collection, &batch));
        QVERIFY(!batch.at(0).id().isNull());
        QVERIFY(!batch.at(1).id().isNull());
        QCOMPARE(mManager->contact(batch.at(1).id()).collectionId(), collection.id());

        QContact changed = flagged(named(QStringLiteral("Uno")), QContactStatusFlags::IsModified);
        // With the id of a stored contact the batch changes that contact, so "One" becomes "Uno".
        changed.setId(batch.at(0).id());
        // A server deletion travels in the same list as the changes, marked only by its flag.
        QList<QContact> second{changed, flagged(batch.at(1), QContactStatusFlags::IsDeleted)};
        QVERIFY(store(collection, &second));

        const Changes found = changes(collection.id());
        QCOMPARE(firstNames(found.unmodified), QStringList{QStringLiteral("Uno")});
        // Unlike a local removal, a deletion that came in a batch is not listed as deleted, so it
        // would not be reported back to the server.
        QVERIFY(found.added.isEmpty() && found.modified.isEmpty() && found.deleted.isEmpty());
        QCOMPARE(edits.size(), 0);
        // The two contacts of the first batch are announced by a single signal, and the second
        // batch adds none.
        QCOMPARE(added.size(), 1);
    }

    void conflictPolicyDecidesOverLocalEdits_data()
    {
        // Passed as int, which QVariant knows without a metatype declaration, and cast back to the
        // policy where it is used.
        QTest::addColumn<int>("policy");
        QTest::addColumn<QString>("expected");
        QTest::newRow("server-wins") << int(ContactManagerEngine::PreserveRemoteChanges) << QStringLiteral("Server");
        QTest::newRow("phone-wins") << int(ContactManagerEngine::PreserveLocalChanges) << QStringLiteral("Phone");
    }

    void conflictPolicyDecidesOverLocalEdits()
    {
        QFETCH(int, policy);
        QFETCH(QString, expected);
        const QContactCollection collection = newCollection(QStringLiteral("Work"));
        QList<QContact> batch{flagged(named(QStringLiteral("Old")), QContactStatusFlags::IsAdded)};
        QVERIFY(store(collection, &batch));
        // The contact is now "Old" in the store. Saving it as "Phone" marks it as changed locally,
        // and the server's "Server" for the same id then collides with that edit; the policy
        // decides which of the two names remains.
        QContact local = mManager->contact(batch.first().id());
        QContactName name = local.detail<QContactName>();
        name.setFirstName(QStringLiteral("Phone"));
        local.saveDetail(&name);
        QVERIFY(mManager->saveContact(&local));

        QContact server = flagged(named(QStringLiteral("Server")), QContactStatusFlags::IsModified);
        server.setId(local.id());
        QList<QContact> change{server};
        QVERIFY(store(collection, &change, false, ContactManagerEngine::ConflictResolutionPolicy(policy)));
        QCOMPARE(mManager->contact(local.id()).detail<QContactName>().firstName(), expected);
    }

    void failedBatchStoresNothing()
    {
        const QContactCollection collection = newCollection(QStringLiteral("Work"));
        QContactCollection gone = newCollection(QStringLiteral("Gone"));
        // The object keeps its id after the removal, so the batch below refers to a collection
        // that no longer exists.
        QVERIFY(mManager->removeCollection(gone.id()));

        QList<QContact> good{flagged(named(QStringLiteral("Good")), QContactStatusFlags::IsAdded)};
        QList<QContact> lost{flagged(named(QStringLiteral("Lost")), QContactStatusFlags::IsAdded)};
        QContactCollection target = collection;
        // QHash has no fixed order, so the valid collection may be handled before or after the
        // missing one. The test holds in both cases only if the engine takes back what it has
        // already written.
        QHash<QContactCollection *, QList<QContact> *> modified{{&target, &good}, {&gone, &lost}};
        QContactManager::Error error = QContactManager::NoError;
        QVERIFY(!mEngine->storeChanges(nullptr, &modified, {}, ContactManagerEngine::PreserveRemoteChanges, false,
                                       &error));
        QVERIFY(error != QContactManager::NoError);
        // Contacts stored by a batch carry no change flags, so "Good" would appear among the
        // unmodified ones had it been kept.
        QVERIFY(changes(collection.id()).unmodified.isEmpty());
    }

    void deletedCollectionTakesItsContacts()
    {
        const QContactCollection collection = newCollection(QStringLiteral("Work"));
        QContact contact = named(QStringLiteral("Ada"), collection.id());
        QVERIFY(mManager->saveContact(&contact));
        QContactManager::Error error;
        QVERIFY(mEngine->storeChanges(nullptr, nullptr, {collection.id()}, ContactManagerEngine::PreserveRemoteChanges,
                                      true, &error));
        // Looking up something that does not exist gives an empty object, recognised by its null
        // id.
        QVERIFY(mManager->collection(collection.id()).id().isNull());
        QVERIFY(mManager->contact(contact.id()).id().isNull());
        // Deleting the same collection again is an error and not a silent success.
        QVERIFY(!mEngine->storeChanges(nullptr, nullptr, {collection.id()},
                                       ContactManagerEngine::PreserveRemoteChanges, true, &error));
        QCOMPARE(error, QContactManager::DoesNotExistError);
    }

    void addedCollectionsGetTheirIds()
    {
        QContactCollection collection;
        collection.setExtendedMetaData(QStringLiteral("AccountId"), 9);
        QList<QContact> contacts{flagged(named(QStringLiteral("Ada")), QContactStatusFlags::IsAdded)};
        // The collection is passed by address and has no id yet; the engine writes the new id into
        // this very object and files the contact under it.
        QHash<QContactCollection *, QList<QContact> *> added{{&collection, &contacts}};
        QContactManager::Error error;
        QVERIFY(mEngine->storeChanges(&added, nullptr, {}, ContactManagerEngine::PreserveRemoteChanges, true, &error));
        QVERIFY(!collection.id().isNull());
        QCOMPARE(mManager->contact(contacts.first().id()).collectionId(), collection.id());
    }

    void anotherProcessesEditsAreAnnounced()
    {
        const QContactCollection collection = newCollection(QStringLiteral("Work"));
        QSignalSpy edits(mEngine, &ContactManagerEngine::collectionContactsChanged);
        ManagerSpy added(mManager.data(), &QContactManager::contactsAdded);
        // Waits for the program to end. It returns 0 once the contact is saved, 1 when saving
        // failed and 2 for a wrong number of arguments.
        QCOMPARE(QProcess::execute(QStringLiteral(CONTACTS_EDIT), {collection.id().toString(), QStringLiteral("Bob")}),
                 0);
        // Notices of this process's own earlier writes may come first.
        auto announced = [&] {
            // Looks through all notices gathered so far, since the wanted one need not be the
            // first. The spy is captured by reference, so each retry also sees later arrivals;
            // qAsConst keeps the loop from detaching the list.
            for (const QList<QVariant> &edit : qAsConst(edits)) {
                if (edit.first().value<QList<QContactCollectionId>>() == QList<QContactCollectionId>{collection.id()})
                    return true;
            }
            return false;
        };
        // The program has already ended here, but its notice is delivered through the event loop,
        // which runs between the retries.
        QTRY_VERIFY_WITH_TIMEOUT(announced(), 10000);
        QVERIFY(!added.isEmpty());
        // An edit made by another process counts as a local change, so it is listed for the next
        // upload just like one made here.
        QCOMPARE(firstNames(changes(collection.id()).added), QStringList{QStringLiteral("Bob")});
    }
};

// The tests need an event loop for the notices but no display.
QTEST_GUILESS_MAIN(tst_ContactsEngine)
#include "tst_contactsengine.moc"
