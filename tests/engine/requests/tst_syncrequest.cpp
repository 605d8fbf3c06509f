#include "accountdirectory.h"
#include "airsyncoptions.h"
#include "baseprotocolcommand.h"
#include "calendaraccountconfiguration.h"
#include "commandtestbase.h"
#include "connectionaccountconfiguration.h"
#include "contactsaccountconfiguration.h"
#include "contactstorageimpl.h"
#include "easdatabase.h"
#include "exchangeactivesync.h"
#include "fakeeasserver.h"
#include "networkmanager.h"
#include "parserbase.h"
#include "requestfixture.h"
#include "requestmanager.h"
#include "scriptedcontactstorage.h"
#include "sendmailrequest.h"
#include "synccommand.h"
#include "synccommandadd.h"
#include "syncrequest.h"
#include "wbxmlfixtures.h"

#include <QContactAddress>
#include <QContactEmailAddress>
#include <QContactFavorite>
#include <QContactManager>
#include <QContactName>
#include <QContactOnlineAccount>
#include <QContactPhoneNumber>
#include <QContactUrl>
#include <QtTest>
#include <extendedcalendar.h>
#include <extendedstorage.h>
#include <utility>

QTCONTACTS_USE_NAMESPACE

// The synchronisation road against a scripted server: the first
// synchronisation of an account, then the statuses of a Sync and what each
// leaves of the keys, the local data and the request's end.
using EasTest::Script;
using EasTest::ScriptStep;

namespace {
// Windows in a row bringing nothing new after which a listing is given up.
const int StalledWindows = 3;
const QByteArray kHierarchy = EasTest::folderAdd("cal", 8, "Calendar") + EasTest::folderAdd("con", 9, "Contacts")
        + EasTest::folderAdd("inbox", 2, "Inbox") + EasTest::folderAdd("out", 6, "Outbox")
        + EasTest::folderAdd("notes", 10, "Notes");

const QByteArray kContactAdd = "<Commands><Add><ServerId>c1</ServerId><ApplicationData>"
                               "<FirstName xmlns=\"Contacts:\">Ann</FirstName>"
                               "<LastName xmlns=\"Contacts:\">Smith</LastName>"
                               "</ApplicationData></Add></Commands>";
const QByteArray kEventAdd = "<Commands><Add><ServerId>e1</ServerId><ApplicationData>"
                             "<Subject xmlns=\"Calendar:\">Planning</Subject>"
                             "<StartTime xmlns=\"Calendar:\">20261215T100000Z</StartTime>"
                             "<EndTime xmlns=\"Calendar:\">20261215T110000Z</EndTime>"
                             "<UID xmlns=\"Calendar:\">tessaril-sync-e1</UID>"
                             "</ApplicationData></Add></Commands>";

// An event of an hour that began this many days ago, weekly with no end
// when asked.
QByteArray datedEventAdd(const QByteArray &serverId, int daysAgo, bool weekly = false)
{
    const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-daysAgo);
    const auto at = [](const QDateTime &time) { return time.toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")).toLatin1(); };
    const int day = start.date().dayOfWeek();
    const QByteArray rule = "<Recurrence xmlns=\"Calendar:\"><Recurrence_Type>1</Recurrence_Type>"
                            "<Recurrence_Interval>1</Recurrence_Interval><Recurrence_DayOfWeek>"
            + QByteArray::number(day == 7 ? 1 : 1 << day) + "</Recurrence_DayOfWeek></Recurrence>";
    return "<Add><ServerId>" + serverId + "</ServerId><ApplicationData>"
           "<Subject xmlns=\"Calendar:\">Event " + serverId + "</Subject>"
           "<StartTime xmlns=\"Calendar:\">" + at(start) + "</StartTime>"
           "<EndTime xmlns=\"Calendar:\">" + at(start.addSecs(3600)) + "</EndTime>"
           "<UID xmlns=\"Calendar:\">tessaril-dated-" + serverId + "</UID>"
           + (weekly ? rule : QByteArray()) + "</ApplicationData></Add>";
}

// Ann Smith, as the first synchronisation lists her, under this server id.
QByteArray annAs(const QByteArray &serverId)
{
    return QByteArray(kContactAdd).replace("c1", serverId).replace("<Commands>", "").replace("</Commands>", "");
}

QByteArray contactAdd(const QByteArray &serverId, const QByteArray &firstName)
{
    return "<Add><ServerId>" + serverId + "</ServerId><ApplicationData>"
           "<FirstName xmlns=\"Contacts:\">" + firstName + "</FirstName></ApplicationData></Add>";
}

// The server's answer to the device's new contact: the server id it took
// the contact under, none when it refused it.
QByteArray addAnswer(const QString &clientId, int status, const QByteArray &serverId = QByteArray())
{
    return "<Add><ClientId>" + clientId.toUtf8() + "</ClientId>"
           + (serverId.isEmpty() ? QByteArray() : "<ServerId>" + serverId + "</ServerId>") + "<Status>"
           + QByteArray::number(status) + "</Status></Add>";
}

ScriptStep folderSync(const QByteArray &reply)
{
    return {QStringLiteral("FolderSync"), reply};
}

ScriptStep sync(const QByteArray &reply)
{
    return {QStringLiteral("Sync"), reply};
}

ScriptStep syncStatus(int status)
{
    return sync(EasTest::syncReply(status));
}

// Both collections answered with these keys and statuses.
ScriptStep syncBoth(const QByteArray &calKey, const QByteArray &conKey, int calStatus = 1, int conStatus = 1)
{
    return sync(EasTest::syncReply(0, EasTest::syncCollection("cal", calKey, calStatus)
                                           + EasTest::syncCollection("con", conKey, conStatus)));
}

// A refused key taken again from "0": the contacts folder's listing names these.
Script relisting(const QByteArray &contacts)
{
    const ScriptStep refused = sync(EasTest::syncReply(0, EasTest::syncCollection("cal", "0", 3)
                                                              + EasTest::syncCollection("con", "0", 3)));
    const QByteArray listing = EasTest::syncCollection("con", "K6", 1, "<Commands>" + contacts + "</Commands>");
    return {folderSync(EasTest::folderSyncReply("F2")), refused, syncBoth("C5", "K5"),
            sync(EasTest::syncReply(0, EasTest::syncCollection("cal", "C6", 1, kEventAdd) + listing))};
}

// A window of the contacts folder's listing.
QByteArray window(const QByteArray &key, const QByteArray &adds, bool more)
{
    return EasTest::syncCollection("con", key, 1, "<Commands>" + adds + "</Commands>"
                                                          + (more ? QByteArray("<MoreAvailable/>") : QByteArray()));
}

// A calendar window that brings nothing.
QByteArray calWindow(const QByteArray &key, bool more)
{
    return EasTest::syncCollection("cal", key, 1, more ? QByteArray("<MoreAvailable/>") : QByteArray());
}

// The first synchronisation up to the second of three windows of the
// contacts folder's listing: Ann, then Bea, more to come after each.
// The second window's key is K3 unless given.
Script contactsListing(const QByteArray &secondKey = "K3")
{
    return {folderSync(EasTest::folderSyncReply("F1", kHierarchy)), folderSync(EasTest::folderSyncReply("F2")),
            syncBoth("C1", "K1"),
            sync(EasTest::syncReply(0, EasTest::syncCollection("cal", "C2") + window("K2", contactAdd("c1", "Ann"), true))),
            sync(EasTest::syncReply(0, window(secondKey, contactAdd("c2", "Bea"), true)))};
}

// How a request with the second of three windows of a listing ends.
enum class WindowEnd { Whole, CutAfterStoring, Refused, EndedAwaitingNext };

// The folders taken again from "0" after a lost answer: their keys, then the
// server's items, of which contact c1 (Ann) only; then the step given, the
// answer to the device's changes.
Script retakeThen(const ScriptStep &upload)
{
    return {folderSync(EasTest::folderSyncReply("F2")), syncBoth("C5", "K5"),
            sync(EasTest::syncReply(0, EasTest::syncCollection("cal", "C6")
                                               + EasTest::syncCollection("con", "K6", 1,
                                                                         "<Commands>" + contactAdd("c1", "Ann")
                                                                                 + "</Commands>"))),
            upload};
}

// The first synchronisation: two FolderSyncs, the initial Sync storing the
// keys (and nothing of the contact its reply carries), then the data, the
// calendar in two parts.
Script firstSynchronisation()
{
    return {folderSync(EasTest::folderSyncReply("F1", kHierarchy)),
            folderSync(EasTest::folderSyncReply("F2")),
            sync(EasTest::syncReply(0, EasTest::syncCollection("cal", "C1")
                                               + EasTest::syncCollection("con", "K1", 1,
                                                                         "<Commands>" + contactAdd("c0", "Early")
                                                                                 + "</Commands>"))),
            sync(EasTest::syncReply(0, EasTest::syncCollection("cal", "C2", 1, "<MoreAvailable/>")
                                               + EasTest::syncCollection("con", "K2", 1, kContactAdd))),
            sync(EasTest::syncReply(0, EasTest::syncCollection("cal", "C3", 1, kEventAdd)))};
}
} // namespace

class tst_SyncRequest : public CommandTestBase
{
    Q_OBJECT
public:
    tst_SyncRequest() : CommandTestBase(EasAccount::ProtocolVersion14_0) {}

private slots:
    void init();
    void cleanup();

    void firstSynchronisationBringsKeysAndItems();
    void nothingNewChangesNothing();
    void collectionWithoutKeyIsNotAskedAgain();
    void foldersTheAccountLacks_data();
    void foldersTheAccountLacks();
    void missingDefaultFolderIsLeftOut_data();
    void missingDefaultFolderIsLeftOut();
    void wrongHierarchyKeyKeepsDeviceContacts();
    void restartedFolderListKeepsTheEventsLocalIds_data();
    void restartedFolderListKeepsTheEventsLocalIds();
    void removalOutlivesHierarchyRestart_data();
    void removalOutlivesHierarchyRestart();
    void restartedFolderListCutShortStillDropsWhatTheServerDeleted();
    void contactTheListingLeavesOutGoesWithWhatOnlyTheDeviceHeld_data();
    void contactTheListingLeavesOutGoesWithWhatOnlyTheDeviceHeld();
    void refusedKeysAfterLostFolderSyncKeepContactsAndEvents();
    void refusedKeyRetakeBrokenOffGoesOnInPlace();
    void twinsUnderNewIdsKeepTheirLocalIds();
    void changeOfAFollowedContactGoesUpUnderItsNewId();
    void favouriteOutlivesARefusedKey();
    void editOfAFollowedContactGoesUpUnderItsNewId_data();
    void editOfAFollowedContactGoesUpUnderItsNewId();
    void deletionOfAFollowedContactGoesUpUnderItsNewId();
    void newFolderIdsKeepItemsAndChanges();
    void uploadedContactIsNotSentAgainWhenStoringFails();
    void lostUploadAnswerStartsTheFoldersAgain();
    void deletionOfAContactWhoseUploadIsUnsettledWaitsForItsServerId();
    void uploadLeftOutOfAReplyIsTakenAsALostAnswer();
    void serverChangesHeldBackFromAnUploadAreAskedFor();
    void retakeBrokenOffGoesOnInTheNextRequest_data();
    void retakeBrokenOffGoesOnInTheNextRequest();
    void retakeMatchesItemsByServerId_data();
    void retakeMatchesItemsByServerId();
    void refusedUploadGoesAgainUnderItsKey_data();
    void refusedUploadGoesAgainUnderItsKey();
    void interruptedContactStoringLeavesNoDuplicate();
    void contactUploadAnswers_data();
    void contactUploadAnswers();
    void valueUploadedIntoAKeptSlotGoesWhenTheServerDropsIt_data();
    void valueUploadedIntoAKeptSlotGoesWhenTheServerDropsIt();
    void calendarUploadAnswers_data();
    void calendarUploadAnswers();
    void refusedChangeGivesWayToTheServersNextChange_data();
    void refusedChangeGivesWayToTheServersNextChange();
    void unreadableRecurrenceLeavesTheWindowWhole();
    void replyMeetingASwitchedOffCalendarStoresNothing_data();
    void replyMeetingASwitchedOffCalendarStoresNothing();
    void calendarSwitchedOffDuringItsListingIsLeft();
    void eventSentAsTheCalendarIsSwitchedOffStaysOne();
    void contactsSwitchedOffDuringASyncKeepNothingOfIt_data();
    void contactsSwitchedOffDuringASyncKeepNothingOfIt();
    void deleteAnswers_data();
    void deleteAnswers();
    void deletionOfItemGoneOverRetakeIsNotSent_data();
    void deletionOfItemGoneOverRetakeIsNotSent();
    void listingCutByTimeKeepsTheOlderEvents_data();
    void listingCutByTimeKeepsTheOlderEvents();
    void changesGoneOnServerGoUpAsNew_data();
    void changesGoneOnServerGoUpAsNew();
    void folderOfAnUnsendableIdLeavesTheOthersSyncing_data();
    void folderOfAnUnsendableIdLeavesTheOthersSyncing();
    void itemOfAnUnsendableIdLeavesTheOthersSyncing();
    void hierarchyStatusOutcomes_data();
    void hierarchyStatusOutcomes();
    void statusOutcomes_data();
    void statusOutcomes();
    void uploadAnswersTouchOnlyTheirFolder_data();
    void uploadAnswersTouchOnlyTheirFolder();
    void refusedKeyOfOneCalendarLeavesTheOthersEvents();
    void contactDeletionAnswerTouchesOnlyItsFolder();
    void conflictWithoutTheServersVersionAsksForIt_data();
    void conflictWithoutTheServersVersionAsksForIt();
    void nextWindowAskedForWhileStoring_data();
    void nextWindowAskedForWhileStoring();
    void nextWindowLeavesBeforeTheWindowIsStored_data();
    void nextWindowLeavesBeforeTheWindowIsStored();
    void windowsBringingNothingNewEndTheRequest_data();
    void windowsBringingNothingNewEndTheRequest();
    void windowsLeavingAnUploadUnansweredEndTheRequest();
    void windowsFailingAnUploadForEverEndTheRequest_data();
    void windowsFailingAnUploadForEverEndTheRequest();
    void windowsRefusingADeletionForEverEndTheRequest();
    void windowsDeletingItemsNeverHadEndTheRequest_data();
    void windowsDeletingItemsNeverHadEndTheRequest();
    void sendQueuedDuringAListingGoesBetweenWindows();
    void givenUpCollectionIsNotAskedAgainInTheRequest();
    void listingTakenAgainCountsItsWindowsAfresh();
    void nextWindowThatCannotLeaveEndsTheRequest_data();
    void nextWindowThatCannotLeaveEndsTheRequest();
    void nextWindowStuckOnItsWayEndsTheRequest_data();
    void nextWindowStuckOnItsWayEndsTheRequest();
    void contactMadeDuringAListingGoesUpAfterIt();
    void nextWindowsTimeCountsOnceItIsAwaited();

private:
    struct Run
    {
        int status = INT_MIN; // INT_MIN: the request did not end once
        QList<int> progress;
        int started = 0;
        QMap<QString, QStringList> leftOut; // SyncRequest::leftOutItems
    };
    // A synchronisation of the folders of these local ids; none: of the
    // account's default folders.
    // began, when given, is called once the request started.
    Run run(const QStringList &folders = {}, const std::function<void(SyncRequest &)> &began = nullptr);
    // A synchronisation whose Sync reaches the server and whose answer is
    // lost: true when the request ends failed.
    bool loseSyncAnswer();
    // Gives the contact a SIP address, a detail the protocol cannot carry.
    bool giveSipAddress(QContactManager &addressBook, const QString &localId, const QString &uri) const;
    QString key(const char *folder) const;
    // The ClientId this install sends for the item with this local id.
    // As the Add writes it: a long local id goes as its digest.
    QString clientId(const QString &localId) const
    {
        SyncCommandAdd add;
        add.setClientIdPrefix(mAccount->clientIdPrefix());
        return add.clientIdOf(localId);
    }
    bool contactMapped() const;
    // The account's contacts service switched on or off, as the engine sees it.
    bool switchContacts(bool on);
    // A contact of the device in the contacts folder, never uploaded.
    QContact addDeviceContact(QContactManager &addressBook, const QString &name) const;
    // The account's contacts service uploads what the device makes.
    bool uploadDeviceContacts();
    // Contacts of the device in a folder waiting to go up, or only those
    // waiting as new ones (-1 when the store cannot tell).
    int waitingContacts(bool newOnly = false, const char *folder = "con") const;
    // The first synchronisation, then "Devicemade" made on the device.
    bool synchroniseThenMakeContact(QContactManager &addressBook);
    // The first synchronisation, then the device's contacts uploaded from
    // here on; false when either fails.
    bool synchroniseWithUploads();
    // That, then "Devicemade" made on the device: its local id, empty when
    // any of it fails.
    QString synchroniseThenMakeUploadedContact(QContactManager &addressBook);
    // The user deletes contact c1 and the calendar's one event.
    bool deleteContactAndEvent() const;
    // The first names in the account's contacts folder, sorted.
    QStringList contactNames(QContactManager &addressBook, const char *folder = "con") const;
    // The summary of the calendar's event of this local id; empty when there
    // is none.
    QString eventSummary(const QString &localId) const;
    // The summary of the calendar's event changed to this one; with none,
    // the event taken out of the calendar with no removal record left.
    bool renameEvent(const QString &localId, const QString &summary) const;
    // The user's edit of the calendar's event of this local id, or a new
    // event without one, stamped after every earlier edit; its local id.
    QString editEvent(const QString &localId, const QString &summary);

    int mEditSeconds = 0;
};

void tst_SyncRequest::init()
{
    Request::setTimeScale(0.001);
    ScriptedContactStorage::install();
    CommandTestBase::init();
    QVERIFY(mAccount);
    mAccount->setSupportedCommands(
            {QStringLiteral("FolderSync"), QStringLiteral("Sync"), QStringLiteral("Provision")});
}

void tst_SyncRequest::cleanup()
{
    CommandTestBase::cleanup();
    ScriptedContactStorage::uninstall();
}

tst_SyncRequest::Run tst_SyncRequest::run(const QStringList &folders,
                                          const std::function<void(SyncRequest &)> &began)
{
    SyncRequest request(mAccount->id(), 1);
    request.setSyncFolders(folders);
    QSignalSpy started(&request, &SyncRequest::syncStarted);
    QSignalSpy completed(&request, &SyncRequest::syncCompleted);
    QSignalSpy progress(&request, &Request::requestDownloadProgress);
    CompletedSpy ended(&request);
    request.start();
    if (began)
        began(request);
    Run result;
    if (!ended.waitForEnd() || completed.size() != 1)
        return result;
    result.status = completed.first().at(2).toInt();
    for (const QList<QVariant> &signal : qAsConst(progress))
        result.progress.append(signal.at(2).toInt());
    result.started = started.size();
    result.leftOut = request.leftOutItems();
    return result;
}

bool tst_SyncRequest::giveSipAddress(QContactManager &addressBook, const QString &localId, const QString &uri) const
{
    QContact contact = addressBook.contact(QContactId::fromString(localId));
    QContactOnlineAccount sip = contact.detail<QContactOnlineAccount>();
    sip.setAccountUri(uri);
    sip.setSubTypes(QList<int>{QContactOnlineAccount::SubTypeSip});
    return contact.saveDetail(&sip) && addressBook.saveContact(&contact);
}

bool tst_SyncRequest::loseSyncAnswer()
{
    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F2"))});
    mServer->expect(QStringLiteral("Sync")).drop();
    return run().status != 0;
}

QString tst_SyncRequest::key(const char *folder) const
{
    return EasDatabase::instance()->folderItemByServerId(mAccount->id(), QLatin1String(folder)).syncKey();
}

QContact tst_SyncRequest::addDeviceContact(QContactManager &addressBook, const QString &name) const
{
    QContact contact;
    contact.setCollectionId(QContactCollectionId::fromString(
            EasDatabase::instance()->serverToLocalFolderIds(mAccount->id()).value(QStringLiteral("con"))));
    QContactName detail;
    detail.setFirstName(name);
    contact.saveDetail(&detail);
    addressBook.saveContact(&contact);
    return contact;
}

bool tst_SyncRequest::uploadDeviceContacts()
{
    accounts().setValues(mAccount->id(), ExchangeActiveSync::contactsServiceName(QStringLiteral("tessarileas")),
                         {{QStringLiteral("sync_local"), true}});
    return QTest::qWaitFor([this] { return mAccount->contactsConfiguration()->syncLocalContacts(); }, 20000);
}

int tst_SyncRequest::waitingContacts(bool newOnly, const char *folder) const
{
    QList<EasContactsItem> added;
    QList<EasContactsItem> changed;
    if (!mAccount->contactStorage()->queryChanges(
                EasDatabase::instance()->folderItemByServerId(mAccount->id(), QLatin1String(folder)), &added,
                &changed, nullptr))
        return -1;
    return added.size() + (newOnly ? 0 : changed.size());
}

bool tst_SyncRequest::synchroniseThenMakeContact(QContactManager &addressBook)
{
    EasTest::expectScript(*mServer, firstSynchronisation());
    return run().status == 0 && !addDeviceContact(addressBook, QStringLiteral("Devicemade")).id().isNull();
}

bool tst_SyncRequest::synchroniseWithUploads()
{
    EasTest::expectScript(*mServer, firstSynchronisation());
    return run().status == 0 && uploadDeviceContacts();
}

QString tst_SyncRequest::synchroniseThenMakeUploadedContact(QContactManager &addressBook)
{
    if (!synchroniseWithUploads())
        return QString();
    return addDeviceContact(addressBook, QStringLiteral("Devicemade")).id().toString();
}

bool tst_SyncRequest::deleteContactAndEvent() const
{
    const QString contactId = EasDatabase::instance()->serverToLocalContactIds(mAccount->id()).value(QStringLiteral("c1"));
    if (!QContactManager(ContactStorageImpl::EngineName).removeContact(QContactId::fromString(contactId)))
        return false;
    const QString notebook = EasDatabase::instance()->serverToLocalFolderIds(mAccount->id()).value(QStringLiteral("cal"));
    mKCal::ExtendedCalendar::Ptr calendar(new mKCal::ExtendedCalendar(QTimeZone::utc()));
    mKCal::ExtendedStorage::Ptr storage = mKCal::ExtendedCalendar::defaultStorage(calendar);
    return storage->open() && storage->loadNotebookIncidences(notebook) && calendar->events().size() == 1
            && calendar->deleteEvent(calendar->events().first()) && storage->save();
}

QStringList tst_SyncRequest::contactNames(QContactManager &addressBook, const char *folder) const
{
    const QContactCollectionId collection = QContactCollectionId::fromString(
            EasDatabase::instance()->serverToLocalFolderIds(mAccount->id()).value(QLatin1String(folder)));
    QStringList names;
    for (const QContact &contact : addressBook.contacts()) {
        if (contact.collectionId() == collection)
            names.append(contact.detail<QContactName>().firstName());
    }
    names.sort();
    return names;
}

QString tst_SyncRequest::eventSummary(const QString &localId) const
{
    mKCal::ExtendedCalendar::Ptr calendar(new mKCal::ExtendedCalendar(QTimeZone::utc()));
    mKCal::ExtendedStorage::Ptr storage = mKCal::ExtendedCalendar::defaultStorage(calendar);
    const QString notebook = EasDatabase::instance()->serverToLocalFolderIds(mAccount->id()).value(QStringLiteral("cal"));
    if (!storage->open() || !storage->loadNotebookIncidences(notebook))
        return QString();
    const KCalendarCore::Event::Ptr event = calendar->event(localId);
    return event ? event->summary() : QString();
}

bool tst_SyncRequest::renameEvent(const QString &localId, const QString &summary) const
{
    mKCal::ExtendedCalendar::Ptr calendar(new mKCal::ExtendedCalendar(QTimeZone::utc()));
    mKCal::ExtendedStorage::Ptr storage = mKCal::ExtendedCalendar::defaultStorage(calendar);
    const QString notebook = EasDatabase::instance()->serverToLocalFolderIds(mAccount->id()).value(QStringLiteral("cal"));
    if (!storage->open() || !storage->loadNotebookIncidences(notebook))
        return false;
    const KCalendarCore::Event::Ptr event = calendar->event(localId);
    if (!event)
        return false;
    if (summary.isEmpty())
        return calendar->deleteEvent(event) && storage->save() && storage->purgeDeletedIncidences({event});
    event->setSummary(summary);
    return storage->save();
}

bool tst_SyncRequest::switchContacts(bool on)
{
    accounts().setServiceEnabled(mAccount->id(), ExchangeActiveSync::contactsServiceName(QStringLiteral("tessarileas")),
                                 on);
    return QTest::qWaitFor([this, on] { return mAccount->contactsConfiguration()->enabled() == on; }, 20000);
}

bool tst_SyncRequest::contactMapped() const
{
    return EasDatabase::instance()->serverToLocalContactIds(mAccount->id()).contains(QStringLiteral("c1"));
}

// Two FolderSyncs, an initial Sync that stores only keys, then the items,
// with a collection continued while the server has more; last-sync time
// and first-sync mark once all is in. Folders the engine does not
// synchronise (Outbox, Notes, and mail without a mail store) never go up.
void tst_SyncRequest::firstSynchronisationBringsKeysAndItems()
{
    EasTest::expectScript(*mServer, firstSynchronisation());
    QVERIFY(!mAccount->firstSyncCompleted());
    const Run result = run();
    QCOMPARE(result.status, 0);
    QCOMPARE(result.progress, (QList<int>{20, 20, 50, 60, 60}));
    QCOMPARE(result.started, 1);

    const QList<FakeEasServer::Request> requests = mServer->requests();
    QCOMPARE(requests.size(), 5);
    QVERIFY(requests.at(0).bodyXml().contains(QStringLiteral("<SyncKey>0</SyncKey>")));
    QVERIFY(requests.at(1).bodyXml().contains(QStringLiteral("<SyncKey>F1</SyncKey>")));
    const QString initial = requests.at(2).bodyXml();
    QCOMPARE(initial.count(QStringLiteral("<SyncKey>0</SyncKey>")), 2);
    QVERIFY2(!initial.contains(QStringLiteral("<Options>")), qPrintable(initial));
    const QString normal = requests.at(3).bodyXml();
    QVERIFY(normal.contains(QStringLiteral("<SyncKey>C1</SyncKey>")) && normal.contains(QStringLiteral("<SyncKey>K1</SyncKey>")));
    const QString continued = requests.at(4).bodyXml();
    QVERIFY2(continued.contains(QStringLiteral("<SyncKey>C2</SyncKey>")) && !continued.contains(QStringLiteral("<CollectionId>con<")),
             qPrintable(continued));
    for (const FakeEasServer::Request &request : requests) {
        for (const char *never : {"<CollectionId>out<", "<CollectionId>notes<", "<CollectionId>inbox<", "<CollectionId><"})
            QVERIFY2(!request.bodyXml().contains(QLatin1String(never)), never);
    }

    QCOMPARE(EasDatabase::instance()->folderSyncKey(mAccount->id()), QStringLiteral("F2"));
    QCOMPARE(key("cal"), QStringLiteral("C3"));
    QCOMPARE(key("con"), QStringLiteral("K2"));
    QVERIFY(contactMapped());
    QVERIFY(!EasDatabase::instance()->serverToLocalContactIds(mAccount->id()).contains(QStringLiteral("c0")));
    QVERIFY(EasDatabase::instance()->serverToLocalCalendarIds(mAccount->id()).contains(QStringLiteral("e1")));
    QVERIFY(mAccount->firstSyncCompleted());
    QVERIFY(mAccount->lastSyncTime(EasAccount::ServiceEmail).isValid());
}

// A synchronisation right after the first brings nothing and changes
// nothing; one whose collections the server no longer knows keeps nothing
// of the server's and completes without the last-sync time.
void tst_SyncRequest::nothingNewChangesNothing()
{
    EasTest::expectScript(*mServer, firstSynchronisation());
    QCOMPARE(run().status, 0);
    const QDateTime first = mAccount->lastSyncTime(EasAccount::ServiceEmail);
    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F2")), syncBoth("C3", "K2")});
    const Run again = run();
    QCOMPARE(again.status, 0);
    QCOMPARE(again.progress, (QList<int>{20, 60}));
    QCOMPARE(key("cal"), QStringLiteral("C3"));
    QCOMPARE(key("con"), QStringLiteral("K2"));
    QVERIFY(contactMapped());
    QVERIFY(mAccount->lastSyncTime(EasAccount::ServiceEmail) >= first);
}

// A collection the initial Sync gives no key is not sent from "0" again and
// again: the others go on, and the request does not end as a success.
void tst_SyncRequest::collectionWithoutKeyIsNotAskedAgain()
{
    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F1", kHierarchy)),
                                     folderSync(EasTest::folderSyncReply("F2")),
                                     sync(EasTest::syncReply(0, EasTest::syncCollection("cal", "C1")
                                                                        + EasTest::syncCollection("con", "", 8))),
                                     sync(EasTest::syncReply(0, EasTest::syncCollection("cal", "C2")))});
    QCOMPARE(run().status, 8);
    QCOMPARE(key("cal"), QStringLiteral("C2"));
    QVERIFY2(key("con").isEmpty() || key("con") == QLatin1String("0"), qPrintable(key("con")));
    QVERIFY(!mAccount->firstSyncCompleted());
}

void tst_SyncRequest::foldersTheAccountLacks_data()
{
    QTest::addColumn<bool>("besideKnown");

    QTest::newRow("unknown-alone") << false;
    QTest::newRow("unknown-beside-known") << true;
}

// A caller who names only folders the account does not have hears so; a
// known folder named beside them is synchronised.
void tst_SyncRequest::foldersTheAccountLacks()
{
    QFETCH(bool, besideKnown);
    EasTest::expectScript(*mServer, firstSynchronisation());
    QCOMPARE(run().status, 0);
    const int before = mServer->requests().size();

    QStringList folders{QStringLiteral("0"), QStringLiteral("987654")};
    Script script{folderSync(EasTest::folderSyncReply("F2"))};
    if (besideKnown) {
        folders.append(EasDatabase::instance()->serverToLocalFolderIds(mAccount->id()).value(QStringLiteral("con")));
        script.append(sync(EasTest::syncReply(0, EasTest::syncCollection("con", "K3"))));
    }
    EasTest::expectScript(*mServer, script);
    QCOMPARE(run(folders).status, besideKnown ? 0 : int(Request::RequestStatusUnknownFolder));
    const QList<FakeEasServer::Request> requests = mServer->requests().mid(before);
    QCOMPARE(requests.size(), script.size());
    if (besideKnown) {
        QVERIFY(!requests.last().bodyXml().contains(QStringLiteral("<CollectionId>cal<")));
        QCOMPARE(key("con"), QStringLiteral("K3"));
    }
}

void tst_SyncRequest::missingDefaultFolderIsLeftOut_data()
{
    QTest::addColumn<QByteArray>("present"); // the one default folder the server has
    QTest::addColumn<int>("type");

    QTest::newRow("no-contacts-folder") << QByteArray("cal") << 8;
    QTest::newRow("no-calendar-folder") << QByteArray("con") << 9;
}

// A server without a default calendar or contacts folder: the other folder
// is synchronised and the account counts as synchronised, with no
// collection of an empty id and no endless "nothing to sync".
void tst_SyncRequest::missingDefaultFolderIsLeftOut()
{
    QFETCH(QByteArray, present);
    QFETCH(int, type);

    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F1", EasTest::folderAdd(present, type, "Only"))),
                                     folderSync(EasTest::folderSyncReply("F2")),
                                     sync(EasTest::syncReply(0, EasTest::syncCollection(present, "S1"))),
                                     sync(EasTest::syncReply(0, EasTest::syncCollection(present, "S2")))});
    QCOMPARE(run().status, 0);
    for (const FakeEasServer::Request &request : mServer->requests())
        QVERIFY2(!request.bodyXml().contains(QStringLiteral("<CollectionId><")), qPrintable(request.bodyXml()));
    QCOMPARE(key(present.constData()), QStringLiteral("S2"));
    QVERIFY(mAccount->firstSyncCompleted());
    QVERIFY(mAccount->lastSyncTime(EasAccount::ServiceEmail).isValid());
}

// A wrong hierarchy key starts the folders afresh: what the server held
// comes again without a second copy, in the same folders, and a contact
// made on the device and never uploaded stays.
void tst_SyncRequest::wrongHierarchyKeyKeepsDeviceContacts()
{
    QContactManager addressBook(ContactStorageImpl::EngineName);
    QVERIFY(synchroniseThenMakeContact(addressBook));
    const QMap<QString, QString> folders = EasDatabase::instance()->serverToLocalFolderIds(mAccount->id());

    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncStatusReply(9)),
                                     folderSync(EasTest::folderSyncReply("N1", kHierarchy)),
                                     folderSync(EasTest::folderSyncReply("N2")), syncBoth("C1", "K1"),
                                     sync(EasTest::syncReply(0, EasTest::syncCollection("cal", "C2", 1, kEventAdd)
                                                                        + EasTest::syncCollection("con", "K2", 1, kContactAdd)))});
    const Run result = run();
    QCOMPARE(result.status, 0);
    QCOMPARE(result.progress, (QList<int>{20, 20, 20, 50, 60}));
    const QList<FakeEasServer::Request> requests = mServer->requests();
    const QString afresh = requests.at(requests.size() - 4).bodyXml();
    QVERIFY2(afresh.contains(QStringLiteral("<SyncKey>0</SyncKey>")), qPrintable(afresh));
    QCOMPARE(EasDatabase::instance()->serverToLocalFolderIds(mAccount->id()), folders);
    QCOMPARE(contactNames(addressBook), (QStringList{QStringLiteral("Ann"), QStringLiteral("Devicemade")}));
    QVERIFY(contactMapped());
    QCOMPARE(EasDatabase::instance()->serverToLocalCalendarIds(mAccount->id()).size(), 1);
    QCOMPARE(key("con"), QStringLiteral("K2"));
    QVERIFY(mAccount->firstSyncCompleted());
}

void tst_SyncRequest::restartedFolderListKeepsTheEventsLocalIds_data()
{
    QTest::addColumn<bool>("deletedOnTheWeb"); // the listing names another event instead of the planning

    QTest::newRow("listed-again") << false;
    QTest::newRow("deleted-on-the-web") << true;
}

// The folder list starts again from "0" and the calendar is listed anew: the
// planning, untouched on the device, is the same event under the same local
// id; one the web deleted meanwhile goes once the listing is whole.
void tst_SyncRequest::restartedFolderListKeepsTheEventsLocalIds()
{
    QFETCH(bool, deletedOnTheWeb);

    EasTest::expectScript(*mServer, firstSynchronisation());
    QCOMPARE(run().status, 0);
    EasDatabase *database = EasDatabase::instance();
    const QString planning = database->serverToLocalCalendarIds(mAccount->id()).value(QStringLiteral("e1"));
    QVERIFY(!planning.isEmpty());
    const QString notebook = database->serverToLocalFolderIds(mAccount->id()).value(QStringLiteral("cal"));

    const QByteArray listing = deletedOnTheWeb ? "<Commands>" + datedEventAdd("e2", 1) + "</Commands>" : kEventAdd;
    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncStatusReply(9)),
                                     folderSync(EasTest::folderSyncReply("N1", kHierarchy)),
                                     folderSync(EasTest::folderSyncReply("N2")), syncBoth("C5", "K5"),
                                     sync(EasTest::syncReply(0, EasTest::syncCollection("cal", "C6", 1, listing)
                                                                        + EasTest::syncCollection("con", "K6", 1, kContactAdd)))});
    QCOMPARE(run().status, 0);
    const QMap<QString, QString> mapped = database->serverToLocalCalendarIds(mAccount->id());
    mKCal::ExtendedCalendar::Ptr calendar(new mKCal::ExtendedCalendar(QTimeZone::utc()));
    mKCal::ExtendedStorage::Ptr storage = mKCal::ExtendedCalendar::defaultStorage(calendar);
    QVERIFY(storage->open() && storage->loadNotebookIncidences(notebook));
    QCOMPARE(calendar->events().size(), 1);
    if (deletedOnTheWeb) {
        QCOMPARE(mapped.keys(), QStringList{QStringLiteral("e2")});
        QVERIFY(!calendar->event(planning));
        QCOMPARE(calendar->events().first()->summary(), QStringLiteral("Event e2"));
    } else {
        QCOMPARE(mapped, (QMap<QString, QString>{{QStringLiteral("e1"), planning}}));
        QVERIFY(calendar->event(planning));
        QCOMPARE(calendar->event(planning)->summary(), QStringLiteral("Planning"));
    }
    QVERIFY(database->retakenCollections(mAccount->id()).isEmpty());
    EAS_VERIFY_SERVER(*mServer);
}

void tst_SyncRequest::removalOutlivesHierarchyRestart_data()
{
    QTest::addColumn<bool>("contact"); // the contact removed, else the event
    QTest::addColumn<Script>("script");

    // The server lists both items again from "0", then takes the removal.
    const ScriptStep listing = sync(EasTest::syncReply(0, EasTest::syncCollection("cal", "C6", 1, kEventAdd)
                                                              + EasTest::syncCollection("con", "K6", 1, kContactAdd)));
    const Script again{folderSync(EasTest::folderSyncReply("N1", kHierarchy)), folderSync(EasTest::folderSyncReply("N2")),
                       syncBoth("C5", "K5"), listing, syncBoth("C7", "K7")};
    const Script wrongKey = Script{folderSync(EasTest::folderSyncStatusReply(9))} + again;
    // After error pages the collections keep their keys, which the server
    // that started its folders again refuses.
    const Script pages = EasTest::repeated(folderSync(EasTest::errorPage()), 2)
            + Script{folderSync(EasTest::folderSyncReply("N1", kHierarchy)), folderSync(EasTest::folderSyncReply("N2")),
                     syncStatus(3), syncBoth("C5", "K5"), listing, syncBoth("C7", "K7")};
    const Script refusedKey{folderSync(EasTest::folderSyncReply("F2")), syncStatus(3), syncBoth("C5", "K5"), listing,
                            syncBoth("C7", "K7")};
    QTest::newRow("contact-removed") << true << wrongKey;
    QTest::newRow("event-removed") << false << wrongKey;
    QTest::newRow("contact-removed-error-pages") << true << pages;
    QTest::newRow("event-removed-error-pages") << false << pages;
    QTest::newRow("contact-removed-refused-key") << true << refusedKey;
    QTest::newRow("event-removed-refused-key") << false << refusedKey;
}

// The user removes a server's item on the device, and before the removal
// goes up the hierarchy starts again from "0": the server lists its copy
// again, which stays away from the device, and the removal still goes up.
void tst_SyncRequest::removalOutlivesHierarchyRestart()
{
    QFETCH(bool, contact);
    QFETCH(Script, script);

    QVERIFY(synchroniseWithUploads());
    EasDatabase *database = EasDatabase::instance();
    const QString notebook = database->serverToLocalFolderIds(mAccount->id()).value(QStringLiteral("cal"));
    if (contact) {
        const QString contactId = database->serverToLocalContactIds(mAccount->id()).value(QStringLiteral("c1"));
        QVERIFY(QContactManager(ContactStorageImpl::EngineName).removeContact(QContactId::fromString(contactId)));
    } else {
        mKCal::ExtendedCalendar::Ptr calendar(new mKCal::ExtendedCalendar(QTimeZone::utc()));
        mKCal::ExtendedStorage::Ptr storage = mKCal::ExtendedCalendar::defaultStorage(calendar);
        QVERIFY(storage->open() && storage->loadNotebookIncidences(notebook));
        QCOMPARE(calendar->events().size(), 1);
        QVERIFY(calendar->deleteEvent(calendar->events().first()) && storage->save());
    }

    const int before = mServer->requests().size();
    EasTest::expectScript(*mServer, script);
    QCOMPARE(run().status, 0);
    QString sent;
    const QList<FakeEasServer::Request> requests = mServer->requests();
    for (int i = before; i < requests.size(); ++i)
        sent += requests.at(i).bodyXml().simplified().remove(QLatin1Char(' '));
    const QString removed = contact ? QStringLiteral("<Delete><ServerId>c1</ServerId></Delete>")
                                    : QStringLiteral("<Delete><ServerId>e1</ServerId></Delete>");
    QVERIFY2(sent.contains(removed), qPrintable(sent));
    QContactManager addressBook(ContactStorageImpl::EngineName);
    QCOMPARE(contactNames(addressBook), contact ? QStringList() : QStringList{QStringLiteral("Ann")});
    mKCal::ExtendedCalendar::Ptr calendar(new mKCal::ExtendedCalendar(QTimeZone::utc()));
    mKCal::ExtendedStorage::Ptr storage = mKCal::ExtendedCalendar::defaultStorage(calendar);
    QVERIFY(storage->open() && storage->loadNotebookIncidences(notebook));
    QCOMPARE(calendar->events().size(), contact ? 1 : 0);
    EAS_VERIFY_SERVER(*mServer);
}

// The web deletes Ann; the folder list starts again, and the request ends
// after the first window of the contacts' listing from "0", which names Bob.
// The next request cannot tell what that listing left out: the contacts are
// listed again from "0", and Ann, whom the whole listing leaves out, goes.
void tst_SyncRequest::restartedFolderListCutShortStillDropsWhatTheServerDeleted()
{
    EasTest::expectScript(*mServer, firstSynchronisation());
    QCOMPARE(run().status, 0);
    QContactManager addressBook(ContactStorageImpl::EngineName);
    QCOMPARE(contactNames(addressBook), QStringList{QStringLiteral("Ann")});

    const QByteArray bob = contactAdd("c3", "Bob");
    EasTest::expectScript(
            *mServer,
            {folderSync(EasTest::folderSyncStatusReply(9)), folderSync(EasTest::folderSyncReply("N1", kHierarchy)),
             folderSync(EasTest::folderSyncReply("N2")), syncBoth("C5", "K5"),
             sync(EasTest::syncReply(0, EasTest::syncCollection("cal", "C6", 1, kEventAdd)
                                                + window("K6", bob, true))),
             sync("http:503")});
    QVERIFY(run().status != 0);
    QCOMPARE(key("con"), QStringLiteral("K6"));

    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("N3")),
                                     sync(EasTest::syncReply(0, EasTest::syncCollection("con", "K7"))),
                                     sync(EasTest::syncReply(0, window("K8", bob, false)))});
    QCOMPARE(run().status, 0);
    QCOMPARE(contactNames(addressBook), QStringList{QStringLiteral("Bob")});
    QVERIFY(!EasDatabase::instance()->serverToLocalContactIds(mAccount->id()).contains(QStringLiteral("c1")));
    QCOMPARE(waitingContacts(), 0);
    QVERIFY(EasDatabase::instance()->retakenCollections(mAccount->id()).isEmpty());
    EAS_VERIFY_SERVER(*mServer);
}

void tst_SyncRequest::contactTheListingLeavesOutGoesWithWhatOnlyTheDeviceHeld_data()
{
    QTest::addColumn<bool>("lostAnswer"); // a Sync's answer lost first: the folders are taken again in place
    QTest::addColumn<Script>("script");
    QTest::addColumn<bool>("listed");     // the listing from "0" names Ann
    QTest::addColumn<QByteArray>("annId"); // under this server id
    QTest::addColumn<bool>("phoneOnly");  // Ann holds the detail the protocol cannot carry

    const auto listing = [](bool ann, const QByteArray &annId = "c1") {
        // Under a new id, Ann as first listed: her whole name.
        const QByteArray annAdd = annId == "c1" ? contactAdd(annId, "Ann") : annAs(annId);
        const QByteArray contacts = (ann ? annAdd : QByteArray()) + contactAdd("c3", "Bob");
        return sync(EasTest::syncReply(0, EasTest::syncCollection("cal", "C6", 1, kEventAdd)
                                                  + EasTest::syncCollection("con", "K6", 1,
                                                                            "<Commands>" + contacts + "</Commands>")));
    };
    const ScriptStep refused = sync(EasTest::syncReply(0, EasTest::syncCollection("cal", "0", 3)
                                                              + EasTest::syncCollection("con", "0", 3)));
    const Script again{folderSync(EasTest::folderSyncReply("N1", kHierarchy)), folderSync(EasTest::folderSyncReply("N2"))};
    for (bool ann : {false, true}) {
        const char *const named = ann ? "-named" : "-left-out";
        QTest::newRow(QByteArray("refused-keys").append(named))
                << false << Script{folderSync(EasTest::folderSyncReply("F2")), refused, syncBoth("C5", "K5"), listing(ann)}
                << ann << QByteArray("c1") << true;
        QTest::newRow(QByteArray("hierarchy-wrong-key").append(named))
                << false
                << Script{folderSync(EasTest::folderSyncStatusReply(9))} + again
                           + Script{syncBoth("C5", "K5"), listing(ann)}
                << ann << QByteArray("c1") << true;
        QTest::newRow(QByteArray("lost-answer").append(named))
                << true << Script{folderSync(EasTest::folderSyncReply("F2")), syncBoth("C5", "K5"), listing(ann)} << ann
                << QByteArray("c1") << true;
    }
    // A server that numbers its contacts anew in the listing.
    for (bool phoneOnly : {true, false}) {
        const char *const held = phoneOnly ? "" : "-nothing-phone-only";
        QTest::newRow(QByteArray("refused-keys-new-id").append(held))
                << false
                << Script{folderSync(EasTest::folderSyncReply("F2")), refused, syncBoth("C5", "K5"), listing(true, "c9")}
                << true << QByteArray("c9") << phoneOnly;
        QTest::newRow(QByteArray("hierarchy-wrong-key-new-id").append(held))
                << false
                << Script{folderSync(EasTest::folderSyncStatusReply(9))} + again
                           + Script{syncBoth("C5", "K5"), listing(true, "c9")}
                << true << QByteArray("c9") << phoneOnly;
        QTest::newRow(QByteArray("lost-answer-new-id").append(held))
                << true
                << Script{folderSync(EasTest::folderSyncReply("F2")), syncBoth("C5", "K5"), listing(true, "c9")}
                << true << QByteArray("c9") << phoneOnly;
    }
}

// Ann holds a detail the protocol cannot carry, untouched since the last
// upload. A whole listing from "0" that leaves her out says the server
// deleted her: she goes, that detail with her, and nothing goes up; named,
// she stays with it, also under a new server id, found by her content:
// never twice.
void tst_SyncRequest::contactTheListingLeavesOutGoesWithWhatOnlyTheDeviceHeld()
{
    QFETCH(bool, lostAnswer);
    QFETCH(Script, script);
    QFETCH(bool, listed);
    QFETCH(QByteArray, annId);
    QFETCH(bool, phoneOnly);

    QContactManager addressBook(ContactStorageImpl::EngineName);
    QVERIFY(synchroniseWithUploads());
    const QString ann = EasDatabase::instance()->serverToLocalContactIds(mAccount->id()).value(QStringLiteral("c1"));
    if (phoneOnly)
        QVERIFY(giveSipAddress(addressBook, ann, QStringLiteral("sip:ann@example.test")));
    mAccount->contactStorage()->uploadedLocalChanges({}, {ann}, {});
    QCOMPARE(waitingContacts(), 0);
    if (lostAnswer)
        QVERIFY(loseSyncAnswer());

    EasTest::expectScript(*mServer, script);
    QCOMPARE(run().status, 0);
    QCOMPARE(contactNames(addressBook),
             listed ? (QStringList{QStringLiteral("Ann"), QStringLiteral("Bob")}) : QStringList{QStringLiteral("Bob")});
    const QMap<QString, QString> mapped = EasDatabase::instance()->serverToLocalContactIds(mAccount->id());
    QCOMPARE(mapped.contains(QString::fromLatin1(annId)), listed);
    if (!listed)
        QVERIFY(addressBook.contact(QContactId::fromString(ann)).isEmpty());
    if (phoneOnly && listed) {
        QCOMPARE(mapped.value(QString::fromLatin1(annId), ann), ann);
        QCOMPARE(addressBook.contact(QContactId::fromString(ann)).detail<QContactOnlineAccount>().accountUri(),
                 QStringLiteral("sip:ann@example.test"));
    }
    QCOMPARE(mapped.size(), listed ? 2 : 1);
    QCOMPARE(waitingContacts(), 0);
    QCOMPARE(key("con"), QStringLiteral("K6"));
    EAS_VERIFY_SERVER(*mServer);
}

// The reply to a FolderSync is lost; the folder list comes again from "0",
// after which the server refuses both folders' keys and lists them again
// from "0", the address book in two windows, Ann in the second. While that
// runs the phone shows Ann and the event at every exchange; after it both
// keep their local ids.
void tst_SyncRequest::refusedKeysAfterLostFolderSyncKeepContactsAndEvents()
{
    QContactManager addressBook(ContactStorageImpl::EngineName);
    EasTest::expectScript(*mServer, firstSynchronisation());
    QCOMPARE(run().status, 0);
    const QString ann = EasDatabase::instance()->serverToLocalContactIds(mAccount->id()).value(QStringLiteral("c1"));
    const QString event = EasDatabase::instance()->serverToLocalCalendarIds(mAccount->id()).value(QStringLiteral("e1"));
    QVERIFY(!ann.isEmpty());
    QCOMPARE(eventSummary(event), QStringLiteral("Planning"));
    mServer->expect(QStringLiteral("FolderSync")).drop();
    QVERIFY(run().status != 0);

    const ScriptStep refused = sync(EasTest::syncReply(0, EasTest::syncCollection("cal", "0", 3)
                                                              + EasTest::syncCollection("con", "0", 3)));
    EasTest::expectScript(
            *mServer,
            {folderSync(EasTest::folderSyncReply("N1", kHierarchy)), folderSync(EasTest::folderSyncReply("N2")),
             refused, syncBoth("C5", "K5"),
             sync(EasTest::syncReply(0, EasTest::syncCollection("cal", "C6", 1, kEventAdd)
                                                + window("K6", contactAdd("c3", "Bob"), true))),
             sync(EasTest::syncReply(0, window("K7", contactAdd("c1", "Ann"), false)))});
    QStringList shown;
    QObject watcher;
    connect(mServer, &FakeEasServer::requestArrived, &watcher, [&] {
        QStringList names = contactNames(addressBook);
        names.removeAll(QStringLiteral("Bob"));
        shown.append(names.join(QLatin1Char(',')) + QLatin1Char('/') + eventSummary(event));
    });
    QCOMPARE(run().status, 0);
    QCOMPARE(shown.size(), 6);
    shown.removeDuplicates();
    QCOMPARE(shown, QStringList{QStringLiteral("Ann/Planning")});
    QCOMPARE(contactNames(addressBook), (QStringList{QStringLiteral("Ann"), QStringLiteral("Bob")}));
    QCOMPARE(EasDatabase::instance()->serverToLocalContactIds(mAccount->id()).value(QStringLiteral("c1")), ann);
    QCOMPARE(EasDatabase::instance()->serverToLocalCalendarIds(mAccount->id()).value(QStringLiteral("e1")), event);
    QCOMPARE(key("con"), QStringLiteral("K7"));
    QVERIFY(EasDatabase::instance()->retakenCollections(mAccount->id()).isEmpty());
    EAS_VERIFY_SERVER(*mServer);
}

// A listing from "0" after a refused key ends before it is whole: the next
// request takes the folder from "0" again, still in place, and only then
// does what the listing left out go.
void tst_SyncRequest::refusedKeyRetakeBrokenOffGoesOnInPlace()
{
    QContactManager addressBook(ContactStorageImpl::EngineName);
    EasTest::expectScript(*mServer, firstSynchronisation());
    QCOMPARE(run().status, 0);
    const QString ann = EasDatabase::instance()->serverToLocalContactIds(mAccount->id()).value(QStringLiteral("c1"));
    QVERIFY(!ann.isEmpty());

    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F2")),
                                     sync(EasTest::syncReply(0, EasTest::syncCollection("con", "0", 3))),
                                     sync(EasTest::syncReply(0, EasTest::syncCollection("con", "K5"))),
                                     sync(EasTest::syncReply(0, window("K6", contactAdd("c3", "Bob"), true))),
                                     sync("http:503")});
    QVERIFY(run().status != 0);
    QCOMPARE(contactNames(addressBook), (QStringList{QStringLiteral("Ann"), QStringLiteral("Bob")}));
    QCOMPARE(EasDatabase::instance()->retakenCollections(mAccount->id()).value(QStringLiteral("con")),
             EasDatabase::Retake::AfterRefusedKey);

    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F2")),
                                     sync(EasTest::syncReply(0, EasTest::syncCollection("con", "K7"))),
                                     sync(EasTest::syncReply(0, window("K8", contactAdd("c1", "Ann"), false)))});
    QCOMPARE(run().status, 0);
    QCOMPARE(contactNames(addressBook), QStringList{QStringLiteral("Ann")});
    QCOMPARE(EasDatabase::instance()->serverToLocalContactIds(mAccount->id()).value(QStringLiteral("c1")), ann);
    QCOMPARE(key("con"), QStringLiteral("K8"));
    QVERIFY(EasDatabase::instance()->retakenCollections(mAccount->id()).isEmpty());
    EAS_VERIFY_SERVER(*mServer);
}

// The hierarchy starts again and the server names its folders anew: they
// stay the same folders, and the contact changed on the device keeps its
// local id and its change, which goes up under the folder's new id with the
// device's new contact and the removal of the server's event.
void tst_SyncRequest::newFolderIdsKeepItemsAndChanges()
{
    QContactManager addressBook(ContactStorageImpl::EngineName);
    QVERIFY(synchroniseWithUploads());
    EasDatabase *database = EasDatabase::instance();
    const QMap<QString, QString> folders = database->serverToLocalFolderIds(mAccount->id());
    const QString ann = database->serverToLocalContactIds(mAccount->id()).value(QStringLiteral("c1"));
    QContact changed = addressBook.contact(QContactId::fromString(ann));
    QContactName name = changed.detail<QContactName>();
    name.setFirstName(QStringLiteral("Anna"));
    QVERIFY(changed.saveDetail(&name) && addressBook.saveContact(&changed));
    const QString made = addDeviceContact(addressBook, QStringLiteral("Devicemade")).id().toString();
    {
        mKCal::ExtendedCalendar::Ptr calendar(new mKCal::ExtendedCalendar(QTimeZone::utc()));
        mKCal::ExtendedStorage::Ptr storage = mKCal::ExtendedCalendar::defaultStorage(calendar);
        QVERIFY(storage->open() && storage->loadNotebookIncidences(folders.value(QStringLiteral("cal"))));
        QCOMPARE(calendar->events().size(), 1);
        QVERIFY(calendar->deleteEvent(calendar->events().first()));
        QVERIFY(storage->save());
    }

    const QByteArray renamed = EasTest::folderAdd("cal-2", 8, "Calendar") + EasTest::folderAdd("con-2", 9, "Contacts")
            + EasTest::folderAdd("inbox-2", 2, "Inbox") + EasTest::folderAdd("out-2", 6, "Outbox")
            + EasTest::folderAdd("notes-2", 10, "Notes");
    const auto both = [](const QByteArray &calKey, const QByteArray &conKey, const QByteArray &cal = QByteArray(),
                         const QByteArray &con = QByteArray()) {
        return sync(EasTest::syncReply(0, EasTest::syncCollection("cal-2", calKey, 1, cal)
                                                  + EasTest::syncCollection("con-2", conKey, 1, con)));
    };
    const QByteArray taken = "<Responses>" + addAnswer(clientId(made), 1, "c9") + "</Responses>";
    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncStatusReply(9)),
                                     folderSync(EasTest::folderSyncReply("N1", renamed)),
                                     folderSync(EasTest::folderSyncReply("N2")), both("C1", "K1"),
                                     both("C2", "K2", kEventAdd, kContactAdd), both("C3", "K3", QByteArray(), taken)});
    QCOMPARE(run().status, 0);

    QMap<QString, QString> renamedFolders;
    for (auto it = folders.cbegin(); it != folders.cend(); ++it)
        renamedFolders.insert(it.key().isEmpty() ? it.key() : it.key() + QStringLiteral("-2"), it.value());
    QCOMPARE(database->serverToLocalFolderIds(mAccount->id()), renamedFolders);
    const QString upload = mServer->requests().last().bodyXml().remove(QRegularExpression(QStringLiteral("\\n *")));
    QVERIFY2(upload.contains(QStringLiteral("<CollectionId>con-2</CollectionId>"))
                     && upload.contains(QStringLiteral("<Change><ServerId>c1</ServerId>"))
                     && upload.contains(QStringLiteral(">Anna<"))
                     && upload.contains(QStringLiteral("<ClientId>") + clientId(made))
                     && upload.contains(QStringLiteral("<Delete><ServerId>e1</ServerId>")),
             qPrintable(upload));
    QCOMPARE(database->serverToLocalContactIds(mAccount->id()).value(QStringLiteral("c1")), ann);
    QVERIFY(database->localContactIds(mAccount->id(), QStringLiteral("con-2")).contains(ann));
    QCOMPARE(database->serverToLocalContactIds(mAccount->id()).value(QStringLiteral("c9")), made);
    QCOMPARE(contactNames(addressBook, "con-2"), (QStringList{QStringLiteral("Anna"), QStringLiteral("Devicemade")}));
    QCOMPARE(waitingContacts(false, "con-2"), 0);
    QVERIFY(database->serverToLocalCalendarIds(mAccount->id()).isEmpty());
    QCOMPARE(key("con-2"), QStringLiteral("K3"));
}

// The server takes a contact made on the device and sends one of its own,
// which the store then fails to keep: the upload is still on record (the
// mapping, no change mark), so the next synchronisation brings the contact
// back from the server and never sends it up as a new one again.
void tst_SyncRequest::uploadedContactIsNotSentAgainWhenStoringFails()
{
    QContactManager addressBook(ContactStorageImpl::EngineName);
    const QString localId = synchroniseThenMakeUploadedContact(addressBook);
    QVERIFY(!localId.isEmpty());

    ScriptedContactStorage::of(mAccount)->refuseServerChanges = true;
    const QByteArray taken = "<Responses>" + addAnswer(clientId(localId), 1, "c2") + "</Responses>";
    EasTest::expectScript(
            *mServer,
            {folderSync(EasTest::folderSyncReply("F2")),
             sync(EasTest::syncReply(0, EasTest::syncCollection("cal", "C4")
                                                + EasTest::syncCollection("con", "K3", 1,
                                                                          "<Commands>" + contactAdd("c3", "Bea")
                                                                                  + "</Commands>" + taken)))});
    QCOMPARE(run().status, int(Request::RequestStatusFailed));
    const QString upload = mServer->requests().last().bodyXml();
    QVERIFY2(upload.contains(QStringLiteral("<ClientId>") + clientId(localId)), qPrintable(upload));
    QCOMPARE(key("cal"), QStringLiteral("C4"));
    QCOMPARE(key("con"), QStringLiteral("K2"));
    QCOMPARE(EasDatabase::instance()->serverToLocalContactIds(mAccount->id()).value(QStringLiteral("c2")), localId);
    QCOMPARE(waitingContacts(), 0);

    ScriptedContactStorage::of(mAccount)->refuseServerChanges = false;
    const int before = mServer->requests().size();
    EasTest::expectScript(
            *mServer,
            {folderSync(EasTest::folderSyncReply("F2")), sync(EasTest::syncReply(0, EasTest::syncCollection("con", "R1"))),
             sync(EasTest::syncReply(0, EasTest::syncCollection("cal", "C5")
                                                + EasTest::syncCollection("con", "R2", 1,
                                                                          "<Commands>" + contactAdd("c1", "Ann")
                                                                                  + contactAdd("c2", "Devicemade")
                                                                                  + contactAdd("c3", "Bea")
                                                                                  + "</Commands>")))});
    // The folder whose changes were not stored starts again from "0".
    const Run again = run();
    QCOMPARE(again.status, 0);
    QCOMPARE(again.progress, (QList<int>{20, 80, 60}));
    const QList<FakeEasServer::Request> requests = mServer->requests();
    for (int i = before; i < requests.size(); ++i)
        QVERIFY2(!requests.at(i).bodyXml().contains(QStringLiteral("<Add>")), qPrintable(requests.at(i).bodyXml()));
    QCOMPARE(contactNames(addressBook),
             (QStringList{QStringLiteral("Ann"), QStringLiteral("Bea"), QStringLiteral("Devicemade")}));
    QCOMPARE(key("con"), QStringLiteral("R2"));
}

// A server may answer a Sync that carries the device's changes with none of
// its own and the same key: one more Sync without changes asks for them, so
// that the device's next upload does not undo what it never saw.
void tst_SyncRequest::serverChangesHeldBackFromAnUploadAreAskedFor()
{
    QContactManager addressBook(ContactStorageImpl::EngineName);
    const QString localId = synchroniseThenMakeUploadedContact(addressBook);
    QVERIFY(!localId.isEmpty());

    const QByteArray taken = "<Responses>" + addAnswer(clientId(localId), 1, "c2") + "</Responses>";
    const int before = mServer->requests().size();
    EasTest::expectScript(
            *mServer,
            {folderSync(EasTest::folderSyncReply("F2")),
             sync(EasTest::syncReply(0, EasTest::syncCollection("cal", "C4")
                                                + EasTest::syncCollection("con", "K2", 1, taken))),
             sync(EasTest::syncReply(0, EasTest::syncCollection("con", "K3", 1,
                                                                "<Commands>" + contactAdd("c3", "Bea")
                                                                        + "</Commands>")))});
    QCOMPARE(run().status, 0);
    const QList<FakeEasServer::Request> requests = mServer->requests();
    QCOMPARE(requests.size(), before + 3);
    QVERIFY2(!requests.last().bodyXml().contains(QStringLiteral("<Commands>")), qPrintable(requests.last().bodyXml()));
    QVERIFY(!requests.last().bodyXml().contains(QStringLiteral("<CollectionId>cal")));
    QCOMPARE(key("con"), QStringLiteral("K3"));
    QCOMPARE(contactNames(addressBook),
             (QStringList{QStringLiteral("Ann"), QStringLiteral("Bea"), QStringLiteral("Devicemade")}));
}

// The answer to an upload is lost beyond what the transport sends again:
// this server takes such a request as answered, so the next synchronisation
// starts the folders of that Sync again from "0", keeps the device's contact,
// brings the server's contacts back and then sends the device's up again
// with the same ClientId.
void tst_SyncRequest::lostUploadAnswerStartsTheFoldersAgain()
{
    QContactManager addressBook(ContactStorageImpl::EngineName);
    const QString localId = synchroniseThenMakeUploadedContact(addressBook);
    QVERIFY(!localId.isEmpty());

    QVERIFY(loseSyncAnswer());
    const QString lost = mServer->requests().last().bodyXml();
    QVERIFY2(lost.contains(QStringLiteral("<ClientId>") + clientId(localId)), qPrintable(lost));
    QCOMPARE(key("con"), QStringLiteral("K2"));

    const QByteArray taken = "<Responses>" + addAnswer(clientId(localId), 1, "c2") + "</Responses>";
    const int before = mServer->requests().size();
    EasTest::expectScript(*mServer,
                          retakeThen(sync(EasTest::syncReply(0, EasTest::syncCollection("con", "K7", 1, taken)))));
    QCOMPARE(run().status, 0);
    const QList<FakeEasServer::Request> requests = mServer->requests();
    QCOMPARE(requests.size(), before + 4);
    const QString resync = requests.at(before + 1).bodyXml();
    QVERIFY2(resync.count(QStringLiteral("<SyncKey>0</SyncKey>")) == 2, qPrintable(resync));
    // The server's items come first: a reply to changes may carry none.
    const QString download = requests.at(before + 2).bodyXml();
    QVERIFY2(!download.contains(QStringLiteral("<Commands>")), qPrintable(download));
    const QString upload = requests.at(before + 3).bodyXml();
    QVERIFY2(upload.contains(QStringLiteral("<SyncKey>K6</SyncKey>")) && upload.contains(QStringLiteral("<ClientId>") + clientId(localId)),
             qPrintable(upload));
    QCOMPARE(EasDatabase::instance()->serverToLocalContactIds(mAccount->id()).keys(localId),
             QList<QString>{QStringLiteral("c2")});
    QCOMPARE(contactNames(addressBook), (QStringList{QStringLiteral("Ann"), QStringLiteral("Devicemade")}));
    QCOMPARE(waitingContacts(), 0);
    QCOMPARE(key("con"), QStringLiteral("K7"));
}

// The answer to the device's new contact is lost, the user removes the
// contact, and the retake's listing is left out of a reply that refuses the
// calendar's key (so a server stops there): the listing is not whole yet.
// The contacts are asked again, the server's copy of the removed contact is
// known as that contact, and its deletion goes up under the copy's id.
void tst_SyncRequest::deletionOfAContactWhoseUploadIsUnsettledWaitsForItsServerId()
{
    QContactManager addressBook(ContactStorageImpl::EngineName);
    const QString localId = synchroniseThenMakeUploadedContact(addressBook);
    QVERIFY(!localId.isEmpty());
    QVERIFY(loseSyncAnswer());
    QVERIFY(addressBook.removeContact(QContactId::fromString(localId)));

    const QByteArray listing = "<Commands>" + contactAdd("c1", "Ann") + contactAdd("c2", "Devicemade") + "</Commands>";
    int before = mServer->requests().size();
    EasTest::expectScript(
            *mServer,
            {folderSync(EasTest::folderSyncReply("F2")), syncBoth("C5", "K5"),
             sync(EasTest::syncReply(0, EasTest::syncCollection("cal", "C6", 3))),
             sync(EasTest::syncReply(0, EasTest::syncCollection("cal", "C7"))),
             sync(EasTest::syncReply(0, EasTest::syncCollection("cal", "C8")
                                                + EasTest::syncCollection("con", "K6", 1, listing)))});
    QCOMPARE(run().status, 0);
    QList<FakeEasServer::Request> requests = mServer->requests();
    QCOMPARE(requests.size(), before + 5);
    const QString askedAgain = requests.last().bodyXml();
    QVERIFY2(askedAgain.contains(QStringLiteral("<SyncKey>K5</SyncKey>")), qPrintable(askedAgain));
    QCOMPARE(contactNames(addressBook), QStringList{QStringLiteral("Ann")});
    QCOMPARE(EasDatabase::instance()->serverToLocalContactIds(mAccount->id()).value(QStringLiteral("c2")), localId);

    before = requests.size();
    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F2")), syncBoth("C9", "K7")});
    QCOMPARE(run().status, 0);
    requests = mServer->requests();
    QCOMPARE(requests.size(), before + 2);
    const QString deletion = requests.last().bodyXml();
    QVERIFY2(deletion.contains(QRegularExpression(QStringLiteral("<Delete>\\s*<ServerId>c2</ServerId>"))),
             qPrintable(deletion));
    QVERIFY2(!deletion.contains(QStringLiteral("<Add>")), qPrintable(deletion));
    QCOMPARE(contactNames(addressBook), QStringList{QStringLiteral("Ann")});
    QCOMPARE(key("con"), QStringLiteral("K7"));
}

// The device's new contact goes up beside the calendar, whose key the
// server refuses; the reply stops there and leaves the contacts out, though
// the server took the contact. Its answer is lost: the contacts are taken
// again from "0" with the calendar, and the server's copy is the device's
// contact, not a second one: what the device holds goes up as its change.
void tst_SyncRequest::uploadLeftOutOfAReplyIsTakenAsALostAnswer()
{
    QContactManager addressBook(ContactStorageImpl::EngineName);
    const QString localId = synchroniseThenMakeUploadedContact(addressBook);
    QVERIFY(!localId.isEmpty());

    const QByteArray listing = "<Commands>" + contactAdd("c1", "Ann") + contactAdd("c2", "Devicemade") + "</Commands>";
    const int before = mServer->requests().size();
    EasTest::expectScript(
            *mServer,
            {folderSync(EasTest::folderSyncReply("F2")),
             sync(EasTest::syncReply(0, EasTest::syncCollection("cal", "C4", 3))), syncBoth("C5", "K5"),
             sync(EasTest::syncReply(0, EasTest::syncCollection("cal", "C6")
                                                + EasTest::syncCollection("con", "K6", 1, listing))),
             sync(EasTest::syncReply(0, EasTest::syncCollection("con", "K7")))});
    QCOMPARE(run().status, 0);
    const QList<FakeEasServer::Request> requests = mServer->requests();
    QCOMPARE(requests.size(), before + 5);
    QVERIFY2(requests.at(before + 1).bodyXml().contains(QStringLiteral("<ClientId>") + clientId(localId)),
             qPrintable(requests.at(before + 1).bodyXml()));
    const QString retake = requests.at(before + 2).bodyXml();
    QVERIFY2(retake.count(QStringLiteral("<SyncKey>0</SyncKey>")) == 2, qPrintable(retake));
    for (int i = before + 2; i < requests.size(); ++i)
        QVERIFY2(!requests.at(i).bodyXml().contains(QStringLiteral("<Add>")), qPrintable(requests.at(i).bodyXml()));
    QVERIFY2(requests.last().bodyXml().contains(QStringLiteral("<Change>")), qPrintable(requests.last().bodyXml()));
    QCOMPARE(EasDatabase::instance()->serverToLocalContactIds(mAccount->id()).value(QStringLiteral("c2")), localId);
    QCOMPARE(contactNames(addressBook), (QStringList{QStringLiteral("Ann"), QStringLiteral("Devicemade")}));
    QCOMPARE(key("con"), QStringLiteral("K7"));
}

void tst_SyncRequest::retakeBrokenOffGoesOnInTheNextRequest_data()
{
    QTest::addColumn<Script>("brokenOff"); // after the FolderSync
    QTest::addColumn<QString>("keyLeft");
    QTest::addColumn<Script>("resumed");   // after the FolderSync, up to the device's change

    const QByteArray ann = contactAdd("c1", "Ann");
    const QByteArray copy = contactAdd("c2", "Devicemade");
    const Script fromStart{syncBoth("C5", "K5"),
                           sync(EasTest::syncReply(0, EasTest::syncCollection("cal", "C6")
                                                              + EasTest::syncCollection("con", "K7", 1,
                                                                                        "<Commands>" + ann + copy
                                                                                                + "</Commands>")))};
    QTest::newRow("before-the-first-key") << Script{sync("http:503")} << QStringLiteral("0") << fromStart;
    // The stores kept their items: the listing must be whole before those
    // it does not name go, so it starts again.
    QTest::newRow("after-the-first-window")
            << Script{syncBoth("C5", "K5"),
                      sync(EasTest::syncReply(0, EasTest::syncCollection("cal", "C6")
                                                         + EasTest::syncCollection("con", "K6", 1,
                                                                                   "<MoreAvailable/><Commands>"
                                                                                           + ann + "</Commands>"))),
                      sync("http:503")}
            << QStringLiteral("K6") << fromStart;
}

// The folders taken again after a lost answer, and the request ends before
// the server's items are all in: the next one takes them again from "0". The server's copy of the device's contact takes the device's
// contact's place; nothing goes up as new, and the device's own version goes
// up as a change of that copy once it came.
void tst_SyncRequest::retakeBrokenOffGoesOnInTheNextRequest()
{
    QFETCH(Script, brokenOff);
    QFETCH(QString, keyLeft);
    QFETCH(Script, resumed);

    QContactManager addressBook(ContactStorageImpl::EngineName);
    const QString localId = synchroniseThenMakeUploadedContact(addressBook);
    QVERIFY(!localId.isEmpty());
    QVERIFY(loseSyncAnswer());

    EasTest::expectScript(*mServer, Script{folderSync(EasTest::folderSyncReply("F2"))} + brokenOff);
    QVERIFY(run().status != 0);
    QCOMPARE(key("con"), keyLeft);
    QCOMPARE(EasDatabase::instance()->retakenCollections(mAccount->id()).value(QStringLiteral("con")),
             EasDatabase::Retake::AfterLostReply);

    const int before = mServer->requests().size();
    EasTest::expectScript(*mServer, Script{folderSync(EasTest::folderSyncReply("F2"))} + resumed
                                            + Script{sync(EasTest::syncReply(0, EasTest::syncCollection("con", "K8")))});
    QCOMPARE(run().status, 0);
    const QList<FakeEasServer::Request> requests = mServer->requests();
    for (int i = before; i < requests.size(); ++i)
        QVERIFY2(!requests.at(i).bodyXml().contains(QStringLiteral("<ClientId>")), qPrintable(requests.at(i).bodyXml()));
    QVERIFY2(requests.last().bodyXml().contains(QStringLiteral("<Change>")), qPrintable(requests.last().bodyXml()));
    QCOMPARE(contactNames(addressBook), (QStringList{QStringLiteral("Ann"), QStringLiteral("Devicemade")}));
    QCOMPARE(EasDatabase::instance()->serverToLocalContactIds(mAccount->id()).keys(localId),
             QList<QString>{QStringLiteral("c2")});
    QCOMPARE(waitingContacts(), 0);
    QVERIFY(EasDatabase::instance()->retakenCollections(mAccount->id()).isEmpty());
}

void tst_SyncRequest::retakeMatchesItemsByServerId_data()
{
    QTest::addColumn<QString>("device");     // before the lost answer: "changed" (Ann and the event renamed),
                                             // "gone" (the event out of the calendar without a removal record)
    QTest::addColumn<QByteArray>("listing"); // the commands of each folder's listing from "0", %1 the summary
    QTest::addColumn<QString>("summary");    // the server's event summary in the listing
    QTest::addColumn<QStringList>("names");  // the contacts after, Ann kept under her local id when there
    QTest::addColumn<QString>("event");      // the event's summary after, empty when gone

    QTest::newRow("named-unchanged") << QString() << QByteArray("Ann") << QStringLiteral("Planning")
                                     << QStringList{QStringLiteral("Ann")} << QStringLiteral("Planning");
    QTest::newRow("named-changed-on-server")
            << QString() << QByteArray("Anne") << QStringLiteral("Planning moved") << QStringList{QStringLiteral("Anne")}
            << QStringLiteral("Planning moved");
    QTest::newRow("not-named") << QString() << QByteArray() << QString() << QStringList() << QString();
    QTest::newRow("changed-on-device")
            << QStringLiteral("changed") << QByteArray("Ann") << QStringLiteral("Planning")
            << QStringList{QStringLiteral("Annie")} << QStringLiteral("Planning here");
    // Nothing waits to go up for it: the listing brings it back, as a new event.
    QTest::newRow("event-gone-without-record")
            << QStringLiteral("gone") << QByteArray("Ann") << QStringLiteral("Planning")
            << QStringList{QStringLiteral("Ann")} << QStringLiteral("Planning");
}

// A Sync's answer is lost and the folders are taken again from "0" with the
// stores as they are: an item the listing names keeps its local id and takes
// the server's version, unless the device changed it (its change goes up
// once the listing is in); one it does not name goes once it is in. A
// server's item new to the device comes in beside them, and so does one
// that left the device without a removal record.
void tst_SyncRequest::retakeMatchesItemsByServerId()
{
    QFETCH(QString, device);
    QFETCH(QByteArray, listing);
    QFETCH(QString, summary);
    QFETCH(QStringList, names);
    QFETCH(QString, event);

    QContactManager addressBook(ContactStorageImpl::EngineName);
    QVERIFY(synchroniseWithUploads());
    const QString contactId = EasDatabase::instance()->serverToLocalContactIds(mAccount->id()).value(QStringLiteral("c1"));
    const QString eventId = EasDatabase::instance()->serverToLocalCalendarIds(mAccount->id()).value(QStringLiteral("e1"));
    QVERIFY(!contactId.isEmpty());
    QCOMPARE(eventSummary(eventId), QStringLiteral("Planning"));
    const bool changedHere = device == QLatin1String("changed");
    if (device == QLatin1String("gone"))
        QVERIFY(renameEvent(eventId, QString()));
    if (changedHere) {
        QContact contact = addressBook.contact(QContactId::fromString(contactId));
        QContactName name = contact.detail<QContactName>();
        name.setFirstName(QStringLiteral("Annie"));
        contact.saveDetail(&name);
        QVERIFY(addressBook.saveContact(&contact));
        QVERIFY(renameEvent(eventId, QStringLiteral("Planning here")));
    }
    QVERIFY(loseSyncAnswer());

    QByteArray contacts = contactAdd("c3", "Bob");
    QByteArray events;
    if (!listing.isEmpty()) {
        contacts += contactAdd("c1", listing);
        events = QByteArray(kEventAdd).replace("Planning", summary.toUtf8());
    }
    Script retake{folderSync(EasTest::folderSyncReply("F2")), syncBoth("C5", "K5"),
                  sync(EasTest::syncReply(0, EasTest::syncCollection("cal", "C6", 1, events)
                                                     + EasTest::syncCollection("con", "K6", 1,
                                                                               "<Commands>" + contacts + "</Commands>")))};
    if (changedHere)
        retake.append(syncBoth("C7", "K7"));
    const int before = mServer->requests().size();
    EasTest::expectScript(*mServer, retake);
    QCOMPARE(run().status, 0);

    names.append(QStringLiteral("Bob"));
    names.sort();
    QCOMPARE(contactNames(addressBook), names);
    const QMap<QString, QString> contactIds = EasDatabase::instance()->serverToLocalContactIds(mAccount->id());
    const QMap<QString, QString> eventIds = EasDatabase::instance()->serverToLocalCalendarIds(mAccount->id());
    const QString eventNow = eventIds.value(QStringLiteral("e1"));
    QCOMPARE(eventSummary(eventNow), event);
    QCOMPARE(contactIds.value(QStringLiteral("c1")), listing.isEmpty() ? QString() : contactId);
    if (device == QLatin1String("gone"))
        QVERIFY(!eventNow.isEmpty() && eventNow != eventId);
    else
        QCOMPARE(eventNow, listing.isEmpty() ? QString() : eventId);
    const QList<FakeEasServer::Request> requests = mServer->requests();
    QCOMPARE(requests.size(), before + retake.size());
    if (changedHere) {
        const QString upload = requests.last().bodyXml();
        QVERIFY2(upload.count(QStringLiteral("<Change>")) == 2 && upload.contains(QStringLiteral("Annie"))
                         && upload.contains(QStringLiteral("Planning here")),
                 qPrintable(upload));
    }
    QVERIFY(EasDatabase::instance()->retakenCollections(mAccount->id()).isEmpty());
}

void tst_SyncRequest::refusedUploadGoesAgainUnderItsKey_data()
{
    QTest::addColumn<QByteArray>("answer");

    // A whole failure reply: the server carried out nothing.
    QTest::newRow("http-503") << QByteArray("http:503");
    QTest::newRow("http-500") << QByteArray("http:500");
    QTest::newRow("undefined-redirect-302") << QByteArray("http:302");
}

// A Sync the server refused leaves its collections as they were: the next
// synchronisation sends the same key and the same upload, and no resync.
void tst_SyncRequest::refusedUploadGoesAgainUnderItsKey()
{
    QFETCH(QByteArray, answer);

    QContactManager addressBook(ContactStorageImpl::EngineName);
    const QString localId = synchroniseThenMakeUploadedContact(addressBook);
    QVERIFY(!localId.isEmpty());

    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F2")), sync(answer)});
    QVERIFY(run().status != 0);
    QCOMPARE(key("con"), QStringLiteral("K2"));
    QVERIFY(EasDatabase::instance()->applyingCollections(mAccount->id()).isEmpty());

    const QByteArray taken = "<Responses>" + addAnswer(clientId(localId), 1, "c2") + "</Responses>";
    const int before = mServer->requests().size();
    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F2")),
                                     sync(EasTest::syncReply(0, EasTest::syncCollection("con", "K7", 1, taken)))});
    QCOMPARE(run().status, 0);
    QCOMPARE(mServer->requests().size(), before + 2);
    const QString again = mServer->requests().at(before + 1).bodyXml();
    QVERIFY2(again.contains(QStringLiteral("<SyncKey>K2</SyncKey>"))
                     && again.contains(QStringLiteral("<ClientId>") + clientId(localId))
                     && !again.contains(QStringLiteral("<SyncKey>0</SyncKey>")),
             qPrintable(again));
    QCOMPARE(EasDatabase::instance()->serverToLocalContactIds(mAccount->id()).keys(localId),
             QList<QString>{QStringLiteral("c2")});
    QCOMPARE(contactNames(addressBook), (QStringList{QStringLiteral("Ann"), QStringLiteral("Devicemade")}));
    QCOMPARE(key("con"), QStringLiteral("K7"));
}

// Contacts stored without their mappings or key (the process ended in
// between): the folder starts again from "0", and the contacts the server
// sends again are there once, beside the device's own.
void tst_SyncRequest::interruptedContactStoringLeavesNoDuplicate()
{
    QContactManager addressBook(ContactStorageImpl::EngineName);
    QVERIFY(synchroniseThenMakeContact(addressBook));
    ScriptedContactStorage::of(mAccount)->failAfterStoring = true;
    EasTest::expectScript(
            *mServer,
            {folderSync(EasTest::folderSyncReply("F2")),
             sync(EasTest::syncReply(0, EasTest::syncCollection("cal", "C4")
                                                + EasTest::syncCollection("con", "K3", 1,
                                                                          "<Commands>" + contactAdd("c3", "Bea")
                                                                                  + "</Commands>")))});
    QVERIFY(run().status != 0);
    QCOMPARE(key("con"), QStringLiteral("K2"));
    QCOMPARE(contactNames(addressBook),
             (QStringList{QStringLiteral("Ann"), QStringLiteral("Bea"), QStringLiteral("Devicemade")}));

    ScriptedContactStorage::of(mAccount)->failAfterStoring = false;
    EasTest::expectScript(
            *mServer,
            {folderSync(EasTest::folderSyncReply("F2")), sync(EasTest::syncReply(0, EasTest::syncCollection("con", "R1"))),
             sync(EasTest::syncReply(0, EasTest::syncCollection("cal", "C5")
                                                + EasTest::syncCollection("con", "R2", 1,
                                                                          "<Commands>" + contactAdd("c1", "Ann")
                                                                                  + contactAdd("c3", "Bea")
                                                                                  + "</Commands>")))});
    QCOMPARE(run().status, 0);
    QCOMPARE(contactNames(addressBook),
             (QStringList{QStringLiteral("Ann"), QStringLiteral("Bea"), QStringLiteral("Devicemade")}));
    QCOMPARE(EasDatabase::instance()->serverToLocalContactIds(mAccount->id()).size(), 2);
    QCOMPARE(key("con"), QStringLiteral("R2"));
}

void tst_SyncRequest::contactUploadAnswers_data()
{
    QTest::addColumn<bool>("change"); // a change of the server's contact, or a new one
    QTest::addColumn<int>("answer");
    QTest::addColumn<QByteArray>("serverId"); // of an added contact
    QTest::addColumn<bool>("done");   // the contact no longer waits to go up
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("asNew");  // a changed contact waits as a new one, unmapped

    const QByteArray none;
    QTest::newRow("add-taken-1") << false << 1 << QByteArray("c2") << true << 0 << false;
    QTest::newRow("add-taken-under-an-id-of-200") << false << 1 << QByteArray(200, 'u') << true << 0 << false;
    QTest::newRow("add-taken-under-an-id-of-1024") << false << 1 << QByteArray(1024, 'u') << true << 0 << false;
    // That answer alone is left out, and named: the rest of the reply stands.
    QTest::newRow("add-taken-under-an-id-of-1025-waits") << false << 1 << QByteArray(1025, 'u') << false << 0
                                                         << false;
    // A server that takes the ClientId for one it has seen before.
    QTest::newRow("add-conversion-6-waits") << false << 6 << none << false << 0 << false;
    QTest::newRow("add-taken-1-without-server-id-waits") << false << 1 << none << false << 0 << false;
    QTest::newRow("add-conflict-7-waits") << false << 7 << none << false << 0 << false;
    QTest::newRow("add-unknown-42-waits") << false << 42 << none << false << 0 << false;
    QTest::newRow("add-quota-9-aborts") << false << 9 << none << false << int(Request::RequestStatusQuotaExceeded)
                                        << false;
    QTest::newRow("change-taken-1") << true << 1 << none << true << 0 << false;
    QTest::newRow("change-conflict-7-server-wins") << true << 7 << none << true << 0 << false;
    // The server lost the contact: the device's edit goes up as a new one.
    QTest::newRow("change-not-found-8-goes-up-as-new") << true << 8 << none << false << 0 << true;
}

// What the server answers to one uploaded contact decides whether it goes
// up again; only a contact the server took gets a mapping.
void tst_SyncRequest::contactUploadAnswers()
{
    QFETCH(bool, change);
    QFETCH(int, answer);
    QFETCH(QByteArray, serverId);
    QFETCH(bool, done);
    QFETCH(int, status);
    QFETCH(bool, asNew);

    QVERIFY(synchroniseWithUploads());
    QContactManager addressBook(ContactStorageImpl::EngineName);
    QByteArray response;
    QString localId;
    if (change) {
        const QMap<QString, QString> mapped = EasDatabase::instance()->serverToLocalContactIds(mAccount->id());
        QContact ann = addressBook.contact(QContactId::fromString(mapped.value(QStringLiteral("c1"))));
        QContactName name = ann.detail<QContactName>();
        name.setFirstName(QStringLiteral("Anne"));
        ann.saveDetail(&name);
        QVERIFY(addressBook.saveContact(&ann));
        response = "<Change><ServerId>c1</ServerId><Status>" + QByteArray::number(answer) + "</Status></Change>";
    } else {
        localId = addDeviceContact(addressBook, QStringLiteral("Devicemade")).id().toString();
        response = addAnswer(clientId(localId), answer, serverId);
    }
    QCOMPARE(waitingContacts(), 1);

    EasTest::expectScript(*mServer,
                          {folderSync(EasTest::folderSyncReply("F2")),
                           sync(EasTest::syncReply(0, EasTest::syncCollection("cal", "C4")
                                                              + EasTest::syncCollection("con", "K3", 1,
                                                                                        "<Responses>" + response
                                                                                                + "</Responses>")))});
    const Run result = run();
    QCOMPARE(result.status, status);
    const bool refusedId = serverId.size() > ParserBase::MaxIdentifierLength;
    QMap<QString, QStringList> leftOut;
    if (refusedId)
        leftOut.insert(QStringLiteral("con"), {QString::fromUtf8(serverId.left(ParserBase::MaxIdentifierLength))});
    QCOMPARE(result.leftOut, leftOut);
    const QString upload = mServer->requests().last().bodyXml();
    QVERIFY2(upload.contains(change ? QStringLiteral("<Change>") : QStringLiteral("<Add>")), qPrintable(upload));
    // Local ids start again in every new store: the ClientId must not be
    // the bare local id, or another install's contact would pass for this one.
    QVERIFY2(change || (upload.contains(QStringLiteral("<ClientId>") + clientId(localId) + QStringLiteral("</ClientId>"))
                        && !upload.contains(QStringLiteral("<ClientId>") + localId)),
             qPrintable(upload));
    QCOMPARE(waitingContacts(), done ? 0 : 1);
    if (change)
        QCOMPARE(waitingContacts(true), asNew ? 1 : 0);
    const QString mappedId = serverId.isEmpty() ? QStringLiteral("c2") : QString::fromUtf8(serverId);
    QCOMPARE(EasDatabase::instance()->serverToLocalContactIds(mAccount->id()).contains(mappedId), !change && done);
    QCOMPARE(contactMapped(), !asNew);
    // A reply the store could not take in full keeps the old key.
    QCOMPARE(key("con"), status == 0 ? QStringLiteral("K3") : QStringLiteral("K2"));
}

void tst_SyncRequest::valueUploadedIntoAKeptSlotGoesWhenTheServerDropsIt_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("slot"); // the element of an earlier server version, empty for none
    QTest::addColumn<bool>("annsOwn");    // that version is the contact's own, else another contact's
    QTest::addColumn<bool>("added");      // the value goes up with a new contact rather than a change
    QTest::addColumn<int>("answer");      // to the change that carries it
    QTest::addColumn<bool>("alongside");  // the server's version, without the value, comes with the answer

    const QByteArray mobile = "<MobilePhoneNumber xmlns=\"Contacts:\">+44 7700 900000</MobilePhoneNumber>";
    const QByteArray email = "<Email1Address xmlns=\"Contacts:\">early@example.test</Email1Address>";
    QTest::newRow("number-kept") << "number" << mobile << true << false << 1 << false;
    QTest::newRow("number-of-another-contact") << "number" << mobile << false << false << 1 << false;
    QTest::newRow("number-never-seen") << "number" << QByteArray() << false << false << 1 << false;
    QTest::newRow("e-mail-kept") << "email" << email << true << false << 1 << false;
    QTest::newRow("e-mail-of-another-contact") << "email" << email << false << false << 1 << false;
    QTest::newRow("e-mail-never-seen") << "email" << QByteArray() << false << false << 1 << false;
    QTest::newRow("web-page-kept") << "url"
                                   << QByteArray("<WebPage xmlns=\"Contacts:\">https://early.example.test</WebPage>")
                                   << true << false << 1 << false;
    QTest::newRow("postal-address-kept")
            << "address" << QByteArray("<HomeCity xmlns=\"Contacts:\">Leeds</HomeCity>") << true << false << 1
            << false;
    QTest::newRow("im-address-kept") << "im"
                                     << QByteArray("<IMAddress xmlns=\"Contacts2:\">early@im.example.test</IMAddress>")
                                     << true << false << 1 << false;
    QTest::newRow("number-of-another-contact-new-contact") << "number" << mobile << false << true << 1 << false;
    QTest::newRow("number-never-seen-new-contact") << "number" << QByteArray() << false << true << 1 << false;
    QTest::newRow("number-kept-change-not-taken") << "number" << mobile << true << false << 6 << false;
    QTest::newRow("number-kept-server-version-alongside") << "number" << mobile << true << false << 1 << true;
}

// Neither server sends the phone's own upload back. A value that went up
// into a slot the contact's own server version filled is the server's from
// its answer on: removed on the web, it goes from the phone too. One in a
// slot only another contact's version filled, or none, in a change the
// server did not take, or left out of the server's version that comes with
// the answer, stays: the server may have dropped it.
void tst_SyncRequest::valueUploadedIntoAKeptSlotGoesWhenTheServerDropsIt()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, slot);
    QFETCH(bool, annsOwn);
    QFETCH(bool, added);
    QFETCH(int, answer);
    QFETCH(bool, alongside);

    QVERIFY(synchroniseWithUploads());
    QContactManager addressBook(ContactStorageImpl::EngineName);
    const auto syncContacts = [this](const QByteArray &key, const QByteArray &body) {
        EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F2")),
                                         sync(EasTest::syncReply(0, EasTest::syncCollection("cal", "C3")
                                                                            + EasTest::syncCollection("con", key, 1,
                                                                                                      body)))});
        return run().status == 0;
    };
    if (!slot.isEmpty()) {
        const QByteArray early = annsOwn ? "<ServerId>c1</ServerId><ApplicationData><FirstName xmlns=\"Contacts:\">Ann"
                                         : "<ServerId>c0</ServerId><ApplicationData><FirstName xmlns=\"Contacts:\">Early";
        QVERIFY(syncContacts("K3", "<Commands><Change>" + early + "</FirstName>" + slot
                                   + "</ApplicationData></Change></Commands>"));
    }

    QContact contact = added ? addDeviceContact(addressBook, QStringLiteral("Devicemade"))
                             : addressBook.contact(QContactId::fromString(
                                       EasDatabase::instance()->serverToLocalContactIds(mAccount->id()).value(
                                               QStringLiteral("c1"))));
    const QString localId = contact.id().toString();
    const QByteArray serverId = added ? "c2" : "c1";
    QContactDetail detail;
    if (kind == QLatin1String("number")) {
        QContactPhoneNumber number;
        number.setNumber(QStringLiteral("+44 7700 900555"));
        number.setSubTypes({QContactPhoneNumber::SubTypeMobile});
        detail = number;
    } else if (kind == QLatin1String("email")) {
        QContactEmailAddress email;
        email.setEmailAddress(QStringLiteral("ann@example.test"));
        detail = email;
    } else if (kind == QLatin1String("url")) {
        QContactUrl url;
        url.setUrl(QStringLiteral("https://ann.example.test"));
        detail = url;
    } else if (kind == QLatin1String("address")) {
        QContactAddress address;
        address.setLocality(QStringLiteral("York"));
        address.setContexts(QContactDetail::ContextHome);
        detail = address;
    } else {
        QContactOnlineAccount im;
        im.setAccountUri(QStringLiteral("ann@im.example.test"));
        im.setSubTypes({QContactOnlineAccount::SubTypeImpp});
        detail = im;
    }
    // Into the slot the contact's own version filled, in place of its value.
    if (annsOwn) {
        for (QContactDetail old : contact.details(detail.type()))
            QVERIFY(contact.removeDetail(&old));
    }
    QVERIFY(contact.saveDetail(&detail) && addressBook.saveContact(&contact));
    const QByteArray response = added ? addAnswer(clientId(localId), 1, serverId)
                                      : "<Change><ServerId>c1</ServerId><Status>" + QByteArray::number(answer)
                                                + "</Status></Change>";
    const QByteArray version = "<Commands><Change><ServerId>c1</ServerId><ApplicationData>"
                               "<FirstName xmlns=\"Contacts:\">Ann</FirstName></ApplicationData></Change></Commands>";
    QVERIFY(syncContacts("K4", (alongside ? version : QByteArray()) + "<Responses>" + response + "</Responses>"));
    QCOMPARE(waitingContacts(), 0);

    // The web's edit leaves the value out.
    const QByteArray name = added ? "Devicemade" : "Ann";
    QVERIFY(syncContacts("K5", "<Commands><Change><ServerId>" + serverId + "</ServerId><ApplicationData>"
                               "<FirstName xmlns=\"Contacts:\">" + name + "</FirstName>"
                               "</ApplicationData></Change></Commands>"));
    const QContact stored = addressBook.contact(QContactId::fromString(localId));
    QCOMPARE(stored.detail<QContactName>().firstName(), QString::fromUtf8(name));
    const bool held = !stored.details(detail.type()).isEmpty();
    QCOMPARE(held, !annsOwn || answer != 1 || alongside);
    QCOMPARE(waitingContacts(), 0);
}

QString tst_SyncRequest::editEvent(const QString &localId, const QString &summary)
{
    mKCal::ExtendedCalendar::Ptr calendar(new mKCal::ExtendedCalendar(QTimeZone::utc()));
    mKCal::ExtendedStorage::Ptr storage = mKCal::ExtendedCalendar::defaultStorage(calendar);
    const QString notebook = EasDatabase::instance()->serverToLocalFolderIds(mAccount->id()).value(QStringLiteral("cal"));
    if (!storage->open() || !storage->loadNotebookIncidences(notebook))
        return QString();
    KCalendarCore::Event::Ptr event = calendar->event(localId);
    if (!event && !localId.isEmpty())
        return QString();
    if (!event) {
        event.reset(new KCalendarCore::Event);
        event->setDtStart(QDateTime(QDate(2026, 12, 16), QTime(9, 0), Qt::UTC));
        event->setDtEnd(QDateTime(QDate(2026, 12, 16), QTime(10, 0), Qt::UTC));
        if (!calendar->addEvent(event, notebook))
            return QString();
    }
    event->setSummary(summary);
    mEditSeconds += 2;
    event->setLastModified(QDateTime::currentDateTimeUtc().addSecs(mEditSeconds));
    return storage->save() ? event->uid() : QString();
}

void tst_SyncRequest::calendarUploadAnswers_data()
{
    QTest::addColumn<bool>("change"); // of the server's event, or a new one
    QTest::addColumn<int>("answer");

    for (const int answer : {4, 6, 7, 13}) {
        QTest::addRow("add-%d", answer) << false << answer;
        QTest::addRow("change-%d", answer) << true << answer;
    }
}

// A refused upload goes up once: for a conflict the server's version stands
// on the phone, and any other refusal leaves the event as it is on the
// phone, marked when new; the user's next change goes up again.
void tst_SyncRequest::calendarUploadAnswers()
{
    QFETCH(bool, change);
    QFETCH(int, answer);

    EasTest::expectScript(*mServer, firstSynchronisation());
    QCOMPARE(run().status, 0);
    const QByteArray status = "<Status>" + QByteArray::number(answer) + "</Status>";
    QByteArray reply;
    QString localId;
    if (change) {
        localId = EasDatabase::instance()->serverToLocalCalendarIds(mAccount->id()).value(QStringLiteral("e1"));
        QCOMPARE(editEvent(localId, QStringLiteral("Planning (device)")), localId);
        if (answer == 7) {
            reply = "<Commands><Change><ServerId>e1</ServerId><ApplicationData>"
                    "<Subject xmlns=\"Calendar:\">Planning (server)</Subject>"
                    "<StartTime xmlns=\"Calendar:\">20261215T100000Z</StartTime>"
                    "<EndTime xmlns=\"Calendar:\">20261215T110000Z</EndTime>"
                    "<UID xmlns=\"Calendar:\">tessaril-sync-e1</UID>"
                    "</ApplicationData></Change></Commands>";
        }
        reply += "<Responses><Change><ServerId>e1</ServerId>" + status + "</Change></Responses>";
    } else {
        localId = editEvent(QString(), QStringLiteral("Devicemade"));
        QVERIFY(!localId.isEmpty());
        reply = "<Responses>" + addAnswer(clientId(localId), answer) + "</Responses>";
    }
    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F2")),
                                     sync(EasTest::syncReply(0, EasTest::syncCollection("cal", "C4", 1, reply)
                                                                        + EasTest::syncCollection("con", "K3")))});
    QCOMPARE(run().status, 0);
    const QString kind = change ? QStringLiteral("<Change>") : QStringLiteral("<Add>");
    QString upload = mServer->requests().last().bodyXml();
    QVERIFY2(upload.contains(kind), qPrintable(upload));
    QCOMPARE(eventSummary(localId), change ? (answer == 7 ? QStringLiteral("Planning (server)")
                                                          : QStringLiteral("Planning (device)"))
                                           : QStringLiteral("Devicemade"));
    QCOMPARE(key("cal"), QStringLiteral("C4"));
    // Only the server's event is mapped: a refused new one has no server id.
    QCOMPARE(EasDatabase::instance()->serverToLocalCalendarIds(mAccount->id()).keys(), QStringList{QStringLiteral("e1")});

    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F2")), syncBoth("C5", "K4")});
    QCOMPARE(run().status, 0);
    upload = mServer->requests().last().bodyXml();
    QVERIFY2(!upload.contains(QStringLiteral("<Add>")) && !upload.contains(QStringLiteral("<Change>")),
             qPrintable(upload));

    QCOMPARE(editEvent(localId, QStringLiteral("Changed again")), localId);
    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F2")), syncBoth("C6", "K5")});
    QCOMPARE(run().status, 0);
    upload = mServer->requests().last().bodyXml();
    QVERIFY2(upload.contains(kind) && upload.contains(QStringLiteral("Changed again")), qPrintable(upload));
}

void tst_SyncRequest::refusedChangeGivesWayToTheServersNextChange_data()
{
    QTest::addColumn<int>("answer");
    for (const int answer : {4, 6, 13})
        QTest::addRow("%d", answer) << answer;
}

// A change the server cannot take stays on the phone, untouched since that
// sync: it is no change of the phone's, and the server's next Change of the
// event replaces it. Nothing goes up until the user changes it again.
void tst_SyncRequest::refusedChangeGivesWayToTheServersNextChange()
{
    QFETCH(int, answer);

    EasTest::expectScript(*mServer, firstSynchronisation());
    QCOMPARE(run().status, 0);
    const QString localId = EasDatabase::instance()->serverToLocalCalendarIds(mAccount->id()).value(QStringLiteral("e1"));
    QCOMPARE(editEvent(localId, QStringLiteral("Planning (device)")), localId);
    const QByteArray refusal = "<Responses><Change><ServerId>e1</ServerId><Status>" + QByteArray::number(answer)
            + "</Status></Change></Responses>";
    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F2")),
                                     sync(EasTest::syncReply(0, EasTest::syncCollection("cal", "C4", 1, refusal)
                                                                        + EasTest::syncCollection("con", "K3")))});
    QCOMPARE(run().status, 0);
    const QByteArray change = "<Commands><Change><ServerId>e1</ServerId><ApplicationData>"
                              "<Subject xmlns=\"Calendar:\">Planning (web)</Subject>"
                              "<StartTime xmlns=\"Calendar:\">20261215T100000Z</StartTime>"
                              "<EndTime xmlns=\"Calendar:\">20261215T110000Z</EndTime>"
                              "<UID xmlns=\"Calendar:\">tessaril-sync-e1</UID>"
                              "</ApplicationData></Change></Commands>";
    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F2")),
                                     sync(EasTest::syncReply(0, EasTest::syncCollection("cal", "C5", 1, change)
                                                                        + EasTest::syncCollection("con", "K4")))});
    QCOMPARE(run().status, 0);
    QString upload = mServer->requests().last().bodyXml();
    QVERIFY2(!upload.contains(QStringLiteral("<Change>")), qPrintable(upload));
    QCOMPARE(eventSummary(localId), QStringLiteral("Planning (web)"));

    QCOMPARE(editEvent(localId, QStringLiteral("Changed again")), localId);
    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F2")), syncBoth("C6", "K5")});
    QCOMPARE(run().status, 0);
    upload = mServer->requests().last().bodyXml();
    QVERIFY2(upload.contains(QStringLiteral("<Change>")) && upload.contains(QStringLiteral("Changed again")),
             qPrintable(upload));
}

// One server event whose rule the calendar cannot read: the window is
// stored, the request ends well, and the folder goes on under its new key.
void tst_SyncRequest::unreadableRecurrenceLeavesTheWindowWhole()
{
    EasTest::expectScript(*mServer, firstSynchronisation());
    QCOMPARE(run().status, 0);
    const QByteArray adds = "<Commands><Add><ServerId>e2</ServerId><ApplicationData>"
                            "<Subject xmlns=\"Calendar:\">Monthly on no day</Subject>"
                            "<StartTime xmlns=\"Calendar:\">20261216T100000Z</StartTime>"
                            "<EndTime xmlns=\"Calendar:\">20261216T110000Z</EndTime>"
                            "<Recurrence xmlns=\"Calendar:\"><Recurrence_Type>2</Recurrence_Type>"
                            "<Recurrence_Interval>1</Recurrence_Interval></Recurrence>"
                            "</ApplicationData></Add><Add><ServerId>e3</ServerId><ApplicationData>"
                            "<Subject xmlns=\"Calendar:\">Review</Subject>"
                            "<StartTime xmlns=\"Calendar:\">20261217T100000Z</StartTime>"
                            "<EndTime xmlns=\"Calendar:\">20261217T110000Z</EndTime>"
                            "</ApplicationData></Add></Commands>";
    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F2")),
                                     sync(EasTest::syncReply(0, EasTest::syncCollection("cal", "C4", 1, adds)
                                                                        + EasTest::syncCollection("con", "K3")))});
    QCOMPARE(run().status, 0);
    QCOMPARE(key("cal"), QStringLiteral("C4"));
    const QMap<QString, QString> mapped = EasDatabase::instance()->serverToLocalCalendarIds(mAccount->id());
    QCOMPARE(eventSummary(mapped.value(QStringLiteral("e3"))), QStringLiteral("Review"));
    QCOMPARE(eventSummary(mapped.value(QStringLiteral("e2"))), QStringLiteral("Monthly on no day"));

    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F2")), syncBoth("C5", "K4")});
    QCOMPARE(run().status, 0);
    const QString next = mServer->requests().last().bodyXml();
    QVERIFY2(next.contains(QStringLiteral("<SyncKey>C4</SyncKey>")), qPrintable(next));
}

void tst_SyncRequest::replyMeetingASwitchedOffCalendarStoresNothing_data()
{
    QTest::addColumn<bool>("onAgain"); // the calendar is switched on again before the reply comes

    QTest::newRow("switched-off") << false;
    QTest::newRow("switched-off-and-on-again") << true;
}

// Switched off while a reply is on its way: the calendar stores nothing of
// it and keeps the key its switch set, so that switched on again it is
// taken whole.
void tst_SyncRequest::replyMeetingASwitchedOffCalendarStoresNothing()
{
    QFETCH(bool, onAgain);

    EasTest::expectScript(*mServer, firstSynchronisation());
    QCOMPARE(run().status, 0);
    QMetaObject::Connection switched;
    if (onAgain) {
        // As the switch leaves the folder once the Sync is on its way: its
        // key back at "0", its events gone.
        switched = connect(mServer, &FakeEasServer::requestArrived, this, [this] {
            if (mServer->requests().last().queryItem(QStringLiteral("Cmd")) != QLatin1String("Sync"))
                return;
            EasDatabase::instance()->resetCalendarFolderSync(
                    mAccount->id(), EasDatabase::instance()->folderItemByServerId(mAccount->id(), QStringLiteral("cal")));
        });
    } else {
        accounts().setServiceEnabled(mAccount->id(), QStringLiteral("tessarileas-calendar"), false);
        QVERIFY(QTest::qWaitFor([this] { return mAccount->calendarConfiguration()->enabled() == false; }, 20000));
        QCOMPARE(key("cal"), QStringLiteral("0"));
    }
    // Switched off, the calendar keeps its events mapped for its next listing.
    const QMap<QString, QString> mapped = EasDatabase::instance()->serverToLocalCalendarIds(mAccount->id());

    const QByteArray add = "<Commands><Add><ServerId>e2</ServerId><ApplicationData>"
                           "<Subject xmlns=\"Calendar:\">Review</Subject>"
                           "<StartTime xmlns=\"Calendar:\">20261217T100000Z</StartTime>"
                           "<EndTime xmlns=\"Calendar:\">20261217T110000Z</EndTime>"
                           "</ApplicationData></Add></Commands>";
    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F2")),
                                     sync(EasTest::syncReply(0, EasTest::syncCollection("cal", "C4", 1, add)
                                                                        + EasTest::syncCollection("con", "K3")))});
    QCOMPARE(run().status, 0);
    disconnect(switched);
    QCOMPARE(key("cal"), QStringLiteral("0"));
    QCOMPARE(key("con"), QStringLiteral("K3"));
    if (onAgain)
        QVERIFY(EasDatabase::instance()->serverToLocalCalendarIds(mAccount->id()).isEmpty());
    else
        QCOMPARE(EasDatabase::instance()->serverToLocalCalendarIds(mAccount->id()), mapped);
}

// Switched off while its listing from "0" comes, the calendar is asked for
// no more in that request; switched on again, it is listed from "0" once.
void tst_SyncRequest::calendarSwitchedOffDuringItsListingIsLeft()
{
    ScriptedContactStorage *store = ScriptedContactStorage::of(mAccount);
    const auto unhook = qScopeGuard([store] { store->beforeStoring = nullptr; });
    Script script = firstSynchronisation();
    script.removeLast();
    // The next window is asked for while this one is stored, before the switch.
    const int early = mServer->requests().size() + int(script.size());
    script.append(sync(EasTest::syncReply(0, EasTest::syncCollection("cal", "C3"))));
    bool switched = false;
    store->beforeStoring = [&] {
        if (switched)
            return;
        switched = true;
        QVERIFY(mServer->waitForRequests(early + 1));
        accounts().setServiceEnabled(mAccount->id(), QStringLiteral("tessarileas-calendar"), false);
        QVERIFY(QTest::qWaitFor([this] { return !mAccount->calendarConfiguration()->enabled(); }, 20000));
    };
    EasTest::expectScript(*mServer, script);
    QCOMPARE(run().status, 0);
    QVERIFY(switched);
    for (int i = early + 1; i < mServer->requests().size(); ++i)
        QVERIFY2(!mServer->requests().at(i).bodyXml().contains(QStringLiteral("<CollectionId>cal<")),
                 qPrintable(mServer->requests().at(i).bodyXml()));
    QCOMPARE(key("cal"), QStringLiteral("0"));
    QCOMPARE(key("con"), QStringLiteral("K2"));

    store->beforeStoring = nullptr;
    accounts().setServiceEnabled(mAccount->id(), QStringLiteral("tessarileas-calendar"), true);
    QVERIFY(QTest::qWaitFor([this] { return mAccount->calendarConfiguration()->enabled(); }, 20000));
    const int again = mServer->requests().size();
    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F2")),
                                     sync(EasTest::syncReply(0, EasTest::syncCollection("cal", "C5"))),
                                     sync(EasTest::syncReply(0, EasTest::syncCollection("cal", "C6", 1, kEventAdd)
                                                                        + EasTest::syncCollection("con", "K3")))});
    QCOMPARE(run().status, 0);
    int fromStart = 0;
    for (int i = again; i < mServer->requests().size(); ++i)
        fromStart += mServer->requests().at(i).bodyXml().count(QStringLiteral("<SyncKey>0</SyncKey>"));
    QCOMPARE(fromStart, 1);
    QCOMPARE(key("cal"), QStringLiteral("C6"));
    QCOMPARE(EasDatabase::instance()->serverToLocalCalendarIds(mAccount->id()).size(), 1);
    EAS_VERIFY_SERVER(*mServer);
}

// Switched off while the phone's new event is on its way up: the server
// made it, so switched on again, the listing from "0" meets that event once
// and it never goes up a second time.
void tst_SyncRequest::eventSentAsTheCalendarIsSwitchedOffStaysOne()
{
    EasTest::expectScript(*mServer, firstSynchronisation());
    QCOMPARE(run().status, 0);
    const QString localId = editEvent(QString(), QStringLiteral("Devicemade"));
    QVERIFY(!localId.isEmpty());

    QByteArray uid;
    const QMetaObject::Connection switched = connect(mServer, &FakeEasServer::requestArrived, this, [&] {
        const QString body = mServer->requests().last().bodyXml();
        if (mServer->requests().last().queryItem(QStringLiteral("Cmd")) != QLatin1String("Sync")
            || !body.contains(QStringLiteral("Devicemade")))
            return;
        const QRegularExpressionMatch match =
                QRegularExpression(QStringLiteral("<UID[^>]*>([^<]*)</UID>")).match(body);
        uid = match.captured(1).toUtf8();
        accounts().setServiceEnabled(mAccount->id(), QStringLiteral("tessarileas-calendar"), false);
        QVERIFY(QTest::qWaitFor([this] { return !mAccount->calendarConfiguration()->enabled(); }, 20000));
    });
    const QByteArray made = "<Responses>" + addAnswer(clientId(localId), 1, "e2") + "</Responses>";
    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F2")),
                                     sync(EasTest::syncReply(0, EasTest::syncCollection("cal", "C4", 1, made)
                                                                        + EasTest::syncCollection("con", "K3")))});
    QCOMPARE(run().status, 0);
    disconnect(switched);
    QVERIFY(!uid.isEmpty());
    QVERIFY(!mAccount->calendarConfiguration()->enabled());

    accounts().setServiceEnabled(mAccount->id(), QStringLiteral("tessarileas-calendar"), true);
    QVERIFY(QTest::qWaitFor([this] { return mAccount->calendarConfiguration()->enabled(); }, 20000));
    const QByteArray listing = kEventAdd.chopped(int(qstrlen("</Commands>")))
            + "<Add><ServerId>e2</ServerId><ApplicationData>"
              "<Subject xmlns=\"Calendar:\">Devicemade</Subject>"
              "<StartTime xmlns=\"Calendar:\">20261216T090000Z</StartTime>"
              "<EndTime xmlns=\"Calendar:\">20261216T100000Z</EndTime>"
              "<UID xmlns=\"Calendar:\">" + uid + "</UID>"
              "</ApplicationData></Add></Commands>";
    const int again = mServer->requests().size();
    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F2")),
                                     sync(EasTest::syncReply(0, EasTest::syncCollection("cal", "C5"))),
                                     sync(EasTest::syncReply(0, EasTest::syncCollection("cal", "C6", 1, listing)
                                                                        + EasTest::syncCollection("con", "K4")))});
    run();
    for (int i = again; i < mServer->requests().size(); ++i)
        QVERIFY2(!mServer->requests().at(i).bodyXml().contains(QStringLiteral("Devicemade")),
                 qPrintable(mServer->requests().at(i).bodyXml()));

    mKCal::ExtendedCalendar::Ptr calendar(new mKCal::ExtendedCalendar(QTimeZone::utc()));
    mKCal::ExtendedStorage::Ptr storage = mKCal::ExtendedCalendar::defaultStorage(calendar);
    const QString notebook = EasDatabase::instance()->serverToLocalFolderIds(mAccount->id()).value(QStringLiteral("cal"));
    QVERIFY(storage->open() && storage->loadNotebookIncidences(notebook));
    QStringList made2;
    for (const KCalendarCore::Event::Ptr &event : calendar->events()) {
        if (event->summary() == QLatin1String("Devicemade"))
            made2.append(event->uid());
    }
    QCOMPARE(made2, QStringList{localId});
    QCOMPARE(EasDatabase::instance()->serverToLocalCalendarIds(mAccount->id()).value(QStringLiteral("e2")), localId);
}

enum class SwitchMoment { SyncOnItsWay, BetweenWindows, PushAnnounced };
Q_DECLARE_METATYPE(SwitchMoment)

void tst_SyncRequest::contactsSwitchedOffDuringASyncKeepNothingOfIt_data()
{
    QTest::addColumn<SwitchMoment>("moment");

    QTest::newRow("sync-on-its-way") << SwitchMoment::SyncOnItsWay;
    QTest::newRow("between-windows-of-a-listing") << SwitchMoment::BetweenWindows;
    QTest::newRow("push-announced-the-folder") << SwitchMoment::PushAnnounced;
}

// Switched off while a Sync is on its way, while a listing from "0" comes,
// or once a push named the folder: the address book takes none of the
// server's contacts and keeps its key, while the answers to the device's
// own uploads still count. Switched on again, it goes on from its key: what
// it missed comes once, and what the device made went up once.
void tst_SyncRequest::contactsSwitchedOffDuringASyncKeepNothingOfIt()
{
    QFETCH(SwitchMoment, moment);

    QContactManager addressBook(ContactStorageImpl::EngineName);
    ScriptedContactStorage *store = ScriptedContactStorage::of(mAccount);
    const auto unhook = qScopeGuard([store] {
        store->beforeStoring = nullptr;
        store->beforeQuerying = nullptr;
    });
    bool switched = false;
    QString made;
    QString keptKey;
    QStringList keptNames;
    Script again;
    switch (moment) {
    case SwitchMoment::SyncOnItsWay: {
        made = synchroniseThenMakeUploadedContact(addressBook);
        QVERIFY(!made.isEmpty());
        store->beforeQuerying = [&] {
            if (!std::exchange(switched, true))
                QVERIFY(switchContacts(false));
        };
        const QByteArray taken = "<Responses>" + addAnswer(clientId(made), 1, "c9") + "</Responses>";
        EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F2")),
                                         sync(EasTest::syncReply(0, EasTest::syncCollection("cal", "C4")
                                                                            + window("K3", contactAdd("c5", "Cara"), false)
                                                                                      .replace("</Commands>", "</Commands>" + taken)))});
        QCOMPARE(run().status, 0);
        keptKey = QStringLiteral("K2");
        keptNames = QStringList{QStringLiteral("Ann"), QStringLiteral("Devicemade")};
        again = {folderSync(EasTest::folderSyncReply("F2")),
                 sync(EasTest::syncReply(0, EasTest::syncCollection("cal", "C5")
                                                    + window("K3", contactAdd("c5", "Cara") + contactAdd("c9", "Devicemade"),
                                                             false)))};
        break;
    }
    case SwitchMoment::BetweenWindows: {
        // The next window is asked for while the second is stored, before the switch.
        const int early = mServer->requests().size() + 4;
        store->beforeStoring = [&] {
            if (std::exchange(switched, true))
                return;
            QVERIFY(mServer->waitForRequests(early + 1));
            QVERIFY(switchContacts(false));
        };
        EasTest::expectScript(*mServer, contactsListing());
        QCOMPARE(run().status, 0);
        keptKey = QStringLiteral("K2");
        keptNames = QStringList{QStringLiteral("Ann")};
        again = {folderSync(EasTest::folderSyncReply("F2")),
                 sync(EasTest::syncReply(0, EasTest::syncCollection("cal", "C3") + window("K3", contactAdd("c2", "Bea"), true))),
                 sync(EasTest::syncReply(0, window("K4", contactAdd("c5", "Cara"), false)))};
        break;
    }
    case SwitchMoment::PushAnnounced: {
        EasTest::expectScript(*mServer, firstSynchronisation());
        QCOMPARE(run().status, 0);
        QVERIFY(switchContacts(false));
        switched = true;
        const int before = mServer->requests().size();
        EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F2"))});
        const Run pushed = run({EasDatabase::instance()->serverToLocalFolderIds(mAccount->id()).value(QStringLiteral("con"))});
        QCOMPARE(pushed.status, 0);
        for (int i = before; i < mServer->requests().size(); ++i)
            QVERIFY2(mServer->requests().at(i).queryItem(QStringLiteral("Cmd")) != QLatin1String("Sync"),
                     qPrintable(mServer->requests().at(i).bodyXml()));
        keptKey = QStringLiteral("K2");
        keptNames = QStringList{QStringLiteral("Ann")};
        again = {folderSync(EasTest::folderSyncReply("F2")),
                 sync(EasTest::syncReply(0, EasTest::syncCollection("cal", "C4") + window("K3", contactAdd("c5", "Cara"), false)))};
        break;
    }
    }
    QVERIFY(switched);
    QCOMPARE(key("con"), keptKey);
    QCOMPARE(contactNames(addressBook), keptNames);
    if (!made.isEmpty()) {
        QCOMPARE(EasDatabase::instance()->serverToLocalContactIds(mAccount->id()).value(QStringLiteral("c9")), made);
        QCOMPARE(waitingContacts(true), 0);
    }
    EAS_VERIFY_SERVER(*mServer);

    store->beforeStoring = nullptr;
    store->beforeQuerying = nullptr;
    QVERIFY(switchContacts(true));
    const int on = mServer->requests().size();
    EasTest::expectScript(*mServer, again);
    QCOMPARE(run().status, 0);
    QVERIFY2(mServer->requests().at(on + 1).bodyXml().contains(QStringLiteral("<SyncKey>%1</SyncKey>").arg(keptKey)),
             qPrintable(mServer->requests().at(on + 1).bodyXml()));
    for (int i = on; i < mServer->requests().size(); ++i)
        QVERIFY2(!mServer->requests().at(i).bodyXml().contains(QStringLiteral("<Add>")),
                 qPrintable(mServer->requests().at(i).bodyXml()));
    keptNames << QStringLiteral("Cara");
    if (moment == SwitchMoment::BetweenWindows)
        keptNames << QStringLiteral("Bea");
    keptNames.sort();
    QCOMPARE(contactNames(addressBook), keptNames);
    EAS_VERIFY_SERVER(*mServer);
}

void tst_SyncRequest::deleteAnswers_data()
{
    QTest::addColumn<QByteArray>("reply"); // to the Sync that deletes the event and the contact
    QTest::addColumn<bool>("done");        // both deletions taken, neither goes up again

    const auto answered = [](int status) -> QByteArray {
        const auto remove = [status](const QByteArray &serverId) -> QByteArray {
            return "<Responses><Delete><ServerId>" + serverId + "</ServerId><Status>" + QByteArray::number(status)
                    + "</Status></Delete></Responses>";
        };
        return EasTest::syncReply(0, EasTest::syncCollection("cal", "C4", 1, remove("e1"))
                                          + EasTest::syncCollection("con", "K3", 1, remove("c1")));
    };
    QTest::newRow("unanswered-taken") << EasTest::syncReply(0, EasTest::syncCollection("cal", "C4")
                                                                      + EasTest::syncCollection("con", "K3"))
                                      << true;
    // Removed on the server meanwhile: what the device wanted.
    QTest::newRow("not-found-8-done") << EasTest::fixtureWbxml(QStringLiteral("sync/delete-not-found.xml")) << true;
    QTest::newRow("protocol-error-4-waits") << answered(4) << false;
}

// A deletion of an event and of a contact the server knows, and what the
// server's answer leaves to go up again.
void tst_SyncRequest::deleteAnswers()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, done);

    QVERIFY(synchroniseWithUploads());
    QVERIFY(deleteContactAndEvent());

    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F2")), sync(reply),
                                     folderSync(EasTest::folderSyncReply("F3")), syncBoth("C5", "K4")});
    QCOMPARE(run().status, 0);
    const QString upload = mServer->requests().last().bodyXml();
    QCOMPARE(upload.count(QStringLiteral("<Delete>")), 2);
    QCOMPARE(EasDatabase::instance()->serverToLocalContactIds(mAccount->id()).contains(QStringLiteral("c1")), !done);
    QCOMPARE(EasDatabase::instance()->serverToLocalCalendarIds(mAccount->id()).contains(QStringLiteral("e1")), !done);
    QCOMPARE(run().status, 0);
    const QString next = mServer->requests().last().bodyXml();
    QVERIFY2(!done || !next.contains(QStringLiteral("<Delete>")), qPrintable(next));
}

void tst_SyncRequest::deletionOfItemGoneOverRetakeIsNotSent_data()
{
    QTest::addColumn<int>("pastTime"); // the calendar's filter
    QTest::addColumn<bool>("named");   // the answer to the device's changes names the calendar
    QTest::addColumn<bool>("sent");    // the event's deletion goes up

    QTest::newRow("whole-listing") << 0 << true << false;
    // Without changes of either side the calendar is no news to the server.
    QTest::newRow("whole-listing-calendar-left-out") << 0 << false << false;
    // The event may only be older than the listing reaches.
    QTest::newRow("listing-cut-by-time") << 4 << true << true;
    QTest::newRow("listing-cut-by-time-calendar-left-out") << 4 << false << true;
    // The server's own window, whatever it is.
    QTest::newRow("no-filter-given") << int(AirSyncOptions::FilterUnset) << true << true;
    QTest::newRow("no-filter-given-calendar-left-out") << int(AirSyncOptions::FilterUnset) << false << true;
}

// The device deletes an event and a contact; the Sync that carries the
// deletions loses its answer, and the folders are taken again from "0". The
// server's listing names the contact, not the event: only the contact's
// deletion goes up, and the event's is done. A server may fail the deletions
// that follow one of an item it no longer has.
void tst_SyncRequest::deletionOfItemGoneOverRetakeIsNotSent()
{
    QFETCH(int, pastTime);
    QFETCH(bool, named);
    QFETCH(bool, sent);

    QVERIFY(synchroniseWithUploads());
    accounts().setValues(mAccount->id(), ExchangeActiveSync::calendarServiceName(QStringLiteral("tessarileas")),
                         {{QStringLiteral("sync_past_time"), pastTime}});
    QVERIFY(QTest::qWaitFor([&] { return mAccount->calendarConfiguration()->syncPastTime() == pastTime; }, 20000));
    QVERIFY(deleteContactAndEvent());
    QVERIFY(loseSyncAnswer());

    const int before = mServer->requests().size();
    EasTest::expectScript(*mServer, retakeThen(named ? syncBoth("C7", "K7")
                                                     : sync(EasTest::syncReply(0, EasTest::syncCollection("con", "K7")))));
    QCOMPARE(run().status, 0);
    const QList<FakeEasServer::Request> requests = mServer->requests();
    QCOMPARE(requests.size(), before + 4);
    const QString upload = requests.last().bodyXml();
    QVERIFY2(upload.contains(QStringLiteral("<ServerId>c1</ServerId>")), qPrintable(upload));
    QVERIFY2(upload.contains(QStringLiteral("<ServerId>e1</ServerId>")) == sent, qPrintable(upload));
    QVERIFY(!EasDatabase::instance()->serverToLocalContactIds(mAccount->id()).contains(QStringLiteral("c1")));
    // A deletion sent and never answered goes up again; one done without
    // sending is done, whatever the answer names.
    const bool again = sent && !named;
    QCOMPARE(EasDatabase::instance()->serverToLocalCalendarIds(mAccount->id()).contains(QStringLiteral("e1")), again);
    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F2")), syncBoth("C8", "K8")});
    QCOMPARE(run().status, 0);
    const QString next = mServer->requests().last().bodyXml();
    QVERIFY2(next.contains(QStringLiteral("<Delete>")) == again, qPrintable(next));
}

// The calendar holds e1 of tomorrow, e2 of 60 days ago, e3 of 7 days ago
// and e4, weekly since 60 days ago; its key is refused and the listing from
// "0" names e1 alone. Under a two weeks' window the server leaves e2 out for
// its age: it stays, with its local id, while e3 and e4, which the window
// covers, are gone. Without a window all three go.
void tst_SyncRequest::listingCutByTimeKeepsTheOlderEvents_data()
{
    QTest::addColumn<int>("pastTime");
    QTest::addColumn<QStringList>("after");
    QTest::newRow("two-weeks") << int(AirSyncOptions::TwoWeeksFilter) << QStringList{QStringLiteral("e1"), QStringLiteral("e2")};
    QTest::newRow("no-filter") << int(AirSyncOptions::NoFilter) << QStringList{QStringLiteral("e1")};
}

void tst_SyncRequest::listingCutByTimeKeepsTheOlderEvents()
{
    QFETCH(int, pastTime);
    QFETCH(QStringList, after);
    accounts().setValues(mAccount->id(), ExchangeActiveSync::calendarServiceName(QStringLiteral("tessarileas")),
                         {{QStringLiteral("sync_past_time"), pastTime}});
    QVERIFY(QTest::qWaitFor([&] { return mAccount->calendarConfiguration()->syncPastTime() == pastTime; }, 20000));
    const QByteArray tomorrow = datedEventAdd("e1", -1);
    EasTest::expectScript(
            *mServer,
            {folderSync(EasTest::folderSyncReply("F1", kHierarchy)), folderSync(EasTest::folderSyncReply("F2")),
             syncBoth("C1", "K1"),
             sync(EasTest::syncReply(0, EasTest::syncCollection("cal", "C2", 1,
                                                                "<Commands>" + tomorrow + datedEventAdd("e2", 60)
                                                                        + datedEventAdd("e3", 7)
                                                                        + datedEventAdd("e4", 60, true) + "</Commands>")
                                                + EasTest::syncCollection("con", "K2")))});
    QCOMPARE(run().status, 0);
    EasDatabase *database = EasDatabase::instance();
    QCOMPARE(database->serverToLocalCalendarIds(mAccount->id()).size(), 4);
    const QString e2 = database->serverToLocalCalendarIds(mAccount->id()).value(QStringLiteral("e2"));

    const ScriptStep refused = sync(EasTest::syncReply(0, EasTest::syncCollection("cal", "0", 3)
                                                              + EasTest::syncCollection("con", "0", 3)));
    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F3")), refused, syncBoth("C5", "K5"),
                                     sync(EasTest::syncReply(0, EasTest::syncCollection("cal", "C6", 1,
                                                                                        "<Commands>" + tomorrow
                                                                                                + "</Commands>")
                                                                        + EasTest::syncCollection("con", "K6")))});
    QCOMPARE(run().status, 0);
    const QMap<QString, QString> mapped = database->serverToLocalCalendarIds(mAccount->id());
    QCOMPARE(mapped.keys(), after);
    if (after.contains(QStringLiteral("e2")))
        QCOMPARE(mapped.value(QStringLiteral("e2")), e2);
    const QString notebook = database->serverToLocalFolderIds(mAccount->id()).value(QStringLiteral("cal"));
    mKCal::ExtendedCalendar::Ptr calendar(new mKCal::ExtendedCalendar(QTimeZone::utc()));
    mKCal::ExtendedStorage::Ptr storage = mKCal::ExtendedCalendar::defaultStorage(calendar);
    QVERIFY(storage->open() && storage->loadNotebookIncidences(notebook));
    QStringList held;
    for (const KCalendarCore::Event::Ptr &event : calendar->events())
        held.append(event->uid());
    held.sort();
    QStringList wanted = mapped.values();
    wanted.sort();
    QCOMPARE(held, wanted);
    EAS_VERIFY_SERVER(*mServer);
}

void tst_SyncRequest::changesGoneOnServerGoUpAsNew_data()
{
    QTest::addColumn<bool>("lostAnswer"); // the answer to the new items is lost, the folders start again

    QTest::newRow("taken") << false;
    QTest::newRow("answer-lost-folders-start-again") << true;
}

// A change of an event and of a contact that the server no longer has: the
// device keeps both with the user's edits, and they go up as new items under
// their local ids, once; a resync in between keeps them as the device's own.
void tst_SyncRequest::changesGoneOnServerGoUpAsNew()
{
    QFETCH(bool, lostAnswer);

    QVERIFY(synchroniseWithUploads());
    QContactManager addressBook(ContactStorageImpl::EngineName);
    const QString contactId = EasDatabase::instance()->serverToLocalContactIds(mAccount->id()).value(QStringLiteral("c1"));
    QContact ann = addressBook.contact(QContactId::fromString(contactId));
    QContactName name = ann.detail<QContactName>();
    name.setFirstName(QStringLiteral("Anne"));
    ann.saveDetail(&name);
    QVERIFY(addressBook.saveContact(&ann));
    const QString eventId = EasDatabase::instance()->serverToLocalCalendarIds(mAccount->id()).value(QStringLiteral("e1"));
    const QString notebook = EasDatabase::instance()->serverToLocalFolderIds(mAccount->id()).value(QStringLiteral("cal"));
    // The event as the calendar app reads it, through a storage kept open.
    mKCal::ExtendedStorage::Ptr storage;
    const auto calendarEvent = [&notebook, &eventId, &storage]() {
        mKCal::ExtendedCalendar::Ptr calendar(new mKCal::ExtendedCalendar(QTimeZone::utc()));
        storage = mKCal::ExtendedCalendar::defaultStorage(calendar);
        if (!storage->open() || !storage->loadNotebookIncidences(notebook))
            return KCalendarCore::Event::Ptr();
        return calendar->event(eventId);
    };
    const KCalendarCore::Event::Ptr event = calendarEvent();
    QVERIFY(event);
    event->setSummary(QStringLiteral("Planning moved"));
    QVERIFY(storage->save());

    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F2")),
                                     sync(EasTest::fixtureWbxml(QStringLiteral("sync/change-not-found.xml")))});
    QCOMPARE(run().status, 0);
    QCOMPARE(mServer->requests().last().bodyXml().count(QStringLiteral("<Change>")), 2);
    QVERIFY(!contactMapped());
    QVERIFY(!EasDatabase::instance()->serverToLocalCalendarIds(mAccount->id()).contains(QStringLiteral("e1")));
    QCOMPARE(contactNames(addressBook), QStringList{QStringLiteral("Anne")});
    QVERIFY(calendarEvent());
    QCOMPARE(calendarEvent()->summary(), QStringLiteral("Planning moved"));

    const QByteArray taken = EasTest::syncReply(
            0, EasTest::syncCollection("cal", "C5", 1, "<Responses>" + addAnswer(clientId(eventId), 1, "e7") + "</Responses>")
                       + EasTest::syncCollection("con", "K4", 1,
                                                 "<Responses>" + addAnswer(clientId(contactId), 1, "c7") + "</Responses>"));
    if (lostAnswer) {
        QVERIFY(loseSyncAnswer());
    } else {
        EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F2")), sync(taken)});
        QCOMPARE(run().status, 0);
    }
    const QString upload = mServer->requests().last().bodyXml();
    QVERIFY2(upload.count(QStringLiteral("<Add>")) == 2 && !upload.contains(QStringLiteral("<Change>"))
                     && upload.contains(QStringLiteral("<ClientId>") + clientId(eventId) + QStringLiteral("</ClientId>"))
                     && upload.contains(QStringLiteral("<ClientId>") + clientId(contactId) + QStringLiteral("</ClientId>"))
                     && upload.contains(QStringLiteral("Planning moved")) && upload.contains(QStringLiteral("Anne")),
             qPrintable(upload));
    if (lostAnswer) {
        // The server took both: its copies come with the folders from "0".
        const QByteArray copies = EasTest::syncReply(
                0, EasTest::syncCollection("cal", "C6", 1,
                                           "<Commands><Add><ServerId>e7</ServerId><ApplicationData>"
                                           "<Subject xmlns=\"Calendar:\">Planning moved</Subject>"
                                           "<StartTime xmlns=\"Calendar:\">20261215T100000Z</StartTime>"
                                           "<EndTime xmlns=\"Calendar:\">20261215T110000Z</EndTime>"
                                           "<UID xmlns=\"Calendar:\">tessaril-sync-e1</UID>"
                                           "</ApplicationData></Add></Commands>")
                           + EasTest::syncCollection("con", "K6", 1,
                                                     "<Commands><Add><ServerId>c7</ServerId><ApplicationData>"
                                                     "<FirstName xmlns=\"Contacts:\">Anne</FirstName>"
                                                     "<LastName xmlns=\"Contacts:\">Smith</LastName>"
                                                     "</ApplicationData></Add></Commands>"));
        EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F2")), syncBoth("C5", "K5"), sync(copies),
                                         syncBoth("C7", "K7")});
        QCOMPARE(run().status, 0);
        const QString after = mServer->requests().last().bodyXml();
        QVERIFY2(!after.contains(QStringLiteral("<Add>")), qPrintable(after));
    }
    QCOMPARE(EasDatabase::instance()->serverToLocalContactIds(mAccount->id()).value(QStringLiteral("c7")), contactId);
    QCOMPARE(EasDatabase::instance()->serverToLocalCalendarIds(mAccount->id()).value(QStringLiteral("e7")), eventId);
    QCOMPARE(waitingContacts(), 0);

    // Neither goes up as new again, nor under its old server id. (The event
    // may go once more unchanged under its new one when all of this falls
    // into one second.)
    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F2")), syncBoth("C6", "K5")});
    QCOMPARE(run().status, 0);
    const QString next = mServer->requests().last().bodyXml();
    QVERIFY2(!next.contains(QStringLiteral("<Add>")) && !next.contains(QStringLiteral("<ServerId>c"))
                     && !next.contains(QStringLiteral("<ServerId>e1<")),
             qPrintable(next));
    QCOMPARE(contactNames(addressBook), QStringList{QStringLiteral("Anne")});
}

// A folder of the list whose id the device could not send back as it came
// (a control character, which XML cannot hold: it goes into the WBXML's
// inline string) does not stop the whole account: the server lists it again
// at every start, and the folders the device has go on synchronising.
void tst_SyncRequest::folderOfAnUnsendableIdLeavesTheOthersSyncing_data()
{
    QTest::addColumn<QByteArray>("id");

    QTest::newRow("control-character") << QByteArray("odd\x01");
    QTest::newRow("1025-characters") << QByteArray(1025, 'k');
}

void tst_SyncRequest::folderOfAnUnsendableIdLeavesTheOthersSyncing()
{
    QFETCH(QByteArray, id);

    EasTest::expectScript(*mServer, firstSynchronisation());
    QCOMPARE(run().status, 0);
    QByteArray list = EasTest::folderSyncReply("F3", EasTest::folderAdd("@ID@", 12, "Odd", "0"));
    list.replace("@ID@", id);
    QVERIFY(list.contains(id));
    EasTest::expectScript(*mServer, {folderSync(list), syncBoth("C9", "K9")});
    run();
    QCOMPARE(key("cal"), QStringLiteral("C9"));
    QCOMPARE(key("con"), QStringLiteral("K9"));
    QVERIFY(contactMapped());
}

// So with an item of one folder in a Sync reply: that item alone is left
// out; the other items, the other folder and both new keys apply, so the
// reply does not come again for ever.
void tst_SyncRequest::itemOfAnUnsendableIdLeavesTheOthersSyncing()
{
    EasTest::expectScript(*mServer, firstSynchronisation());
    QCOMPARE(run().status, 0);
    const QByteArray event = QByteArray(kEventAdd).replace("e1", "e2");
    const QByteArray contact = "<Commands>" + contactAdd("@ID@", "Odd") + contactAdd("c2", "Bob") + "</Commands>";
    QByteArray reply = EasTest::syncReply(0, EasTest::syncCollection("cal", "C9", 1, event)
                                                     + EasTest::syncCollection("con", "K9", 1, contact));
    reply.replace("@ID@", "c\x01");
    QVERIFY(reply.contains("c\x01"));
    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F2")), sync(reply)});
    const Run result = run();
    QCOMPARE(result.status, 0);
    // Named in the log and in the request's result.
    QCOMPARE(result.leftOut, (QMap<QString, QStringList>{{QStringLiteral("con"), {QStringLiteral("c\x01")}}}));
    QCOMPARE(key("cal"), QStringLiteral("C9"));
    QCOMPARE(key("con"), QStringLiteral("K9"));
    QContactManager addressBook(ContactStorageImpl::EngineName);
    QCOMPARE(contactNames(addressBook), (QStringList{QStringLiteral("Ann"), QStringLiteral("Bob")}));
}

void tst_SyncRequest::hierarchyStatusOutcomes_data()
{
    QTest::addColumn<Script>("script"); // from the FolderSync on
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("hierarchyKey");
    QTest::addColumn<QString>("calKey");
    QTest::addColumn<bool>("contactKept"); // the server's contact of the first synchronisation

    const ScriptStep ok = folderSync(EasTest::folderSyncReply("F3"));
    const ScriptStep done = syncBoth("C9", "K9");
    const QString f2 = QStringLiteral("F2");
    const QString c3 = QStringLiteral("C3");

    QTest::newRow("success") << Script{ok, done} << 0 << "F3" << "C9" << true;
    QTest::newRow("server-error-6-then-success")
            << Script{folderSync(EasTest::folderSyncStatusReply(6)), ok, done} << 0 << "F3" << "C9" << true;
    // Server errors end the request after the resends and wipe nothing.
    QTest::newRow("server-error-6-ends-keeping-data")
            << EasTest::repeated(folderSync(EasTest::folderSyncStatusReply(6)), 6) << 6 << f2 << c3 << true;
    QTest::newRow("unknown-error-11-ends-keeping-data")
            << EasTest::repeated(folderSync(EasTest::folderSyncStatusReply(11)), 6) << 11 << f2 << c3 << true;
    // A wrong key starts the hierarchy afresh once; a second one ends. No
    // listing said the server's contact went: it stays, mapped, for the
    // listing to come.
    QTest::newRow("wrong-key-9-twice-ends")
            << Script{folderSync(EasTest::folderSyncStatusReply(9)), folderSync(EasTest::folderSyncStatusReply(9))} << 9
            << "0" << "0" << true;
    QTest::newRow("wrong-request-10-fails")
            << Script{folderSync(EasTest::folderSyncStatusReply(10))} << int(Request::RequestStatusFailed) << f2 << c3
            << true;
    QTest::newRow("unhandled-77-ends") << Script{folderSync(EasTest::folderSyncStatusReply(77))} << 77 << f2 << c3
                                       << true;
    // An error page with HTTP 200 is sent again like a server error.
    QTest::newRow("error-page-then-success")
            << Script{folderSync(EasTest::errorPage()), ok, done} << 0 << "F3" << "C9" << true;
    QTest::newRow("http-500-no-resend")
            << Script{folderSync("http:500")}
            << BaseProtocolCommand::NetworkErrorBase + int(QNetworkReply::InternalServerError) << f2 << c3 << true;
}

// The hierarchy step of a synchronisation: whatever the server answers, a
// contact the device made and never uploaded stays.
void tst_SyncRequest::hierarchyStatusOutcomes()
{
    QFETCH(Script, script);
    QFETCH(int, status);
    QFETCH(QString, hierarchyKey);
    QFETCH(QString, calKey);
    QFETCH(bool, contactKept);

    QContactManager addressBook(ContactStorageImpl::EngineName);
    QVERIFY(synchroniseThenMakeContact(addressBook));
    EasTest::expectScript(*mServer, script);
    QCOMPARE(run().status, status);
    QCOMPARE(EasDatabase::instance()->folderSyncKey(mAccount->id()), hierarchyKey);
    QCOMPARE(key("cal"), calKey);
    QCOMPARE(contactMapped(), contactKept);
    QVERIFY(contactNames(addressBook).contains(QStringLiteral("Devicemade")));
    QCOMPARE(contactNames(addressBook).contains(QStringLiteral("Ann")), contactKept);
}

void tst_SyncRequest::statusOutcomes_data()
{
    QTest::addColumn<Script>("script"); // after the FolderSync that finds nothing new
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("calKey");
    QTest::addColumn<QString>("conKey");
    QTest::addColumn<bool>("contactKept"); // the contact of the first synchronisation
    QTest::addColumn<bool>("completed");   // last-sync time and first-sync mark written

    const ScriptStep done = syncBoth("C9", "K9");
    const QString c3 = QStringLiteral("C3");
    const QString k2 = QStringLiteral("K2");
    const QString c9 = QStringLiteral("C9");
    const QString k9 = QStringLiteral("K9");

    QTest::newRow("success") << Script{done} << 0 << c9 << k9 << true << true;
    // A rejected key: both collections start again from "0", and the server
    // data their whole listing leaves out goes.
    QTest::newRow("invalid-key-3-resyncs")
            << Script{syncStatus(3), syncBoth("R1", "R2"), syncBoth("C9", "K9")} << 0 << c9 << k9 << false << true;
    // No listing whole, the folders wait to start again from "0" with their
    // server data kept.
    const QString zero = QStringLiteral("0");
    QTest::newRow("invalid-key-3-for-ever-ends")
            << EasTest::repeated(syncStatus(3), 4) << 3 << zero << zero << true << false;
    QTest::newRow("collection-invalid-key-3-resyncs-that-one")
            << Script{syncBoth("C9", "K5", 1, 3), sync(EasTest::syncReply(0, EasTest::syncCollection("con", "R2"))),
                      sync(EasTest::syncReply(0, EasTest::syncCollection("con", "K9")))}
            << 0 << c9 << k9 << false << true;
    // A server error is sent again, and never drops local data.
    QTest::newRow("server-error-5-then-success") << Script{syncStatus(5), done} << 0 << c9 << k9 << true << true;
    QTest::newRow("error-page-then-success") << Script{sync(EasTest::errorPage()), done} << 0 << c9 << k9 << true
                                             << true;
    // One more try only: the account's queue does not wait on such a server.
    QTest::newRow("error-page-twice-ends-keeping-data")
            << EasTest::repeated(sync(EasTest::errorPage()), 2) << int(BaseProtocolCommand::NotWbxmlReplyStatus) << c3
            << k2 << true << false;
    QTest::newRow("server-error-5-ends-keeping-data")
            << EasTest::repeated(syncStatus(5), 6) << 5 << c3 << k2 << true << false;
    QTest::newRow("protocol-error-4-ends") << EasTest::repeated(syncStatus(4), 6) << 4 << c3 << k2 << true << false;
    QTest::newRow("folders-changed-12-folder-syncs")
            << Script{syncStatus(12), folderSync(EasTest::folderSyncReply("F3")), done} << 0 << c9 << k9 << true
            << true;
    QTest::newRow("folders-changed-12-for-ever-ends")
            << Script{syncStatus(12), folderSync(EasTest::folderSyncReply("F3")), syncStatus(12),
                      folderSync(EasTest::folderSyncReply("F4")), syncStatus(12),
                      folderSync(EasTest::folderSyncReply("F5")), syncStatus(12)}
            << 12 << c3 << k2 << true << false;
    QTest::newRow("retry-16-resends") << Script{syncStatus(16), done} << 0 << c9 << k9 << true << true;
    QTest::newRow("sync-state-132-resends") << Script{syncStatus(132), done} << 0 << c9 << k9 << true << true;
    QTest::newRow("sync-state-134-resends") << Script{syncStatus(134), done} << 0 << c9 << k9 << true << true;
    QTest::newRow("store-request-149-resends") << Script{syncStatus(149), done} << 0 << c9 << k9 << true << true;
    QTest::newRow("retry-later-111-resends") << Script{syncStatus(111), done} << 0 << c9 << k9 << true << true;
    QTest::newRow("device-id-108-resends") << Script{syncStatus(108), done} << 0 << c9 << k9 << true << true;
    QTest::newRow("server-error-110-ends") << Script{syncStatus(110)} << 110 << c3 << k2 << true << false;
    QTest::newRow("unhandled-status-ends") << Script{syncStatus(77)} << 77 << c3 << k2 << true << false;
    // Item statuses as the whole reply's: nothing to act on, the request
    // ends with them and keeps what it has.
    QTest::newRow("conversion-6-ends") << Script{syncStatus(6)} << 6 << c3 << k2 << true << false;
    QTest::newRow("conflict-7-ends") << Script{syncStatus(7)} << 7 << c3 << k2 << true << false;
    QTest::newRow("not-found-8-ends") << Script{syncStatus(8)} << 8 << c3 << k2 << true << false;
    // Too many collections: they go one at a time.
    QTest::newRow("too-many-collections-15")
            << Script{syncStatus(15), sync(EasTest::syncReply(0, EasTest::syncCollection("cal", "C9"))),
                      sync(EasTest::syncReply(0, EasTest::syncCollection("con", "K9")))}
            << 0 << c9 << k9 << true << true;
    // A failed collection keeps its key while the other advances, and the
    // request never ends as a success.
    QTest::newRow("collection-protocol-error-4") << Script{syncBoth("C9", "K5", 1, 4)} << 4 << c9 << k2 << true
                                                 << false;
    QTest::newRow("collection-not-found-8") << Script{syncBoth("C9", "K5", 1, 8)} << 8 << c9 << k2 << true
                                            << false;
    QTest::newRow("collection-quota-9") << Script{syncBoth("C9", "K5", 1, 9)} << -6 << c9 << k2 << true << false;
    QTest::newRow("collection-retry-16-sends-it-again")
            << Script{syncBoth("C9", "K5", 1, 16), sync(EasTest::syncReply(0, EasTest::syncCollection("con", "K9")))}
            << 0 << c9 << k9 << true << true;
    QTest::newRow("collection-retry-16-for-ever-ends")
            << Script{syncBoth("C9", "K5", 1, 16)}
                       + EasTest::repeated(sync(EasTest::syncReply(0, EasTest::syncCollection("con", "K5", 16))), 5)
            << 16 << c9 << k2 << true << false;
    QTest::newRow("http-503-ends") << Script{sync("http:503")}
                                   << BaseProtocolCommand::NetworkErrorBase + int(QNetworkReply::ServiceUnavailableError)
                                   << c3 << k2 << true << false;
    QTest::newRow("provisioning-142")
            << Script{syncStatus(142),
                      {QStringLiteral("Provision"), EasTest::fixtureWbxml(QStringLiteral("provision/response-policy.xml"))},
                      {QStringLiteral("Provision"),
                       EasTest::fixtureWbxml(QStringLiteral("provision/response-acknowledged.xml"))},
                      done}
            << 0 << c9 << k9 << true << true;
    // Provisioning the server asks for again and again ends the request.
    QTest::newRow("legacy-device-141-for-ever-ends")
            << EasTest::repeated(syncStatus(141), 4) << 141 << c3 << k2 << true << false;
    const Script provisioned{
            syncStatus(142),
            {QStringLiteral("Provision"), EasTest::fixtureWbxml(QStringLiteral("provision/response-policy.xml"))},
            {QStringLiteral("Provision"), EasTest::fixtureWbxml(QStringLiteral("provision/response-acknowledged.xml"))}};
    QTest::newRow("provisioning-142-for-ever-ends")
            << provisioned + provisioned + provisioned + Script{syncStatus(142)} << 142 << c3 << k2 << true << false;
    QTest::newRow("provisioning-http-449")
            << Script{sync("http:449"),
                      {QStringLiteral("Provision"), EasTest::fixtureWbxml(QStringLiteral("provision/response-policy.xml"))},
                      {QStringLiteral("Provision"),
                       EasTest::fixtureWbxml(QStringLiteral("provision/response-acknowledged.xml"))},
                      done}
            << 0 << c9 << k9 << true << true;
}

void tst_SyncRequest::statusOutcomes()
{
    QFETCH(Script, script);
    QFETCH(int, status);
    QFETCH(QString, calKey);
    QFETCH(QString, conKey);
    QFETCH(bool, contactKept);
    QFETCH(bool, completed);

    QContactManager addressBook(ContactStorageImpl::EngineName);
    QVERIFY(synchroniseThenMakeContact(addressBook));
    mAccount->setFirstSyncCompleted(false);
    const QDateTime before = mAccount->lastSyncTime(EasAccount::ServiceEmail);

    EasTest::expectScript(*mServer, Script{folderSync(EasTest::folderSyncReply("F2"))} + script);
    QCOMPARE(run().status, status);
    QCOMPARE(key("cal"), calKey);
    QCOMPARE(key("con"), conKey);
    QCOMPARE(contactMapped(), contactKept);
    // A resync drops what the server held, never what the device made.
    QVERIFY(contactNames(addressBook).contains(QStringLiteral("Devicemade")));
    QCOMPARE(mAccount->firstSyncCompleted(), completed);
    if (!completed)
        QCOMPARE(mAccount->lastSyncTime(EasAccount::ServiceEmail), before);
}

void tst_SyncRequest::uploadAnswersTouchOnlyTheirFolder_data()
{
    QTest::addColumn<bool>("deletion"); // the user deletes the event, else edits it

    QTest::newRow("deletion-done") << true;
    QTest::newRow("change-of-an-item-gone") << false;
}

// Two calendars whose server gave their events the same id: the answer to
// an upload of one leaves the other's event and mapping alone.
void tst_SyncRequest::uploadAnswersTouchOnlyTheirFolder()
{
    QFETCH(bool, deletion);

    EasTest::expectScript(*mServer, firstSynchronisation());
    QCOMPARE(run().status, 0);
    const QByteArray teamAdd = "<Commands><Add><ServerId>e1</ServerId><ApplicationData>"
                               "<Subject xmlns=\"Calendar:\">Team planning</Subject>"
                               "<StartTime xmlns=\"Calendar:\">20261216T100000Z</StartTime>"
                               "<EndTime xmlns=\"Calendar:\">20261216T110000Z</EndTime>"
                               "<UID xmlns=\"Calendar:\">tessaril-sync-team-e1</UID>"
                               "</ApplicationData></Add></Commands>";
    EasTest::expectScript(*mServer,
                          {folderSync(EasTest::folderSyncReply("F3", EasTest::folderAdd("team", 13, "Team"))),
                           sync(EasTest::syncReply(0, EasTest::syncCollection("team", "T1"))),
                           sync(EasTest::syncReply(0, EasTest::syncCollection("team", "T2", 1, teamAdd)))});
    QCOMPARE(run().status, 0);
    const QString teamEvent =
            EasDatabase::instance()->serverToLocalCalendarIds(mAccount->id(), QStringLiteral("team")).value(QStringLiteral("e1"));
    const QString ownEvent =
            EasDatabase::instance()->serverToLocalCalendarIds(mAccount->id(), QStringLiteral("cal")).value(QStringLiteral("e1"));
    QVERIFY(!teamEvent.isEmpty());
    QVERIFY(!ownEvent.isEmpty() && ownEvent != teamEvent);
    const unsigned int teamStamp = EasDatabase::instance()->calendarItemUpdateTime(mAccount->id(), teamEvent);

    QByteArray answer;
    if (deletion) {
        mKCal::ExtendedCalendar::Ptr calendar(new mKCal::ExtendedCalendar(QTimeZone::utc()));
        mKCal::ExtendedStorage::Ptr storage = mKCal::ExtendedCalendar::defaultStorage(calendar);
        QVERIFY(storage->open() && storage->load(ownEvent));
        QVERIFY(calendar->deleteEvent(calendar->event(ownEvent)) && storage->save());
    } else {
        QCOMPARE(editEvent(ownEvent, QStringLiteral("Planning (device)")), ownEvent);
        answer = "<Responses><Change><ServerId>e1</ServerId><Status>8</Status></Change></Responses>";
    }
    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F3")),
                                     sync(EasTest::syncReply(0, EasTest::syncCollection("cal", "C4", 1, answer)
                                                                        + EasTest::syncCollection("con", "K3")
                                                                        + EasTest::syncCollection("team", "T3")))});
    QCOMPARE(run().status, 0);
    const QString upload = mServer->requests().last().bodyXml();
    QVERIFY2(upload.contains(deletion ? QStringLiteral("<Delete>") : QStringLiteral("<Change>")), qPrintable(upload));

    QCOMPARE(EasDatabase::instance()->serverToLocalCalendarIds(mAccount->id(), QStringLiteral("team")),
             (QMap<QString, QString>{{QStringLiteral("e1"), teamEvent}}));
    QCOMPARE(EasDatabase::instance()->calendarItemUpdateTime(mAccount->id(), teamEvent), teamStamp);
    QVERIFY(EasDatabase::instance()->serverToLocalCalendarIds(mAccount->id(), QStringLiteral("cal")).isEmpty());
    // The team's event is still the server's: nothing of it goes up.
    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F3")),
                                     sync(EasTest::syncReply(0, EasTest::syncCollection("cal", "C5")
                                                                        + EasTest::syncCollection("con", "K4")
                                                                        + EasTest::syncCollection("team", "T4")))});
    QCOMPARE(run().status, 0);
    const QString next = mServer->requests().last().bodyXml();
    QVERIFY2(!next.contains(QStringLiteral("Team planning")), qPrintable(next));
    QCOMPARE(next.contains(QStringLiteral("Planning (device)")), !deletion);
}

// The same for two address books: the deletion done in one leaves the
// other's contact of the same server id mapped.
void tst_SyncRequest::contactDeletionAnswerTouchesOnlyItsFolder()
{
    QVERIFY(synchroniseWithUploads());
    EasTest::expectScript(*mServer,
                          {folderSync(EasTest::folderSyncReply("F3", EasTest::folderAdd("team", 14, "Team"))),
                           sync(EasTest::syncReply(0, EasTest::syncCollection("team", "T1"))),
                           sync(EasTest::syncReply(0, EasTest::syncCollection("team", "T2", 1,
                                                                              "<Commands>" + contactAdd("c1", "Tess")
                                                                                      + "</Commands>")))});
    QCOMPARE(run().status, 0);
    const QString teamContact = EasDatabase::instance()
                                        ->serverToLocalContactIds(mAccount->id(), QStringLiteral("team"),
                                                                  {QStringLiteral("c1")})
                                        .value(QStringLiteral("c1"));
    QVERIFY(!teamContact.isEmpty());
    QContactManager addressBook(ContactStorageImpl::EngineName);
    const QString ann = EasDatabase::instance()
                                ->serverToLocalContactIds(mAccount->id(), QStringLiteral("con"), {QStringLiteral("c1")})
                                .value(QStringLiteral("c1"));
    QVERIFY(!ann.isEmpty() && ann != teamContact);
    QVERIFY(addressBook.removeContact(QContactId::fromString(ann)));

    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F3")),
                                     sync(EasTest::syncReply(0, EasTest::syncCollection("cal", "C4")
                                                                        + EasTest::syncCollection("con", "K3")
                                                                        + EasTest::syncCollection("team", "T3")))});
    QCOMPARE(run().status, 0);
    const QString upload = mServer->requests().last().bodyXml();
    QVERIFY2(upload.contains(QStringLiteral("<Delete>")), qPrintable(upload));
    QCOMPARE(EasDatabase::instance()
                     ->serverToLocalContactIds(mAccount->id(), QStringLiteral("team"), {QStringLiteral("c1")})
                     .value(QStringLiteral("c1")),
             teamContact);
    QCOMPARE(waitingContacts(false, "con"), 0);
    QCOMPARE(waitingContacts(false, "team"), 0);
    QCOMPARE(contactNames(addressBook, "team"), QStringList{QStringLiteral("Tess")});
}

// A calendar taken again after its key was refused keeps the event the user
// changed there and drops the server's others; another calendar's event of
// the same server id keeps its mapping.
void tst_SyncRequest::refusedKeyOfOneCalendarLeavesTheOthersEvents()
{
    EasTest::expectScript(*mServer, firstSynchronisation());
    QCOMPARE(run().status, 0);
    const auto add = [](const QByteArray &subject) -> QByteArray {
        return "<Commands><Add><ServerId>e2</ServerId><ApplicationData>"
               "<Subject xmlns=\"Calendar:\">" + subject + "</Subject>"
               "<StartTime xmlns=\"Calendar:\">20261216T100000Z</StartTime>"
               "<EndTime xmlns=\"Calendar:\">20261216T110000Z</EndTime>"
               "</ApplicationData></Add></Commands>";
    };
    EasTest::expectScript(*mServer,
                          {folderSync(EasTest::folderSyncReply("F3", EasTest::folderAdd("team", 13, "Team"))),
                           sync(EasTest::syncReply(0, EasTest::syncCollection("team", "T1"))),
                           sync(EasTest::syncReply(0, EasTest::syncCollection("team", "T2", 1, add("Team review"))))});
    QCOMPARE(run().status, 0);
    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F3")),
                                     sync(EasTest::syncReply(0, EasTest::syncCollection("cal", "C4", 1, add("Review"))))});
    QCOMPARE(run().status, 0);
    EasDatabase *database = EasDatabase::instance();
    const QString teamEvent =
            database->serverToLocalCalendarIds(mAccount->id(), QStringLiteral("team")).value(QStringLiteral("e2"));
    QVERIFY(!teamEvent.isEmpty());
    QVERIFY(database->serverToLocalCalendarIds(mAccount->id(), QStringLiteral("cal")).contains(QStringLiteral("e2")));
    const QString planning =
            database->serverToLocalCalendarIds(mAccount->id(), QStringLiteral("cal")).value(QStringLiteral("e1"));
    QCOMPARE(editEvent(planning, QStringLiteral("Planning (device)")), planning);

    EasTest::expectScript(
            *mServer,
            {folderSync(EasTest::folderSyncReply("F3")),
             sync(EasTest::syncReply(0, EasTest::syncCollection("cal", "C5", 3) + EasTest::syncCollection("con", "K3")
                                                + EasTest::syncCollection("team", "T3"))),
             sync(EasTest::syncReply(0, EasTest::syncCollection("cal", "R1"))),
             sync(EasTest::syncReply(0, EasTest::syncCollection("cal", "R2"))),
             sync(EasTest::syncReply(0, EasTest::syncCollection("cal", "R3")))});
    QCOMPARE(run().status, 0);
    QCOMPARE(database->serverToLocalCalendarIds(mAccount->id(), QStringLiteral("team")),
             (QMap<QString, QString>{{QStringLiteral("e2"), teamEvent}}));
    QCOMPARE(database->serverToLocalCalendarIds(mAccount->id(), QStringLiteral("cal")).keys(),
             QStringList{QStringLiteral("e1")});
}

void tst_SyncRequest::conflictWithoutTheServersVersionAsksForIt_data()
{
    QTest::addColumn<bool>("contact"); // else an event

    QTest::newRow("event") << false;
    QTest::newRow("contact") << true;
}

// A change answered by a conflict the server won, without its version in
// the reply: the device's version stays until the next Sync of the folder
// asks for the server's, which then takes its place; it is asked once.
void tst_SyncRequest::conflictWithoutTheServersVersionAsksForIt()
{
    QFETCH(bool, contact);

    QVERIFY(synchroniseWithUploads());
    QContactManager addressBook(ContactStorageImpl::EngineName);
    const QString eventId =
            EasDatabase::instance()->serverToLocalCalendarIds(mAccount->id(), QStringLiteral("cal")).value(QStringLiteral("e1"));
    const QString contactId =
            EasDatabase::instance()->serverToLocalContactIds(mAccount->id()).value(QStringLiteral("c1"));
    const auto current = [&]() {
        if (!contact)
            return eventSummary(eventId);
        return addressBook.contact(QContactId::fromString(contactId)).detail<QContactName>().firstName();
    };
    if (contact) {
        QContact ann = addressBook.contact(QContactId::fromString(contactId));
        QContactName name = ann.detail<QContactName>();
        name.setFirstName(QStringLiteral("Ann (device)"));
        ann.saveDetail(&name);
        QVERIFY(addressBook.saveContact(&ann));
    } else {
        QCOMPARE(editEvent(eventId, QStringLiteral("Planning (device)")), eventId);
    }
    const QByteArray serverId = contact ? "c1" : "e1";
    const QByteArray conflict =
            "<Responses><Change><ServerId>" + serverId + "</ServerId><Status>7</Status></Change></Responses>";
    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F2")),
                                     sync(EasTest::syncReply(0, EasTest::syncCollection("cal", "C4", 1,
                                                                                        contact ? QByteArray() : conflict)
                                                                        + EasTest::syncCollection("con", "K3", 1,
                                                                                                  contact ? conflict : QByteArray())))});
    QCOMPARE(run().status, 0);
    QCOMPARE(current(), contact ? QStringLiteral("Ann (device)") : QStringLiteral("Planning (device)"));

    const QByteArray data = contact ? QByteArray("<FirstName xmlns=\"Contacts:\">Ann (server)</FirstName>"
                                                 "<LastName xmlns=\"Contacts:\">Smith</LastName>")
                                    : QByteArray("<Subject xmlns=\"Calendar:\">Planning (server)</Subject>"
                                                 "<StartTime xmlns=\"Calendar:\">20261215T100000Z</StartTime>"
                                                 "<EndTime xmlns=\"Calendar:\">20261215T110000Z</EndTime>"
                                                 "<UID xmlns=\"Calendar:\">tessaril-sync-e1</UID>");
    const QByteArray fetched = "<Responses><Fetch><ServerId>" + serverId + "</ServerId><Status>1</Status>"
            "<ApplicationData>" + data + "</ApplicationData></Fetch></Responses>";
    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F2")),
                                     sync(EasTest::syncReply(0, EasTest::syncCollection("cal", "C5", 1,
                                                                                        contact ? QByteArray() : fetched)
                                                                        + EasTest::syncCollection("con", "K4", 1,
                                                                                                  contact ? fetched : QByteArray())))});
    QCOMPARE(run().status, 0);
    QString upload = mServer->requests().last().bodyXml().replace(QRegularExpression(QStringLiteral(">\\s+<")),
                                                                   QStringLiteral("><"));
    const QString asked = QStringLiteral("<Fetch><ServerId>%1</ServerId></Fetch>").arg(QLatin1String(serverId));
    QVERIFY2(upload.contains(asked) && upload.count(QStringLiteral("<Fetch>")) == 1
                     && !upload.contains(QStringLiteral("<Change>")),
             qPrintable(upload));
    QCOMPARE(current(), contact ? QStringLiteral("Ann (server)") : QStringLiteral("Planning (server)"));

    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F2")), syncBoth("C6", "K5")});
    QCOMPARE(run().status, 0);
    upload = mServer->requests().last().bodyXml();
    QVERIFY2(!upload.contains(QStringLiteral("<Fetch>")) && !upload.contains(QStringLiteral("<Change>")),
             qPrintable(upload));
    QCOMPARE(current(), contact ? QStringLiteral("Ann (server)") : QStringLiteral("Planning (server)"));
}


void tst_SyncRequest::nextWindowAskedForWhileStoring_data()
{
    QTest::addColumn<int>("end");

    QTest::newRow("stored-whole") << int(WindowEnd::Whole);
    QTest::newRow("storing-cut-short") << int(WindowEnd::CutAfterStoring);
    QTest::newRow("window-refused-by-the-store") << int(WindowEnd::Refused);
    QTest::newRow("process-ended-awaiting-the-next") << int(WindowEnd::EndedAwaitingNext);
}

// A contacts folder listed from "0" in three windows: the Sync for the third
// reaches the server while the second is stored. Whatever ends the request
// then, no key runs ahead of the stored contacts: the folder stays marked,
// the next synchronisation takes it again from "0", and every contact is
// there once.
void tst_SyncRequest::nextWindowAskedForWhileStoring()
{
    QFETCH(int, end);
    const auto how = WindowEnd(end);

    QContactManager addressBook(ContactStorageImpl::EngineName);
    ScriptedContactStorage *store = ScriptedContactStorage::of(mAccount);
    const auto unhook = qScopeGuard([store] { store->beforeStoring = nullptr; });
    const int before = mServer->requests().size();
    int stores = 0;
    bool askedEarly = false;
    store->beforeStoring = [&] {
        if (++stores != 2)
            return;
        askedEarly = mServer->waitForRequests(before + 6)
                && mServer->requests().at(before + 5).bodyXml().contains(QStringLiteral("<SyncKey>K3</SyncKey>"));
        store->failAfterStoring = how == WindowEnd::CutAfterStoring;
        store->refuseServerChanges = how == WindowEnd::Refused;
    };
    EasTest::expectScript(*mServer, contactsListing());
    if (how == WindowEnd::EndedAwaitingNext)
        mServer->expect(QStringLiteral("Sync")).silent();
    else
        EasTest::expectScript(*mServer, {sync(EasTest::syncReply(0, window("K4", contactAdd("c3", "Cid"), false)))});

    const QStringList all{QStringLiteral("Ann"), QStringLiteral("Bea"), QStringLiteral("Cid")};
    if (how == WindowEnd::EndedAwaitingNext) {
        // The process ends once the second window and its key are stored.
        auto *request = new SyncRequest(mAccount->id(), 1);
        request->start();
        EAS_TRY_VERIFY(key("con") == QLatin1String("K3") && mServer->requests().size() == before + 6,
                       EasTest::CommandTimeout);
        delete request;
    } else {
        const int status = run().status;
        QVERIFY(askedEarly);
        if (how == WindowEnd::Whole) {
            QCOMPARE(status, 0);
            QCOMPARE(contactNames(addressBook), all);
            QCOMPARE(key("con"), QStringLiteral("K4"));
            QVERIFY(EasDatabase::instance()->applyingCollections(mAccount->id()).isEmpty());
            return;
        }
        QVERIFY(status != 0);
    }
    QVERIFY(askedEarly);
    QCOMPARE(key("con"), QLatin1String(how == WindowEnd::EndedAwaitingNext ? "K3" : "K2"));
    QCOMPARE(EasDatabase::instance()->applyingCollections(mAccount->id()), QStringList{QStringLiteral("con")});

    store->failAfterStoring = false;
    store->refuseServerChanges = false;
    EasTest::expectScript(
            *mServer,
            {folderSync(EasTest::folderSyncReply("F2")), sync(EasTest::syncReply(0, EasTest::syncCollection("con", "R1"))),
             sync(EasTest::syncReply(0, EasTest::syncCollection("cal", "C5")
                                                + window("R2", contactAdd("c1", "Ann") + contactAdd("c2", "Bea")
                                                                       + contactAdd("c3", "Cid"),
                                                         false)))});
    QCOMPARE(run().status, 0);
    QCOMPARE(contactNames(addressBook), all);
    QCOMPARE(EasDatabase::instance()->serverToLocalContactIds(mAccount->id()).size(), 3);
    QCOMPARE(key("con"), QStringLiteral("R2"));
    QVERIFY(EasDatabase::instance()->applyingCollections(mAccount->id()).isEmpty());
}

void tst_SyncRequest::nextWindowLeavesBeforeTheWindowIsStored_data()
{
    QTest::addColumn<QByteArray>("secondKey");

    QTest::newRow("new-key") << QByteArray("K3");
    // Servers whose keys are times give two windows of one second one key.
    QTest::newRow("key-as-asked") << QByteArray("K2");
}

// The Sync for the third window has left for the server by the time the
// second is stored, with nothing else running meanwhile: the server
// prepares it while the device stores, instead of after.
void tst_SyncRequest::nextWindowLeavesBeforeTheWindowIsStored()
{
    QFETCH(QByteArray, secondKey);

    QContactManager addressBook(ContactStorageImpl::EngineName);
    ScriptedContactStorage *store = ScriptedContactStorage::of(mAccount);
    const auto unhook = qScopeGuard([store] { store->beforeStoring = nullptr; });
    SyncRequest request(mAccount->id(), 1);
    int stores = 0;
    bool sentBeforeStoring = false;
    store->beforeStoring = [&] {
        if (++stores != 2)
            return;
        for (const SyncCommand *command : request.findChildren<SyncCommand *>()) {
            const QList<SyncCollection> asked = command->collections();
            sentBeforeStoring = sentBeforeStoring
                    || (command->isActive() && command->isRequestSent() && asked.size() == 1
                        && asked.first().syncKey() == QLatin1String(secondKey));
        }
    };
    EasTest::expectScript(*mServer, contactsListing(secondKey)
                                            + Script{sync(EasTest::syncReply(0, window("K4", contactAdd("c3", "Cid"), false)))});
    CompletedSpy ended(&request);
    QSignalSpy completed(&request, &SyncRequest::syncCompleted);
    request.start();
    QVERIFY(ended.waitForEnd());
    QCOMPARE(completed.size(), 1);
    QCOMPARE(completed.first().at(2).toInt(), 0);
    QCOMPARE(stores, 3);
    QVERIFY(sentBeforeStoring);
    QCOMPARE(contactNames(addressBook), (QStringList{QStringLiteral("Ann"), QStringLiteral("Bea"), QStringLiteral("Cid")}));
    QCOMPARE(key("con"), QStringLiteral("K4"));
}

void tst_SyncRequest::windowsBringingNothingNewEndTheRequest_data()
{
    QTest::addColumn<QByteArray>("adds"); // of each window after the first, %1 its number
    QTest::addColumn<bool>("gives");      // the request follows the server to its last window
    QTest::addColumn<bool>("newKeys");    // each window under a key of its own

    QTest::newRow("same-contact-again") << QByteArray("Ann") << false << false;
    QTest::newRow("nothing") << QByteArray() << false << false;
    // A server whose keys are times: one key for windows of new items.
    QTest::newRow("new-contacts-under-one-key") << QByteArray("Bea %1") << true << false;
    // Keys are no progress: items are.
    QTest::newRow("same-contact-again-under-new-keys") << QByteArray("Ann") << false << true;
    QTest::newRow("nothing-under-new-keys") << QByteArray() << false << true;
    QTest::newRow("one-new-contact-each-under-new-keys") << QByteArray("Bea %1") << true << true;
}

// A listing whose windows promise more: followed while they bring new items,
// given up (the request failed, what came stored once) after three that
// bring nothing new, whether they answer the key they were asked under or
// hand out a new one each. Nor do such windows keep the request from its
// expiry, however slow: each taking over half of it, the request is expired
// by the last one, and never while each brings a new item.
void tst_SyncRequest::windowsBringingNothingNewEndTheRequest()
{
    QFETCH(QByteArray, adds);
    QFETCH(bool, gives);
    QFETCH(bool, newKeys);
    TestClock clock;

    QContactManager addressBook(ContactStorageImpl::EngineName);
    const auto contact = [&](int window) -> QByteArray {
        if (adds.isEmpty())
            return QByteArray();
        if (!adds.contains("%1"))
            return contactAdd("c1", adds);
        return contactAdd("c" + QByteArray::number(window + 1), QString::fromUtf8(adds).arg(window).toUtf8());
    };
    Script script{folderSync(EasTest::folderSyncReply("F1", kHierarchy)), folderSync(EasTest::folderSyncReply("F2")),
                  syncBoth("C1", "K1"),
                  sync(EasTest::syncReply(0, EasTest::syncCollection("cal", "C2")
                                                     + window("K2", contactAdd("c1", "Ann"), true)))};
    const int windows = gives ? 5 : 3;
    const auto keyOf = [newKeys](int window) { return newKeys ? "K" + QByteArray::number(window + 2) : QByteArray("K2"); };
    for (int i = 1; i <= windows; ++i)
        script.append(sync(EasTest::syncReply(0, window(keyOf(i), contact(i), !gives || i < windows))));
    const int before = mServer->requests().size();
    EasTest::expectScript(*mServer, script);
    QObject watch;
    bool expired = false;
    const Run result = run({}, [&](SyncRequest &request) {
        connect(mServer, &FakeEasServer::requestArrived, &watch, [&] {
            // From the first window after the one that brought Ann.
            if (mServer->requests().size() - before > 4) {
                clock.advance(Request::expiryInterval() / 2 + 1);
                expired = expired || request.isExpired();
            }
        });
    });
    QObject::disconnect(mServer, &FakeEasServer::requestArrived, &watch, nullptr);

    QCOMPARE(mServer->requests().size() - before, script.size());
    QCOMPARE(expired, !gives);
    QStringList names{QStringLiteral("Ann")};
    if (gives) {
        for (int i = 1; i <= windows; ++i)
            names.append(QStringLiteral("Bea %1").arg(i));
    }
    QCOMPARE(contactNames(addressBook), names);
    QCOMPARE(result.status, gives ? 0 : int(Request::RequestStatusFailed));
    // What the window given up brought is stored with its key: the next
    // request goes on from there.
    QCOMPARE(key("con"), QString::fromLatin1(keyOf(windows)));
}

// A listing of one new contact per window under new keys, long enough to
// hold the account for a while: a send queued during it goes within one
// window, and the listing then goes on to its end.
void tst_SyncRequest::sendQueuedDuringAListingGoesBetweenWindows()
{
    const int windows = 6;
    Script script{folderSync(EasTest::folderSyncReply("F1", kHierarchy)), folderSync(EasTest::folderSyncReply("F2")),
                  syncBoth("C1", "K1"),
                  sync(EasTest::syncReply(0, EasTest::syncCollection("cal", "C2")
                                                     + window("K2", contactAdd("c1", "Ann"), true)))};
    QStringList names{QStringLiteral("Ann")};
    for (int i = 1; i <= windows; ++i) {
        const QByteArray n = QByteArray::number(i);
        script.append(sync(EasTest::syncReply(0, window("K" + QByteArray::number(i + 2),
                                                        contactAdd("c" + QByteArray::number(i + 1), "Bea " + n),
                                                        i < windows))));
        names.append(QStringLiteral("Bea ") + QString::number(i));
    }
    EasTest::expectScript(*mServer, script);
    const auto syncs = [this] {
        int count = 0;
        for (const FakeEasServer::Request &request : mServer->requests())
            count += request.queryItem(QStringLiteral("Cmd")) == QLatin1String("Sync");
        return count;
    };

    RequestManager *manager = RequestManager::instance();
    QSignalSpy finished(manager, &RequestManager::requestFinished);
    QObject watch;
    int syncsAtQueue = -1;
    int syncsAtSend = -1;
    // Queued once the listing's second window is asked for; a message the
    // store does not hold ends it at its start, without the server.
    connect(mServer, &FakeEasServer::requestArrived, &watch, [&] {
        if (syncsAtQueue < 0 && syncs() == 3) {
            syncsAtQueue = syncs();
            manager->processNewRequest(new SendMailRequest(mAccount->id(), 32, 987654, manager));
        }
    });
    connect(manager, &RequestManager::requestFinished, &watch, [&](EasAccountId, qulonglong requestId, int) {
        if (requestId == 32)
            syncsAtSend = syncs();
    });
    manager->processNewRequest(new SyncRequest(mAccount->id(), 31, manager));
    EAS_TRY_COMPARE(finished.size(), 2, 20000);

    QCOMPARE(finished.at(0).at(1).toULongLong(), 32ull);
    QCOMPARE(finished.at(1).at(1).toULongLong(), 31ull);
    QCOMPARE(finished.at(1).at(2).toInt(), 0);
    QVERIFY2(syncsAtSend - syncsAtQueue <= 1, qPrintable(QStringLiteral("%1 %2").arg(syncsAtQueue).arg(syncsAtSend)));
    QContactManager addressBook(ContactStorageImpl::EngineName);
    QCOMPARE(contactNames(addressBook), names);
    QCOMPARE(key("con"), QStringLiteral("K%1").arg(windows + 2));
}

// The contacts folder repeats Ann under its key, and the reply of its third
// such window refuses the calendar's key: the calendar, which brought a new
// event in each window, is taken again, the contacts folder stays given up,
// and the request ends failed.
void tst_SyncRequest::givenUpCollectionIsNotAskedAgainInTheRequest()
{
    const QByteArray ann = contactAdd("c1", "Ann");
    const auto events = [](const QByteArray &key, const QByteArray &serverId) {
        return EasTest::syncCollection("cal", key, 1, QByteArray(kEventAdd).replace("e1", serverId) + "<MoreAvailable/>");
    };
    const Script script{folderSync(EasTest::folderSyncReply("F1", kHierarchy)), folderSync(EasTest::folderSyncReply("F2")),
                        syncBoth("C1", "K1"),
                        sync(EasTest::syncReply(0, events("C2", "e1") + window("K2", ann, true))),
                        sync(EasTest::syncReply(0, events("C3", "e2") + window("K2", ann, true))),
                        sync(EasTest::syncReply(0, events("C4", "e3") + window("K2", ann, true))),
                        sync(EasTest::syncReply(0, EasTest::syncCollection("cal", "0", 3) + window("K2", ann, true))),
                        sync(EasTest::syncReply(0, EasTest::syncCollection("cal", "C5"))),
                        sync(EasTest::syncReply(0, calWindow("C6", false)))};
    const int before = mServer->requests().size();
    EasTest::expectScript(*mServer, script);
    const Run result = run();
    QCOMPARE(mServer->requests().size() - before, script.size());
    QVERIFY(!mServer->requests().last().bodyXml().contains(QStringLiteral("<CollectionId>con</CollectionId>")));
    QCOMPARE(result.status, int(Request::RequestStatusFailed));
    QCOMPARE(key("cal"), QStringLiteral("C6"));
}

// Two windows that bring nothing, then the folder's key is refused and it is
// listed again from "0": the new listing's windows are counted on their own,
// so one that brings nothing does not end it.
void tst_SyncRequest::listingTakenAgainCountsItsWindowsAfresh()
{
    QContactManager addressBook(ContactStorageImpl::EngineName);
    EasTest::expectScript(
            *mServer,
            {folderSync(EasTest::folderSyncReply("F1", kHierarchy)), folderSync(EasTest::folderSyncReply("F2")),
             syncBoth("C1", "K1"),
             sync(EasTest::syncReply(0, calWindow("C2", false) + window("K2", contactAdd("c1", "Ann"), true))),
             sync(EasTest::syncReply(0, window("K2", QByteArray(), true))),
             sync(EasTest::syncReply(0, window("K2", QByteArray(), true))),
             sync(EasTest::syncReply(0, EasTest::syncCollection("con", "0", 3))),
             sync(EasTest::syncReply(0, EasTest::syncCollection("con", "R1"))),
             sync(EasTest::syncReply(0, window("R1", QByteArray(), true))),
             sync(EasTest::syncReply(0, window("R2", contactAdd("c1", "Ann") + contactAdd("c2", "Bea"), false)))});
    QCOMPARE(run().status, 0);
    QCOMPARE(contactNames(addressBook), (QStringList{QStringLiteral("Ann"), QStringLiteral("Bea")}));
    QCOMPARE(key("con"), QStringLiteral("R2"));
}

// The Sync for the third window goes out while the second is stored, and
// the store takes longer than an exchange may: the server, which could not
// answer before the device awaited it, has its whole time from then on.
void tst_SyncRequest::nextWindowsTimeCountsOnceItIsAwaited()
{
    BaseProtocolCommand::setTimeScale(0.001);
    TestClock clock;
    ScriptedContactStorage *store = ScriptedContactStorage::of(mAccount);
    const auto restore = qScopeGuard([store] {
        store->beforeStoring = nullptr;
        BaseProtocolCommand::setTimeScale(1.0);
    });
    const int exchange = qRound(BaseProtocolCommand::DefaultExchangeTimeout * 0.001);
    int stores = 0;
    store->beforeStoring = [&] {
        if (++stores == 2)
            clock.advance(exchange * 3 / 2);
    };
    EasTest::expectScript(*mServer, contactsListing());
    // Answered after a time limit running since the send would have looked
    // at the clock.
    const ScriptStep third = sync(EasTest::syncReply(0, window("K4", contactAdd("c3", "Cid"), false)));
    mServer->expect(third.command)
            .replyBody(third.reply)
            .replyHeader("Content-Type", third.contentType)
            .delay(exchange * 2);
    QCOMPARE(run().status, 0);
    QCOMPARE(stores, 3);
    QCOMPARE(key("con"), QStringLiteral("K4"));
    QVERIFY(EasDatabase::instance()->applyingCollections(mAccount->id()).isEmpty());
    EAS_VERIFY_SERVER(*mServer);
}

void tst_SyncRequest::nextWindowThatCannotLeaveEndsTheRequest_data()
{
    QTest::addColumn<bool>("offline"); // else the client certificate named becomes unreadable

    QTest::newRow("network-gone") << true;
    QTest::newRow("request-cannot-be-made") << false;
}

// The Sync for the third window fails inside its start, once the second
// window's reply is in: the request ends failed, with the second window
// stored, instead of waiting for ever for that Sync to leave.
void tst_SyncRequest::nextWindowThatCannotLeaveEndsTheRequest()
{
    QFETCH(bool, offline);

    QContactManager addressBook(ContactStorageImpl::EngineName);
    ScriptedContactStorage *store = ScriptedContactStorage::of(mAccount);
    NetworkManager *network = AccountDirectory::instance()->networkManager();
    const NetworkManager::OnlineState online = network->onlineState();
    const auto unhook = qScopeGuard([store, network, online] {
        store->beforeStoring = nullptr;
        network->setOnlineState(online);
    });
    SyncRequest request(mAccount->id(), 1);
    int stores = 0;
    bool cut = false;
    store->beforeStoring = [&] {
        if (++stores != 1)
            return;
        if (offline) {
            // The second window's reply is read while the first is stored.
            cut = QTest::qWaitFor(
                    [&] {
                        for (const SyncCommand *command : request.findChildren<SyncCommand *>()) {
                            const QList<SyncCollection> asked = command->collections();
                            if (asked.size() == 1 && asked.first().syncKey() == QLatin1String("K2")
                                && !command->isActive())
                                return true;
                        }
                        return false;
                    },
                    EasTest::CommandTimeout);
            network->setOnlineState(NetworkManager::ForcedOffline);
            return;
        }
        accounts().setValues(mAccount->id(), QString(),
                             {{QStringLiteral("connection/ssl_certificate_path"), QStringLiteral("/nonexistent/c.p12")}});
        // The email service's update is what the engine hears.
        accounts().setValues(mAccount->id(), QStringLiteral("tessarileas-email"), {{QStringLiteral("unrelated"), stores}});
        cut = QTest::qWaitFor([this] { return !mAccount->connectionConfiguration()->userCertificatePath().isEmpty(); },
                              EasTest::CommandTimeout);
    };
    EasTest::expectScript(*mServer, contactsListing());
    CompletedSpy ended(&request);
    QSignalSpy completed(&request, &SyncRequest::syncCompleted);
    request.start();
    QVERIFY2(ended.waitForEnd(), "the request never ended");
    QVERIFY(cut);
    QCOMPARE(completed.size(), 1);
    QVERIFY(completed.first().at(2).toInt() != 0);
    QCOMPARE(stores, 2);
    QCOMPARE(contactNames(addressBook), (QStringList{QStringLiteral("Ann"), QStringLiteral("Bea")}));
    QCOMPARE(key("con"), QStringLiteral("K3"));
}

void tst_SyncRequest::nextWindowStuckOnItsWayEndsTheRequest_data()
{
    QTest::addColumn<bool>("secure");
    QTest::addColumn<bool>("cancelled"); // by the user while the window waits

    // The server takes the connection and says nothing more.
    QTest::newRow("handshake-never-answered") << true << false;
    QTest::newRow("request-never-read") << false << false;
    QTest::newRow("cancelled-awaiting-the-handshake") << true << true;
}

// The Sync for the third window gets no further than its connection: the
// second window waits for it no longer than an exchange may take, is
// stored, and the request ends failed; or the user cancels the request
// meanwhile, and the window goes unstored. Either way the next
// synchronisation takes the folder again and every contact is there once.
void tst_SyncRequest::nextWindowStuckOnItsWayEndsTheRequest()
{
    QFETCH(bool, secure);
    QFETCH(bool, cancelled);

    // The exchange's time runs out only when the test moves the clock.
    BaseProtocolCommand::setTimeScale(0.001);
    const auto restore = qScopeGuard([] { BaseProtocolCommand::setTimeScale(1.0); });
    TestClock clock;
    QScopedPointer<FakeEasServer> secureServer;
    FakeEasServer *server = mServer;
    if (secure) {
        secureServer.reset(new FakeEasServer(FakeEasServer::Https));
        QVariantMap settings = EasTest::serverSettings(secureServer->host(), secureServer->port(), true);
        settings.insert(QStringLiteral("connection/accept_all_certificates"), true);
        QVERIFY(restartWith(settings));
        mAccount->setSupportedCommands(
                {QStringLiteral("FolderSync"), QStringLiteral("Sync"), QStringLiteral("Provision")});
        server = secureServer.data();
    }
    QContactManager addressBook(ContactStorageImpl::EngineName);
    const Script listing = contactsListing();
    EasTest::expectScript(*server, listing.mid(0, listing.size() - 1));
    // The second window's connection ends with its reply: the third's is a
    // new one, which the server takes and leaves.
    server->expect(QStringLiteral("Sync"))
            .replyBody(listing.last().reply)
            .replyHeader("Content-Type", listing.last().contentType)
            .replyHeader("Connection", "close");
    const int answered = server->requests().size() + listing.size();
    connect(server, &FakeEasServer::requestArrived, server, [server, answered] {
        if (server->requests().size() == answered)
            server->holdNewConnections(true);
    });

    SyncRequest request(mAccount->id(), 1);
    CompletedSpy ended(&request);
    QSignalSpy completed(&request, &SyncRequest::syncCompleted);
    request.start();
    // The third window's Sync, past its handshake or not.
    const auto thirdWindow = [&request](bool unsentOnly) {
        for (const SyncCommand *command : request.findChildren<SyncCommand *>()) {
            const QList<SyncCollection> asked = command->collections();
            if (command->isActive() && (!unsentOnly || !command->isRequestSent()) && asked.size() == 1
                && asked.first().syncKey() == QLatin1String("K3"))
                return true;
        }
        return false;
    };
    EAS_TRY_VERIFY(thirdWindow(cancelled), EasTest::CommandTimeout);
    if (cancelled) {
        request.cancel();
        QVERIFY(ended.waitForEnd());
        QCOMPARE(request.status(), int(Request::RequestStatusCancelled));
        QCOMPARE(contactNames(addressBook), QStringList{QStringLiteral("Ann")});
    } else {
        // Time passes until the request ends: only the third window's
        // exchange is left to run out.
        const int exchange = qRound(BaseProtocolCommand::DefaultExchangeTimeout * 0.001);
        EAS_TRY_VERIFY((clock.advance(exchange), !ended.isEmpty()), EasTest::CommandTimeout);
        QVERIFY(ended.waitForEnd());
        QCOMPARE(completed.size(), 1);
        QVERIFY(completed.first().at(2).toInt() != 0);
        QCOMPARE(contactNames(addressBook), (QStringList{QStringLiteral("Ann"), QStringLiteral("Bea")}));
        QCOMPARE(key("con"), QStringLiteral("K3"));
    }

    server->holdNewConnections(false);
    EasTest::expectScript(
            *server,
            {folderSync(EasTest::folderSyncReply("F2")), sync(EasTest::syncReply(0, EasTest::syncCollection("con", "R1"))),
             sync(EasTest::syncReply(0, EasTest::syncCollection("cal", "C5")
                                                + window("R2", contactAdd("c1", "Ann") + contactAdd("c2", "Bea")
                                                                       + contactAdd("c3", "Cid"),
                                                         false)))});
    QCOMPARE(run().status, 0);
    QCOMPARE(contactNames(addressBook), (QStringList{QStringLiteral("Ann"), QStringLiteral("Bea"), QStringLiteral("Cid")}));
    QCOMPARE(EasDatabase::instance()->serverToLocalContactIds(mAccount->id()).size(), 3);
    QCOMPARE(key("con"), QStringLiteral("R2"));
    EAS_VERIFY_SERVER(*server);
}

// A contact made on the device while a listing comes is found by the look
// made once a window is stored, while the next is on its way, and goes up
// in the same request once the listing is whole.
void tst_SyncRequest::contactMadeDuringAListingGoesUpAfterIt()
{
    QVERIFY(uploadDeviceContacts());
    QContactManager addressBook(ContactStorageImpl::EngineName);
    ScriptedContactStorage *store = ScriptedContactStorage::of(mAccount);
    const auto unhook = qScopeGuard([store] { store->beforeStoring = nullptr; });
    int stores = 0;
    QString localId;
    store->beforeStoring = [&] {
        if (++stores == 2)
            localId = addDeviceContact(addressBook, QStringLiteral("Devicemade")).id().toString();
    };
    EasTest::expectScript(*mServer, contactsListing()
                                            + Script{sync(EasTest::syncReply(0, window("K4", contactAdd("c3", "Cid"), false))),
                                                     sync(EasTest::syncReply(0, EasTest::syncCollection("con", "K5")))});
    QCOMPARE(run().status, 0);
    QVERIFY(!localId.isEmpty());
    const QString upload = mServer->requests().last().bodyXml();
    QVERIFY2(upload.contains(QStringLiteral("<SyncKey>K4</SyncKey>")) && upload.contains(QStringLiteral("<Add>"))
                     && upload.contains(QStringLiteral(">Devicemade</FirstName>")),
             qPrintable(upload));
    QCOMPARE(key("con"), QStringLiteral("K5"));
}


// Two kept contacts of the same content, both under new ids in the listing:
// twins pair in any order, so each keeps its local id and phone-only detail
// under one of the new ids; nothing becomes two, nothing goes up.
void tst_SyncRequest::twinsUnderNewIdsKeepTheirLocalIds()
{
    QContactManager addressBook(ContactStorageImpl::EngineName);
    QVERIFY(synchroniseWithUploads());
    const QByteArray twin = QByteArray(kContactAdd).replace("c1", "c2");
    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F2")),
                                     sync(EasTest::syncReply(0, EasTest::syncCollection("cal", "C4")
                                                                        + EasTest::syncCollection("con", "K4", 1,
                                                                                                  twin)))});
    QCOMPARE(run().status, 0);
    const QMap<QString, QString> before = EasDatabase::instance()->serverToLocalContactIds(mAccount->id());
    QStringList anns;
    for (const char *id : {"c1", "c2"}) {
        const QString local = before.value(QLatin1String(id));
        QVERIFY(!local.isEmpty());
        anns << local;
        QVERIFY(giveSipAddress(addressBook, local, QStringLiteral("sip:%1@example.test").arg(QLatin1String(id))));
    }
    mAccount->contactStorage()->uploadedLocalChanges({}, anns, {});
    QCOMPARE(waitingContacts(), 0);
    EasTest::expectScript(*mServer, relisting(annAs("c8") + annAs("c9") + contactAdd("c3", "Bob")));
    QCOMPARE(run().status, 0);
    const QMap<QString, QString> mapped = EasDatabase::instance()->serverToLocalContactIds(mAccount->id());
    QCOMPARE(mapped.size(), 3);
    QStringList sips;
    for (const QString &local : anns) {
        const QString serverId = mapped.key(local);
        QVERIFY2(serverId == QLatin1String("c8") || serverId == QLatin1String("c9"), qPrintable(serverId));
        sips << addressBook.contact(QContactId::fromString(local)).detail<QContactOnlineAccount>().accountUri();
    }
    QCOMPARE(sips, (QStringList{QStringLiteral("sip:c1@example.test"), QStringLiteral("sip:c2@example.test")}));
    QCOMPARE(contactNames(addressBook).size(), 3);
    QCOMPARE(waitingContacts(), 0);
    EAS_VERIFY_SERVER(*mServer);
}

// A kept contact edited on the phone before the listing renames it: the
// edit stays and goes up as a change of the new id.
void tst_SyncRequest::changeOfAFollowedContactGoesUpUnderItsNewId()
{
    QContactManager addressBook(ContactStorageImpl::EngineName);
    QVERIFY(synchroniseWithUploads());
    const QString ann = EasDatabase::instance()->serverToLocalContactIds(mAccount->id()).value(QStringLiteral("c1"));
    QVERIFY(giveSipAddress(addressBook, ann, QStringLiteral("sip:ann@example.test")));
    mAccount->contactStorage()->uploadedLocalChanges({}, {ann}, {});
    QVERIFY(giveSipAddress(addressBook, ann, QStringLiteral("sip:ann@new.example.test")));
    QCOMPARE(waitingContacts(), 1);
    const QByteArray answer = "<Responses><Change><ServerId>c9</ServerId><Status>1</Status></Change></Responses>";
    EasTest::expectScript(*mServer, relisting(annAs("c9") + contactAdd("c3", "Bob"))
                                            + Script{sync(EasTest::syncReply(
                                                      0, EasTest::syncCollection("con", "K7", 1, answer)))});
    QCOMPARE(run().status, 0);
    const QMap<QString, QString> mapped = EasDatabase::instance()->serverToLocalContactIds(mAccount->id());
    QCOMPARE(mapped.value(QStringLiteral("c9")), ann);
    QCOMPARE(addressBook.contact(QContactId::fromString(ann)).detail<QContactOnlineAccount>().accountUri(),
             QStringLiteral("sip:ann@new.example.test"));
    QCOMPARE(contactNames(addressBook).size(), 2);
    QCOMPARE(waitingContacts(), 0);
    EAS_VERIFY_SERVER(*mServer);
}

// The user marks Ann a favourite, a mark no protocol field carries; the edit
// goes up and is taken. Then the server refuses the folder's key and lists
// Ann again from "0": she stays the same contact, with her mark, and nothing
// more goes up.
void tst_SyncRequest::favouriteOutlivesARefusedKey()
{
    QContactManager addressBook(ContactStorageImpl::EngineName);
    QVERIFY(synchroniseWithUploads());
    const QString ann = EasDatabase::instance()->serverToLocalContactIds(mAccount->id()).value(QStringLiteral("c1"));
    QContact contact = addressBook.contact(QContactId::fromString(ann));
    QContactFavorite favourite;
    favourite.setFavorite(true);
    QVERIFY(contact.saveDetail(&favourite) && addressBook.saveContact(&contact));
    QCOMPARE(waitingContacts(), 1);
    const QByteArray taken = "<Responses><Change><ServerId>c1</ServerId><Status>1</Status></Change></Responses>";
    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F2")),
                                     sync(EasTest::syncReply(0, EasTest::syncCollection("cal", "C4")
                                                                        + EasTest::syncCollection("con", "K4", 1,
                                                                                                  taken)))});
    QCOMPARE(run().status, 0);
    QCOMPARE(waitingContacts(), 0);

    EasTest::expectScript(*mServer, relisting(annAs("c1")));
    QCOMPARE(run().status, 0);
    QCOMPARE(EasDatabase::instance()->serverToLocalContactIds(mAccount->id()).value(QStringLiteral("c1")), ann);
    QVERIFY(addressBook.contact(QContactId::fromString(ann)).detail<QContactFavorite>().isFavorite());
    QCOMPARE(contactNames(addressBook), QStringList{QStringLiteral("Ann")});
    QCOMPARE(waitingContacts(), 0);
    EAS_VERIFY_SERVER(*mServer);
}

namespace {
// What the user changed of the kept contact's synced content on the phone.
enum class Edit { Name, NumberAdded, EmailRemoved };
} // namespace
Q_DECLARE_METATYPE(Edit)

void tst_SyncRequest::editOfAFollowedContactGoesUpUnderItsNewId_data()
{
    QTest::addColumn<Edit>("edit");
    QTest::addColumn<QByteArray>("copy");     // the listing's copy of Ann, with Ann Smith's names
    QTest::addColumn<QString>("sent");        // what the Change of the new id carries
    QTest::addColumn<QString>("notSent");

    const QByteArray email = "<Email1Address xmlns=\"Contacts:\">ann@example.test</Email1Address>";
    const QByteArray nickname = "<NickName xmlns=\"Contacts:\">Annie</NickName>";
    const auto copy = [](const QByteArray &more) {
        return annAs("c9").replace("</ApplicationData>", more + "</ApplicationData>");
    };
    QTest::newRow("name") << Edit::Name << copy(QByteArray()) << QStringLiteral(">Anna</FirstName>") << QString();
    QTest::newRow("number-added") << Edit::NumberAdded << copy(QByteArray())
                                  << QStringLiteral(">+15550100</MobilePhoneNumber>") << QString();
    QTest::newRow("confirmed-email-removed") << Edit::EmailRemoved << copy(email) << QStringLiteral(">Ann</FirstName>")
                                             << QStringLiteral("ann@example.test");
    // Then the server's copy meets the phone's edit as a server Change does.
    QTest::newRow("name-copy-changed-on-the-web")
            << Edit::Name << copy(nickname) << QStringLiteral(">Anna</FirstName>") << QString();
}

// A kept contact whose synced content the user edited before the listing
// renames it is found by what the server last held of it: the edit stays,
// and goes up as a change of the new id; no second copy comes.
void tst_SyncRequest::editOfAFollowedContactGoesUpUnderItsNewId()
{
    QFETCH(Edit, edit);
    QFETCH(QByteArray, copy);
    QFETCH(QString, sent);
    QFETCH(QString, notSent);

    QContactManager addressBook(ContactStorageImpl::EngineName);
    QVERIFY(synchroniseWithUploads());
    const QString ann = EasDatabase::instance()->serverToLocalContactIds(mAccount->id()).value(QStringLiteral("c1"));
    if (edit == Edit::EmailRemoved) {
        const QByteArray change = "<Commands><Change><ServerId>c1</ServerId><ApplicationData>"
                                  "<FirstName xmlns=\"Contacts:\">Ann</FirstName>"
                                  "<LastName xmlns=\"Contacts:\">Smith</LastName>"
                                  "<Email1Address xmlns=\"Contacts:\">ann@example.test</Email1Address>"
                                  "</ApplicationData></Change></Commands>";
        EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F2")),
                                         sync(EasTest::syncReply(0, EasTest::syncCollection("cal", "C4")
                                                                            + EasTest::syncCollection("con", "K4", 1,
                                                                                                      change)))});
        QCOMPARE(run().status, 0);
    }
    QVERIFY(giveSipAddress(addressBook, ann, QStringLiteral("sip:ann@example.test")));
    mAccount->contactStorage()->uploadedLocalChanges({}, {ann}, {});
    QCOMPARE(waitingContacts(), 0);
    QContact contact = addressBook.contact(QContactId::fromString(ann));
    if (edit == Edit::Name) {
        QContactName name = contact.detail<QContactName>();
        name.setFirstName(QStringLiteral("Anna"));
        QVERIFY(contact.saveDetail(&name));
    } else if (edit == Edit::NumberAdded) {
        QContactPhoneNumber number;
        number.setNumber(QStringLiteral("+15550100"));
        number.setSubTypes(QList<int>{QContactPhoneNumber::SubTypeMobile});
        QVERIFY(contact.saveDetail(&number));
    } else {
        QContactEmailAddress address = contact.detail<QContactEmailAddress>();
        QCOMPARE(address.emailAddress(), QStringLiteral("ann@example.test"));
        QVERIFY(contact.removeDetail(&address));
    }
    QVERIFY(addressBook.saveContact(&contact));
    QCOMPARE(waitingContacts(), 1);

    const QByteArray answer = "<Responses><Change><ServerId>c9</ServerId><Status>1</Status></Change></Responses>";
    EasTest::expectScript(*mServer, relisting(copy + contactAdd("c3", "Bob"))
                                            + Script{sync(EasTest::syncReply(
                                                      0, EasTest::syncCollection("con", "K7", 1, answer)))});
    QCOMPARE(run().status, 0);
    const QMap<QString, QString> mapped = EasDatabase::instance()->serverToLocalContactIds(mAccount->id());
    QCOMPARE(mapped.value(QStringLiteral("c9")), ann);
    QCOMPARE(mapped.size(), 2);
    QCOMPARE(contactNames(addressBook),
             (QStringList{edit == Edit::Name ? QStringLiteral("Anna") : QStringLiteral("Ann"), QStringLiteral("Bob")}));
    const QString upload = mServer->requests().last().bodyXml();
    QVERIFY2(upload.contains(QStringLiteral("<ServerId>c9</ServerId>")) && upload.contains(sent)
                     && (notSent.isEmpty() || !upload.contains(notSent)),
             qPrintable(upload));
    const QContact kept = addressBook.contact(QContactId::fromString(ann));
    QCOMPARE(kept.detail<QContactOnlineAccount>().accountUri(), QStringLiteral("sip:ann@example.test"));
    QVERIFY(kept.details<QContactEmailAddress>().isEmpty());
    QCOMPARE(waitingContacts(), 0);
    EAS_VERIFY_SERVER(*mServer);
}

// A contact the user deleted before the listing renames it stays deleted:
// its deletion goes up under the new id.
void tst_SyncRequest::deletionOfAFollowedContactGoesUpUnderItsNewId()
{
    QContactManager addressBook(ContactStorageImpl::EngineName);
    QVERIFY(synchroniseWithUploads());
    const QString ann = EasDatabase::instance()->serverToLocalContactIds(mAccount->id()).value(QStringLiteral("c1"));
    QVERIFY(addressBook.removeContact(QContactId::fromString(ann)));
    EasTest::expectScript(*mServer, relisting(annAs("c9") + contactAdd("c3", "Bob"))
                                            + Script{sync(EasTest::syncReply(0, EasTest::syncCollection("con", "K7")))});
    QCOMPARE(run().status, 0);
    const QString upload = mServer->requests().last().bodyXml().simplified().remove(QLatin1Char(' '));
    QVERIFY2(upload.contains(QStringLiteral("<Delete><ServerId>c9</ServerId></Delete>")), qPrintable(upload));
    QCOMPARE(contactNames(addressBook), QStringList{QStringLiteral("Bob")});
    QCOMPARE(EasDatabase::instance()->serverToLocalContactIds(mAccount->id()).keys(), QStringList{QStringLiteral("c3")});
    QCOMPARE(waitingContacts(), 0);
    EAS_VERIFY_SERVER(*mServer);
}

// The device's new contact goes up; the server answers every window with
// more to come under a new key, Ann again, and no word on the contact. The
// contact sent again and again is no progress: after the window that brought
// Ann, the request gives up on three more as on any bringing nothing new,
// failed with the contact still to go, and is expired by slow windows.
void tst_SyncRequest::windowsLeavingAnUploadUnansweredEndTheRequest()
{
    QContactManager addressBook(ContactStorageImpl::EngineName);
    QVERIFY(!synchroniseThenMakeUploadedContact(addressBook).isEmpty());
    TestClock clock;

    const int windows = 1 + StalledWindows;
    Script script{folderSync(EasTest::folderSyncReply("F2"))};
    for (int i = 1; i <= windows; ++i)
        script.append(sync(EasTest::syncReply(0, window("U" + QByteArray::number(i), contactAdd("c1", "Ann"), true))));
    const int before = mServer->requests().size();
    EasTest::expectScript(*mServer, script);
    QObject watch;
    bool expired = false;
    const Run result = run({}, [&](SyncRequest &request) {
        connect(mServer, &FakeEasServer::requestArrived, &watch, [&] {
            // From the first window after the one that brought Ann.
            if (mServer->requests().size() - before > 2) {
                clock.advance(Request::expiryInterval() / 2 + 1);
                expired = expired || request.isExpired();
            }
        });
    });
    QObject::disconnect(mServer, &FakeEasServer::requestArrived, &watch, nullptr);

    const QList<FakeEasServer::Request> requests = mServer->requests().mid(before);
    QCOMPARE(requests.size(), script.size());
    for (const FakeEasServer::Request &request : requests.mid(1))
        QVERIFY(request.bodyXml().contains(QStringLiteral("Devicemade")));
    QVERIFY(expired);
    QCOMPARE(result.status, int(Request::RequestStatusFailed));
}

void tst_SyncRequest::windowsFailingAnUploadForEverEndTheRequest_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("serverId");
    QTest::newRow("not-found") << 8 << QByteArray();
    QTest::newRow("taken-without-an-id") << 1 << QByteArray();
    QTest::newRow("server-error") << 5 << QByteArray();
}

// The device's new contact goes up; the server answers every window with
// more to come under a new key, Ann again, and an answer to the contact that
// does not take it. The contact sent again and again, failed again and again,
// brings nothing: the listing must end as on any window bringing nothing new.
void tst_SyncRequest::windowsFailingAnUploadForEverEndTheRequest()
{
    QFETCH(int, status);
    QFETCH(QByteArray, serverId);
    QContactManager addressBook(ContactStorageImpl::EngineName);
    const QString localId = synchroniseThenMakeUploadedContact(addressBook);
    QVERIFY(!localId.isEmpty());

    // A server going on for ever answers past these as unexpected.
    const int windows = 1 + StalledWindows;
    const QByteArray failed = "<Responses>" + addAnswer(clientId(localId), status, serverId) + "</Responses>";
    Script script{folderSync(EasTest::folderSyncReply("F2"))};
    for (int i = 1; i <= windows; ++i)
        script.append(sync(EasTest::syncReply(
                0, EasTest::syncCollection("con", "U" + QByteArray::number(i), 1,
                                           "<Commands>" + contactAdd("c1", "Ann") + "</Commands>" + failed
                                                   + "<MoreAvailable/>"))));
    const int before = mServer->requests().size();
    EasTest::expectScript(*mServer, script);
    const Run result = run();
    const QList<FakeEasServer::Request> requests = mServer->requests().mid(before);
    int uploads = 0;
    for (const FakeEasServer::Request &request : requests)
        uploads += request.bodyXml().contains(QStringLiteral("Devicemade")) ? 1 : 0;
    // The folder list, the window that brought Ann, then at most three more.
    QVERIFY2(requests.size() <= 2 + StalledWindows,
             qPrintable(QStringLiteral("%1 requests, %2 carrying the contact, status %3")
                                .arg(requests.size()).arg(uploads).arg(result.status)));
    QVERIFY(result.status != 0);
}

// The user deletes Ann and the event; the server refuses both deletions in
// every window, each with more to come under a new key and nothing new. The
// deletions sent again and again are no progress: the listing must end as
// on any window bringing nothing new, not run as long as the server goes on.
void tst_SyncRequest::windowsRefusingADeletionForEverEndTheRequest()
{
    QVERIFY(synchroniseWithUploads());
    QVERIFY(deleteContactAndEvent());
    const auto refused = [](const QByteArray &serverId) -> QByteArray {
        return "<Responses><Delete><ServerId>" + serverId + "</ServerId><Status>4</Status></Delete></Responses>"
               "<MoreAvailable/>";
    };
    // A refused deletion settles nothing, so not even the first window is
    // progress; a server going on for ever answers past these as unexpected.
    const int windows = StalledWindows;
    Script script{folderSync(EasTest::folderSyncReply("F2"))};
    for (int i = 1; i <= windows; ++i) {
        const QByteArray n = QByteArray::number(i + 3);
        script.append(sync(EasTest::syncReply(0, EasTest::syncCollection("cal", "C" + n, 1, refused("e1"))
                                                         + EasTest::syncCollection("con", "K" + n, 1, refused("c1")))));
    }
    const int before = mServer->requests().size();
    EasTest::expectScript(*mServer, script);
    const Run result = run();
    const QList<FakeEasServer::Request> requests = mServer->requests().mid(before);
    int deletions = 0;
    for (const FakeEasServer::Request &request : requests)
        deletions += request.bodyXml().count(QStringLiteral("<Delete>"));
    // The folder list, then the windows up to the limit.
    QVERIFY2(requests.size() <= 1 + StalledWindows,
             qPrintable(QStringLiteral("%1 requests, %2 deletions sent, status %3")
                                .arg(requests.size()).arg(deletions).arg(result.status)));
    QVERIFY(result.status != 0);
}

void tst_SyncRequest::windowsDeletingItemsNeverHadEndTheRequest_data()
{
    QTest::addColumn<bool>("held");

    QTest::newRow("never-had") << false;
    QTest::newRow("held") << true;
}

// A synchronisation brings Ann and the Dees; in the next, each window, more
// to come under a new key, deletes one contact: one the device never had
// changes nothing on it, so the request gives up after three such windows as
// after any bringing nothing new; one it holds is progress, and the listing
// is followed to its end.
void tst_SyncRequest::windowsDeletingItemsNeverHadEndTheRequest()
{
    QFETCH(bool, held);

    const int windows = StalledWindows + 1;
    QByteArray contacts = contactAdd("c1", "Ann");
    for (int i = 1; i <= windows; ++i)
        contacts += contactAdd("d" + QByteArray::number(i), "Dee " + QByteArray::number(i));
    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F1", kHierarchy)),
                                     folderSync(EasTest::folderSyncReply("F2")), syncBoth("C1", "K1"),
                                     sync(EasTest::syncReply(0, EasTest::syncCollection("cal", "C2")
                                                                        + window("K2", contacts, false)))});
    QCOMPARE(run().status, 0);

    Script script{folderSync(EasTest::folderSyncReply("F3"))};
    const int followed = held ? windows : StalledWindows;
    for (int i = 1; i <= followed; ++i)
        script.append(sync(EasTest::syncReply(
                0, window("K" + QByteArray::number(i + 2),
                          "<Delete><ServerId>" + QByteArray(held ? "d" : "gone-") + QByteArray::number(i)
                                  + "</ServerId></Delete>",
                          !held || i < windows))));
    const int before = mServer->requests().size();
    EasTest::expectScript(*mServer, script);
    const Run result = run();
    QCOMPARE(mServer->requests().size() - before, script.size());
    QCOMPARE(result.status, held ? 0 : int(Request::RequestStatusFailed));
    QContactManager addressBook(ContactStorageImpl::EngineName);
    QCOMPARE(contactNames(addressBook).size(), held ? 1 : 1 + windows);
}

QTEST_GUILESS_MAIN(tst_SyncRequest)
#include "tst_syncrequest.moc"
