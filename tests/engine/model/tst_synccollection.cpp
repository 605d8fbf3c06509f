/*
 * Checks how SyncCollection behaves as a value: what a copy shares with its source, what it holds
 * for itself, and when the objects behind it are deleted. The lifetime tests watch options,
 * preferences and commands through QPointers, which turn null when the object dies. Replaced
 * options go through Qt's deferred delete and need their posted events flushed, while clear() and
 * clearCommands() delete at once. The remaining tests pass items through the append methods and
 * check the ids put on the stored copies, and how a later Delete cancels earlier entries with the
 * same server id.
 */
#include "eastags.h"
#include "synccollection.h"
#include "synccommanddelete.h"

#include <QtTest>

#include <memory>

namespace {

// Sets every field that the copy test compares, so that test looks at chosen values and not at
// untouched defaults. The object comes back without a parent, and the caller has to hand it to a
// collection, which becomes its parent. A QPointer passed in is pointed at the plain text
// preference, so a test can see that object die without keeping it alive.
AirSyncOptions *mailOptions(QPointer<AirSyncBasePreference> *preference = nullptr)
{
    auto *options = new AirSyncOptions;
    options->setFilter(AirSyncOptions::OneWeekFilter);
    options->setConflicts(ClientObjectWinsConflict);
    options->setMaxItems(20);
    options->setClass(QStringLiteral("Email"));
    options->setMimeSupport(AirSyncOptions::SendMimeForSMimeOnly);
    options->setMimeTruncation(AirSyncOptions::TruncateAllMime);
    options->setRightsManagmentSupport(true);
    auto *plain = new AirSyncBasePreference(EasTag::token(EasTag::AirSyncBaseBodyPreference));
    plain->setType(EasBodyContainer::PlainTextBody);
    options->appendBodyPreference(plain);
    auto *part = new AirSyncBasePreference(EasTag::token(EasTag::AirSyncBaseBodyPartPreference));
    part->setType(EasBodyContainer::HtmlBody);
    options->appendBodyPartPreference(part);
    if (preference)
        *preference = plain;
    return options;
}

// deleteLater() only posts an event, and a test function does not return to an event loop between
// its steps, so scheduled objects would still be there without this call. The null receiver covers
// all objects of the thread, and the event type leaves other posted events in the queue.
void deletePostedObjects()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

// Qt Test runs each private slot as a test of its own, so every slot builds its own collections
// and relies on nothing left by another.
class tst_SyncCollection : public QObject
{
    Q_OBJECT

private slots:
    void copyHasOwnOptionsSharingPreferences();
    void copyWithoutOptionsHasNone();
    void assignmentTakesValuesKeepsParent();
    void copiesShareCommandsUntilTheLastGoes();
    void copyOutlivesTheSourceParent();
    void collectionsWithSameIdAreEqual();
    void serverItemsGetTheirIds();
    void addedEventCountsAsCreatedBeforeTheQuery();
    void changedMailRecordsItsIds();
    void mailAddedThenDeletedIsOnlyDeleted();
    void eventAndContactAddedOrChangedThenDeletedAreOnlyDeleted();
    void replacedOptionsGoLater();
    void clearReturnsToNew();
    void nullCommandIsRefused();
};

// A copy gets a new options object, but the preferences in it are the same objects as in the
// source. A change of a plain option therefore stays in one collection, while a change inside a
// preference shows in both.
void tst_SyncCollection::copyHasOwnOptionsSharingPreferences()
{
    SyncCollection source;
    QPointer<AirSyncBasePreference> preference;
    source.setOptions(mailOptions(&preference));

    SyncCollection copy(source);
    AirSyncOptions *options = copy.options();
    QVERIFY(options);
    QVERIFY(options != source.options());
    // The parent has to be the copy and not the source, or the options would be destroyed together
    // with the source while the copy still pointed to them.
    QCOMPARE(options->parent(), &copy);
    QCOMPARE(options->filter(), AirSyncOptions::OneWeekFilter);
    QCOMPARE(options->conflicts(), ClientObjectWinsConflict);
    QCOMPARE(options->maxItems(), 20u);
    QCOMPARE(options->getClass(), QStringLiteral("Email"));
    QCOMPARE(options->mimeSupport(), AirSyncOptions::SendMimeForSMimeOnly);
    QCOMPARE(options->mimeTruncation(), AirSyncOptions::TruncateAllMime);
    QVERIFY(options->rightsManagmentSupport());
    QCOMPARE(options->bodyPreference(), source.options()->bodyPreference());
    QCOMPARE(options->bodyPartPreference(), source.options()->bodyPartPreference());

    options->setFilter(AirSyncOptions::OneDayFilter);
    QCOMPARE(source.options()->filter(), AirSyncOptions::OneWeekFilter);
    // The preview is set through the copy and read back through the source, which works only if
    // both lists hold the same preference object.
    options->bodyPreference().first()->setPreview(100);
    QCOMPARE(source.options()->bodyPreference().first()->preview(), 100);

    // A preference goes with the last options that hold it.
    source.setOptions(nullptr);
    // Setting null options merely schedules the old ones for deletion. After the flush they are
    // gone, and the preference lives on because the options of the copy still hold it.
    deletePostedObjects();
    QVERIFY(preference);
    copy.clear();
    // No flush stands between clear() and this check, so the options and their last hold on the
    // preference must go within the call itself.
    QVERIFY(!preference);
}

void tst_SyncCollection::copyWithoutOptionsHasNone()
{
    SyncCollection source;
    source.setId(QStringLiteral("5"));
    const SyncCollection copy(source);
    QVERIFY(!copy.options());
    // Options are children of their collection, so an empty child list also rules out a default
    // options object made by the copy constructor.
    QVERIFY(copy.children().isEmpty());
}

// Assignment replaces all values, including those the source never set: status 8 becomes 0 because
// the source still has its initial status. The QObject parent is not part of the value and stays
// with the target.
void tst_SyncCollection::assignmentTakesValuesKeepsParent()
{
    SyncCollection source;
    source.setId(QStringLiteral("3"));
    source.setSyncKey(QStringLiteral("12"));
    source.setOptions(mailOptions());
    source.appendCommand(new SyncCommandDelete);

    QObject parent;
    SyncCollection target(&parent);
    QPointer<AirSyncOptions> previous = new AirSyncOptions;
    target.setOptions(previous);
    target.setStatus(8);
    target = source;

    QCOMPARE(target.parent(), &parent);
    QCOMPARE(target.id(), QStringLiteral("3"));
    QCOMPARE(target.syncKey(), QStringLiteral("12"));
    QCOMPARE(target.status(), 0u);
    QCOMPARE(target.commands(), source.commands());
    // The target must end up with a third options object, neither the one of the source nor the
    // one it held before the assignment.
    QVERIFY(target.options() && target.options() != source.options() && target.options() != previous);
    QCOMPARE(target.options()->filter(), AirSyncOptions::OneWeekFilter);
    // Assignment drops the previous options by deferred delete, as setOptions() does, so the
    // pointer turns null only after this flush.
    deletePostedObjects();
    QVERIFY(!previous);
}

// Copies and appendCommands() pass on shared holds on one command object and do not clone it. The
// command is deleted when the last collection lets go of it, whichever that is.
void tst_SyncCollection::copiesShareCommandsUntilTheLastGoes()
{
    auto request = std::make_unique<SyncCollection>();
    request->setId(QStringLiteral("1"));
    request->setQueryTime(1000);
    auto *deletion = new SyncCommandDelete;
    QPointer<SyncCommandDelete> watch(deletion);
    request->appendCommand(deletion);

    QList<SyncCollection> requests;
    requests.append(*request);
    SyncCollection response;
    response.setId(QStringLiteral("1"));
    response.appendCommands(request->commands());
    QCOMPARE(response.commands().first().data(), deletion);

    request.reset();
    requests.clear();
    // The request and the copy in the list are both gone here, so the response is the only holder
    // left and the command must still exist.
    QVERIFY(watch);
    response.clearCommands();
    QVERIFY(!watch);
}

void tst_SyncCollection::copyOutlivesTheSourceParent()
{
    auto parent = std::make_unique<QObject>();
    // The parent owns this collection, so the test never deletes it itself; resetting the parent
    // does.
    auto *source = new SyncCollection(parent.get());
    source->setId(QStringLiteral("2"));
    source->setOptions(new AirSyncOptions);

    QList<SyncCollection> collections;
    collections.append(*source);
    // A copy that took over the parent would be deleted by it as a child, although it lies inside
    // the storage of the list.
    QVERIFY(!collections.first().parent());

    // The list owns its copy; the parent takes only the source with it.
    parent.reset();
    QCOMPARE(collections.first().id(), QStringLiteral("2"));
    QVERIFY(collections.first().options());
}

// Equality looks at the id alone. The two collections differ in sync key and status and still
// compare equal, until one id changes from 7 to 8.
void tst_SyncCollection::collectionsWithSameIdAreEqual()
{
    SyncCollection first;
    first.setId(QStringLiteral("7"));
    first.setSyncKey(QStringLiteral("1"));
    SyncCollection second;
    second.setId(QStringLiteral("7"));
    second.setSyncKey(QStringLiteral("2"));
    second.setStatus(3);
    QVERIFY(first == second);
    second.setId(QStringLiteral("8"));
    QVERIFY(!(first == second));
}

// Each append method stores a copy of the item and puts the collection id and the given server id
// on it, replacing an id the item already had: the contact arrives with "old" and is stored as
// "4:1".
void tst_SyncCollection::serverItemsGetTheirIds()
{
    SyncCollection collection;
    collection.setId(QStringLiteral("4"));

    EasContactsItem contact;
    contact.setFirstName(QStringLiteral("Dora"));
    contact.setServerId(QStringLiteral("old"));
    collection.appendAddedContacts(contact, QStringLiteral("4:1"));
    collection.appendChangedContacts(contact, QStringLiteral("4:2"));
    collection.appendFetchedContacts(contact, QStringLiteral("4:3"));
    EasCalendarItem event;
    collection.appendChangedCalendars(event, QStringLiteral("4:4"));
    collection.appendFetchedCalendars(event, QStringLiteral("4:5"));
    EasEmailItem mail;
    collection.appendAddedEmails(mail, QStringLiteral("4:6"));
    collection.appendFetchedEmails(mail, QStringLiteral("4:7"));

    // The order has to follow the numbers used in the append calls above, since the loop expects
    // index 0 to hold "4:1" and index 6 to hold "4:7".
    const QList<EasGeneralItem> stored = {
        collection.addedContacts().first(), collection.changedContacts().first(),
        collection.fetchedContacts().first(), collection.changedCalendarItems().first(),
        collection.fetchedCalendars().first(), collection.addedEmails().first(),
        collection.fetchedEmails().first(),
    };
    for (int i = 0; i < stored.size(); ++i) {
        QCOMPARE(stored.at(i).collectionId(), QStringLiteral("4"));
        QCOMPARE(stored.at(i).serverId(), QStringLiteral("4:%1").arg(i + 1));
        // Putting the ids on these items must not count as a change of the item. Changed mails are
        // the exception, see changedMailRecordsItsIds().
        QVERIFY(stored.at(i).changedFields().isEmpty());
    }
    QCOMPARE(collection.addedContacts().first().firstName(), QStringLiteral("Dora"));
    // Only an added event gets a creation time derived from the query time; a changed one keeps
    // its 0.
    QCOMPARE(collection.changedCalendarItems().first().createdTimestamp(), 0);
    // The caller's item is left as it was.
    QCOMPARE(contact.serverId(), QStringLiteral("old"));
    QVERIFY(contact.collectionId().isNull());
}

// The stored event gets the query time minus one, here 1000 - 1 = 999, so it never looks newer
// than the query that brought it. The event of the caller keeps its 0.
void tst_SyncCollection::addedEventCountsAsCreatedBeforeTheQuery()
{
    SyncCollection collection;
    collection.setId(QStringLiteral("2"));
    collection.setQueryTime(1000);
    EasCalendarItem event;
    event.setSubject(QStringLiteral("Review"));
    collection.appendAddedCalendars(event, QStringLiteral("2:9"));

    const EasCalendarItem &stored = collection.addedCalendarItems().first();
    QCOMPARE(stored.createdTimestamp(), 999);
    QCOMPARE(stored.collectionId(), QStringLiteral("2"));
    QCOMPARE(stored.serverId(), QStringLiteral("2:9"));
    QCOMPARE(event.createdTimestamp(), 0);
}

void tst_SyncCollection::changedMailRecordsItsIds()
{
    SyncCollection collection;
    collection.setId(QStringLiteral("1"));
    EasEmailItem mail;
    mail.appendChangedField(EasTag::EmailRead);
    collection.appendChangedEmails(mail, QStringLiteral("1:5"));

    const EasEmailItem &stored = collection.changedEmails().first();
    // The comparison includes the order: the field the caller marked comes first, then the
    // collection id and the server id in the order they are recorded.
    const QList<unsigned int> expected = {EasTag::EmailRead, EasTag::AirSyncCollectionId, EasTag::AirSyncServerId};
    QCOMPARE(stored.changedFields(), expected);
    QCOMPARE(stored.collectionId(), QStringLiteral("1"));
    QCOMPARE(stored.serverId(), QStringLiteral("1:5"));
    QCOMPARE(mail.changedFields(), QList<unsigned int>{EasTag::EmailRead});
}

// A reply that adds a mail and then deletes it leaves only the Delete; one
// that deletes a mail and then adds one of the same id keeps both.
void tst_SyncCollection::mailAddedThenDeletedIsOnlyDeleted()
{
    SyncCollection collection;
    collection.setId(QStringLiteral("1"));
    collection.appendAddedEmails(EasEmailItem(), QStringLiteral("1:5"));
    collection.appendAddedEmails(EasEmailItem(), QStringLiteral("1:6"));
    // This Delete takes "1:5" out of the added mails. The one for "1:7" finds nothing to remove,
    // and the Add that follows it stays, which leaves "1:6" and "1:7" as added.
    collection.appendDeletedIds(QStringLiteral("1:5"));
    collection.appendDeletedIds(QStringLiteral("1:7"));
    collection.appendAddedEmails(EasEmailItem(), QStringLiteral("1:7"));

    QStringList added;
    for (const EasEmailItem &mail : collection.addedEmails())
        added.append(mail.serverId());
    QCOMPARE(added, QStringList({QStringLiteral("1:6"), QStringLiteral("1:7")}));
    QCOMPARE(collection.deletedIds(), QStringList({QStringLiteral("1:5"), QStringLiteral("1:7")}));
}

// As for mail, an event or contact added and deleted in one reply was never
// there for the device, and a change before the Delete was of the item deleted.
void tst_SyncCollection::eventAndContactAddedOrChangedThenDeletedAreOnlyDeleted()
{
    SyncCollection calendar;
    calendar.setId(QStringLiteral("2"));
    calendar.appendAddedCalendars(EasCalendarItem(), QStringLiteral("2:5"));
    // The same id stands in both the added and the changed list, so a single Delete has to clean
    // up both.
    calendar.appendChangedCalendars(EasCalendarItem(), QStringLiteral("2:5"));
    calendar.appendChangedCalendars(EasCalendarItem(), QStringLiteral("2:6"));
    calendar.appendDeletedIds(QStringLiteral("2:5"));
    calendar.appendDeletedIds(QStringLiteral("2:6"));
    SyncCollection contacts;
    contacts.setId(QStringLiteral("3"));
    contacts.appendAddedContacts(EasContactsItem(), QStringLiteral("3:5"));
    contacts.appendChangedContacts(EasContactsItem(), QStringLiteral("3:6"));
    contacts.appendDeletedIds(QStringLiteral("3:5"));
    contacts.appendDeletedIds(QStringLiteral("3:6"));
    // The Delete of "3:6" removed the earlier change, but this Add comes after it and must survive
    // as the only added contact.
    contacts.appendAddedContacts(EasContactsItem(), QStringLiteral("3:6"));

    QVERIFY(calendar.addedCalendarItems().isEmpty());
    QVERIFY(calendar.changedCalendarItems().isEmpty());
    QCOMPARE(calendar.deletedIds(), QStringList({QStringLiteral("2:5"), QStringLiteral("2:6")}));
    QVERIFY(contacts.changedContacts().isEmpty());
    QCOMPARE(contacts.addedContacts().size(), 1);
    QCOMPARE(contacts.addedContacts().first().serverId(), QStringLiteral("3:6"));
}

void tst_SyncCollection::replacedOptionsGoLater()
{
    SyncCollection collection;
    QPointer<AirSyncOptions> first = new AirSyncOptions;
    QPointer<AirSyncOptions> second = new AirSyncOptions;
    collection.setOptions(first);
    collection.setOptions(second);
    // The replaced options are still alive here, so code that holds a pointer to them can finish
    // before control returns to the event loop.
    QVERIFY(first);
    QCOMPARE(collection.options(), second.data());
    QCOMPARE(second->parent(), &collection);
    deletePostedObjects();
    QVERIFY(!first);

    // Setting the same options again keeps them.
    collection.setOptions(second);
    deletePostedObjects();
    QVERIFY(second);

    collection.clear();
    QVERIFY(!second);
    QVERIFY(!collection.options());
}

// Each member is moved away from its initial value first, so one that clear() forgets is noticed.
// deletesAsMoves starts out true, which is why it is set to false here and expected to be true
// afterwards.
void tst_SyncCollection::clearReturnsToNew()
{
    SyncCollection collection;
    collection.setOptions(new AirSyncOptions);
    collection.setId(QStringLiteral("1"));
    collection.setLocalId(QStringLiteral("9"));
    collection.setClass(QStringLiteral("Email"));
    collection.setSyncKey(QStringLiteral("3"));
    collection.setWindowSize(5);
    collection.setStatus(1);
    collection.setQueryTime(7);
    collection.setGetChanges(true);
    collection.setDeletesAsMoves(false);
    collection.setConversationMode(true);
    collection.setMoreAvailable(true);
    collection.appendCommand(new SyncCommandDelete);
    collection.appendAddedEmails(EasEmailItem(), QStringLiteral("1:1"));
    collection.appendChangedEmails(EasEmailItem(), QStringLiteral("1:2"));
    collection.appendFetchedEmails(EasEmailItem(), QStringLiteral("1:3"));
    // The id differs from those of all the items, because a Delete with a matching id would empty
    // a list before clear() had the chance to.
    collection.appendDeletedIds(QStringLiteral("1:4"));
    collection.appendAddedCalendars(EasCalendarItem(), QStringLiteral("1:5"));
    collection.appendChangedCalendars(EasCalendarItem(), QStringLiteral("1:6"));
    collection.appendFetchedCalendars(EasCalendarItem(), QStringLiteral("1:7"));
    collection.appendAddedContacts(EasContactsItem(), QStringLiteral("1:8"));
    collection.appendChangedContacts(EasContactsItem(), QStringLiteral("1:9"));
    collection.appendFetchedContacts(EasContactsItem(), QStringLiteral("1:10"));
    collection.appendAirSyncResponseAddedItem(AirSyncResponseAddItem());
    collection.appendAirSyncResponseChangedItem(AirSyncResponseChangeItem());
    collection.appendAirSyncResponseDeletedItem(AirSyncResponseDeleteItem());

    collection.clear();

    QVERIFY(!collection.options());
    QVERIFY(collection.id().isEmpty());
    QVERIFY(collection.localId().isEmpty());
    QVERIFY(collection.getClass().isEmpty());
    QVERIFY(collection.syncKey().isEmpty());
    QCOMPARE(collection.windowSize(), 0u);
    QCOMPARE(collection.status(), 0u);
    QCOMPARE(collection.queryTime(), 0);
    QVERIFY(!collection.getChanges());
    QVERIFY(collection.deletesAsMoves());
    QVERIFY(!collection.conversationMode());
    QVERIFY(!collection.moreAvailable());
    QVERIFY(collection.commands().isEmpty());
    QVERIFY(collection.addedEmails().isEmpty());
    QVERIFY(collection.changedEmails().isEmpty());
    QVERIFY(collection.fetchedEmails().isEmpty());
    QVERIFY(collection.deletedIds().isEmpty());
    QVERIFY(collection.addedCalendarItems().isEmpty());
    QVERIFY(collection.changedCalendarItems().isEmpty());
    QVERIFY(collection.fetchedCalendars().isEmpty());
    QVERIFY(collection.addedContacts().isEmpty());
    QVERIFY(collection.changedContacts().isEmpty());
    QVERIFY(collection.fetchedContacts().isEmpty());
    QVERIFY(collection.getAddCmdResponses().isEmpty());
    QVERIFY(collection.getChangeCmdResponses().isEmpty());
    QVERIFY(collection.getDeleteCmdResponses().isEmpty());
}

void tst_SyncCollection::nullCommandIsRefused()
{
    SyncCollection collection;
    // The expected message has to be announced before the call that logs it. The test also fails
    // if the message never comes.
    QTest::ignoreMessage(QtCriticalMsg, "No command to append");
    collection.appendCommand(nullptr);
    QVERIFY(collection.commands().isEmpty());
}

// The generated main() creates a QCoreApplication without a GUI, which the flush of posted events
// needs. The moc output is included below because the class with Q_OBJECT is declared in a source
// file.
QTEST_GUILESS_MAIN(tst_SyncCollection)
#include "tst_synccollection.moc"
