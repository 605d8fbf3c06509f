/*
 * Carries out the random changes of the two-way test and records them in the model. Changes on the
 * phone go through the mail store, the calendar storage and the address book; changes on the
 * server go through the helper's commands and its WebDAV access. A typical operation picks an item
 * the model lets that side change, checks that the phone really holds it where that matters,
 * applies the change, updates the expected state, marks the item as touched and notes the
 * operation under a readable name. Where nothing can be picked, an operation either adds a new
 * item or does nothing. setUp has to run first. A failed QVERIFY leaves just the method it stands
 * in, so a caller has to look at the test's state before it goes on.
 */
#include "convergenceoperations.h"

#include "accountsfixture.h"
#include "contactstorageimpl.h"
#include "easdatabase.h"
#include "easdbusinterfaceproxy.h"
#include "exchangeactivesync.h"
#include "realserver.h"
#include "realserverdaemon.h"
#include "servicesignals.h"
#include "wbxmlfixtures.h"

#include <QContactAnniversary>
#include <QContactAvatar>
#include <QContactCollectionFilter>
#include <QContactEmailAddress>
#include <QContactFavorite>
#include <QContactGender>
#include <QContactHobby>
#include <QContactManager>
#include <QContactName>
#include <QContactNickname>
#include <QContactPhoneNumber>
#include <QContactRingtone>
#include <QContactUrl>
#include <QRegularExpression>
#include <QtTest>
#include <qmaildisconnected.h>
#include <qmailstore.h>

#include <utility>

QTCONTACTS_USE_NAMESPACE

namespace {
// Bounds the two searches of searchTwice as well as the download of an attachment.
const int kDownloadTimeout = 120000;
// A picture of one pixel, as a PNG.
const char kPicture[] = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
} // namespace

// mEventDay is computed once, here, because events of both sides are placed by it and the second
// occurrence of a series is looked up by its exact time. A run started on the 10th keeps its
// events on the 12th and the second occurrences on the 13th, even when it passes midnight.
ConvergenceOperations::ConvergenceOperations(ConvergenceModel &model, const RealServer &server,
                                             RealServerDaemon &daemon, QContactManager &addressBook,
                                             QRandomGenerator &random)
    : mModel(model)
    , mServer(server)
    , mDaemon(daemon)
    , mAddressBook(addressBook)
    , mRandom(random)
    , mAccount(daemon.accountId())
    , mUser(daemon.user().name)
    , mPassword(daemon.user().password)
    , mEventDay(QDate::currentDate().addDays(2))
{
}

// Makes a notebook that does not belong to the account and keeps its uid, which
// moveEventToOwnCalendar needs as its target. It must therefore run before the first change on the
// phone.
void ConvergenceOperations::setUp()
{
    mKCal::ExtendedCalendar::Ptr calendar(new mKCal::ExtendedCalendar(QTimeZone::utc()));
    mKCal::ExtendedStorage::Ptr storage = mKCal::ExtendedCalendar::defaultStorage(calendar);
    QVERIFY(storage->open());
    mKCal::Notebook::Ptr notebook(new mKCal::Notebook(mModel.token() + QStringLiteral(" own calendar"), QString()));
    QVERIFY(storage->addNotebook(notebook));
    mOwnCalendar = notebook->uid();
    // Attachments to be sent in and contact pictures are written below this directory later, so a
    // missing one is noticed here and not in the middle of a round.
    QVERIFY(mFiles.isValid());
}

// Keeps two records: a count by name for the whole run, and a list for the current round that
// carries the item's number too, such as "phone mail read 12". Callers therefore pass the same
// name for the same sort of change and leave the number out of it.
void ConvergenceOperations::operation(const QString &name, int number)
{
    mOperations[name]++;
    mRoundOperations.append(name + QLatin1Char(' ') + QString::number(number));
}

// Swapping hands over the round's list and leaves an empty one behind, so the next round starts
// afresh. The counts in mOperations stay as they are.
QStringList ConvergenceOperations::takeRoundOperations()
{
    QStringList taken;
    taken.swap(mRoundOperations);
    return taken;
}

// The id may be invalid when the phone does not have the folder; saveDraft checks for that before
// it uses it.
QMailFolderId ConvergenceOperations::localFolder(EasFolderItem::FolderType type) const
{
    return LocalStores::mailFolder(mAccount, type);
}

// Matches the start of the subject, so a full subject finds the copies of one mail and the token
// followed by " mail" finds those of the whole run, as phoneMailIds uses it. Temporary messages
// are left out because they are search results; searchResults counts those.
QList<QMailMessageMetaData> ConvergenceOperations::phoneMails(const QString &subject) const
{
    QList<QMailMessageMetaData> mails;
    for (const QMailMessageMetaData &mail : LocalStores::mails(mAccount, subject, LocalStores::SubjectStart)) {
        if (!(mail.status() & QMailMessageMetaData::Temporary))
            mails.append(mail);
    }
    return mails;
}

// The counterpart of phoneMails: the same lookup by subject, but counting just the temporary
// messages a search left in the store.
int ConvergenceOperations::searchResults(const QString &subject) const
{
    int results = 0;
    // The & binds before the ?:, so a message adds 1 or 0 here and not the value of its status
    // bits.
    for (const QMailMessageMetaData &mail : LocalStores::mails(mAccount, subject, LocalStores::SubjectStart))
        results += mail.status() & QMailMessageMetaData::Temporary ? 1 : 0;
    return results;
}

// Finds an event by the number in its summary, since the phone's own events have no uid in the
// model. The result belongs to the calendar of the given app: a change to it reaches the storage
// once that app's storage is saved. Null when the phone does not hold the event.
KCalendarCore::Event::Ptr ConvergenceOperations::phoneEvent(const LocalStores::CalendarApp &app, int number) const
{
    // The number is padded to three digits, so event 7 is looked for as "007 " after the token and
    // " event ". The blank at the end closes the number: without it event 100 would also match
    // event 1000. The version stays out of the prefix, so an edited event is still found.
    const QString prefix = QStringLiteral("%1 event %2 ").arg(mModel.token()).arg(number, 3, 10, QLatin1Char('0'));
    for (const KCalendarCore::Event::Ptr &event : app.calendar->events()) {
        // A changed occurrence is an event of its own in the calendar, told by its recurrence id.
        // It is passed over so that callers get the series itself.
        if (!event->hasRecurrenceId() && event->summary().startsWith(prefix))
            return event;
    }
    return {};
}

// Reads the whole address book and tells the run's contacts by the token at the start of their
// first name. Identical contacts each appear in the result.
QList<QContact> ConvergenceOperations::phoneContacts() const
{
    QList<QContact> found;
    for (const QContact &contact : mAddressBook.contacts()) {
        if (contact.detail<QContactName>().firstName().startsWith(mModel.token()))
            found.append(contact);
    }
    return found;
}

// Returns an empty contact when there is none, which callers test with isEmpty. For twins it would
// be whichever comes first; phoneContactIds is the way to see both.
QContact ConvergenceOperations::phoneContact(int number) const
{
    for (const QContact &contact : phoneContacts()) {
        if (contact.detail<QContactName>().firstName() == mModel.contactFirstName(number))
            return contact;
    }
    return QContact();
}

// Counts the account's folders of exactly this display name, at whatever depth, so a folder
// doubled by a synchronisation shows as 2 and a lost one as 0.
int ConvergenceOperations::phoneFolders(const QString &name) const
{
    QMailStore *store = QMailStore::instance();
    int count = 0;
    for (const QMailFolderId &id : store->queryFolders(QMailFolderKey::parentAccountId(QMailAccountId(mAccount))))
        count += store->folder(id).displayName() == name ? 1 : 0;
    return count;
}

// The choice, 0 to 3, is drawn before the kind is looked at, and its meaning depends on the kind.
// 3 deletes a mail or a contact, for instance, but changes one occurrence of an event.
void ConvergenceOperations::phoneChange(ConvergenceModel::Kind kind)
{
    const int choice = int(mRandom.bounded(4u));
    switch (kind) {
    case ConvergenceModel::Mail:
        phoneMailChange(choice);
        return;
    case ConvergenceModel::Event:
        phoneEventChange(choice);
        return;
    case ConvergenceModel::Contact:
        phoneContactChange(choice);
        return;
    }
}

// Choices 0 and 1 both turn the read flag over, 2 moves the mail to the other of the two folders
// and 3 deletes it. The phone receives mails and makes none here, so nothing happens when no mail
// can be picked, unlike with events and contacts.
void ConvergenceOperations::phoneMailChange(int choice)
{
    QMailStore *store = QMailStore::instance();
    // Only a mail the phone holds once, in the folder it should.
    Item *mail = mModel.pick(mModel.mails(), ConvergenceModel::Phone, mRandom, [this](const Item &item) {
        // A mail that is Gone or Binned has no folder on the phone to look in.
        if (item.place != ConvergenceModel::Inbox && item.place != ConvergenceModel::Trash)
            return false;
        // A mail that has not come down yet, is doubled or still lies in its former folder is
        // passed over: changing it would start from a state the model does not describe.
        const QList<QMailMessageMetaData> mails = phoneMails(mModel.mailSubject(item.number));
        return mails.size() == 1
                && mails.first().parentFolderId()
                == localFolder(item.place == ConvergenceModel::Inbox ? EasFolderItem::DefaultInboxFolder
                                                                     : EasFolderItem::DefaultDeletedItemsFolder);
    });
    if (!mail)
        return;
    // Taking the first is valid because the predicate above accepted the mail just when there was
    // exactly one.
    QMailMessageMetaData stored = phoneMails(mModel.mailSubject(mail->number)).first();
    if (choice <= 1) {
        mail->read = !mail->read;
        stored.setStatus(QMailMessageMetaData::Read, mail->read);
        QVERIFY(store->updateMessage(&stored));
        operation(mail->read ? QStringLiteral("phone mail read") : QStringLiteral("phone mail unread"), mail->number);
    } else if (choice == 2) {
        const ConvergenceModel::Place to =
                mail->place == ConvergenceModel::Inbox ? ConvergenceModel::Trash : ConvergenceModel::Inbox;
        // As the mail app moves it.
        QMailDisconnected::moveToFolder({stored.id()},
                                        localFolder(to == ConvergenceModel::Inbox
                                                            ? EasFolderItem::DefaultInboxFolder
                                                            : EasFolderItem::DefaultDeletedItemsFolder));
        mail->place = to;
        mail->moved = true;
        operation(QStringLiteral("phone mail moved"), mail->number);
    } else {
        // The removal record is what lets the deletion be sent to the server later. Without it the
        // mail would vanish from the phone's store alone, and the server would go on holding it
        // where it was.
        QVERIFY(store->removeMessage(stored.id(), QMailStore::CreateRemovalRecord));
        // The server may keep a mail deleted from the Inbox in its Trash,
        // also one whose move to the Trash has not gone up.
        mail->place = mail->place == ConvergenceModel::Inbox || mail->moved ? ConvergenceModel::Binned
                                                                            : ConvergenceModel::Gone;
        // A copy the server keeps in its Trash is another mail for the
        // phone, without what was downloaded of this one.
        mail->downloaded = false;
        // Set for Binned as well as for Gone. Neither place passes the predicates of the mail
        // changes on either side, so the mail is not changed again.
        mail->gone = true;
        operation(QStringLiteral("phone mail deleted"), mail->number);
    }
    ConvergenceModel::touched(*mail, ConvergenceModel::Phone);
}

// Choice 0 adds an event, 1 edits its summary, 2 deletes it and 3 changes the second occurrence of
// a series. If no event fits, an event is added instead, so a call that succeeds leaves one event
// operation. The calendar is opened once, and the stored event and the final save must come from
// that same app.
void ConvergenceOperations::phoneEventChange(int choice)
{
    LocalStores::CalendarApp app = LocalStores::openCalendar(mAccount);
    QVERIFY(app.calendar);
    // The picked event must be on the phone by now. For choice 3 it must also be a series, since a
    // single event has no second occurrence.
    Item *event = choice == 0 ? nullptr
                              : mModel.pick(mModel.events(), ConvergenceModel::Phone, mRandom, [&](const Item &item) {
                                    return bool(phoneEvent(app, item.number)) && (choice != 3 || item.series);
                                });
    if (!event) {
        // The item's uid stays empty, which marks the event as the phone's own: serverEventChange
        // picks events with a uid and so leaves this one alone.
        Item item;
        item.number = mModel.takeNumber();
        item.lastSide = ConvergenceModel::Phone;
        KCalendarCore::Event::Ptr added(new KCalendarCore::Event);
        // Half an hour from 08:00 UTC, while the events putServerEvent writes run from 10:00 to
        // 11:00.
        const QDateTime start(mEventDay, QTime(8, 0), Qt::UTC);
        added->setDtStart(start);
        added->setDtEnd(start.addSecs(1800));
        added->setSummary(mModel.eventSummary(item));
        // The notebook is given outright, as the event would otherwise go into the calendar's
        // default one.
        QVERIFY(app.calendar->addEvent(added, app.notebook));
        QVERIFY(app.storage->save());
        // Comes after the save: if a check above fails, the method has already returned, and the
        // model does not expect an event that was not stored.
        mModel.events().append(item);
        operation(QStringLiteral("phone event added"), item.number);
        return;
    }
    const KCalendarCore::Event::Ptr stored = phoneEvent(app, event->number);
    if (choice == 1) {
        // Raised first, because the new summary is made from the item. An event at version 1 is
        // written as version 2.
        ++event->version;
        stored->startUpdates();
        stored->setSummary(mModel.eventSummary(*event));
        stored->endUpdates();
        operation(QStringLiteral("phone event edited"), event->number);
    } else if (choice == 2) {
        // Changed occurrences are separate events under the same uid, so they are deleted one by
        // one before the series. The loop runs over a list that events() returned by value, which
        // is why deleting from the calendar inside it does not disturb it.
        for (const KCalendarCore::Event::Ptr &candidate : app.calendar->events()) {
            if (candidate->uid() == stored->uid() && candidate->hasRecurrenceId())
                QVERIFY(app.calendar->deleteEvent(candidate));
        }
        QVERIFY(app.calendar->deleteEvent(stored));
        event->gone = true;
        operation(QStringLiteral("phone event deleted"), event->number);
    } else {
        // The series' second occurrence under a summary of its own.
        const QDateTime second(mEventDay.addDays(1), QTime(10, 0), Qt::UTC);
        // Also raised before the summary is made. 0 stands for no changed occurrence, so the first
        // change gives 1 and a later one 2, and two changes in a row differ in their text.
        ++event->exception;
        // An occurrence is found by the uid of its series and the time it originally started at:
        // the day after mEventDay at 10:00 UTC, as putServerEvent lays out the series. One that
        // was changed before, by either side, is edited in place and not split off a second time.
        KCalendarCore::Event::Ptr occurrence = app.calendar->event(stored->uid(), second);
        if (occurrence) {
            occurrence->startUpdates();
            occurrence->setSummary(mModel.exceptionSummary(*event));
            occurrence->endUpdates();
        } else {
            // This returns a new event with the series' uid and the recurrence id, but does not
            // put it into the calendar. It has to be added below, into the notebook of its series.
            KCalendarCore::Incidence::Ptr made = app.calendar->dissociateSingleOccurrence(stored, second);
            QVERIFY(made);
            made->setSummary(mModel.exceptionSummary(*event));
            QVERIFY(app.calendar->addEvent(made.staticCast<KCalendarCore::Event>(), app.notebook));
        }
        operation(QStringLiteral("phone occurrence changed"), event->number);
    }
    // One save for the edit, the deletion and the changed occurrence; until here they exist just
    // in the opened calendar.
    QVERIFY(app.storage->save());
    ConvergenceModel::touched(*event, ConvergenceModel::Phone);
}

// Choice 0 adds a contact, 1 and 2 edit one and 3 deletes one. As with events, a contact is added
// when none can be picked. The first name holds the number and stays fixed, so the contact can be
// found again; the last name holds the version.
void ConvergenceOperations::phoneContactChange(int choice)
{
    Item *contact = choice == 0 ? nullptr
                                : mModel.pick(mModel.contacts(), ConvergenceModel::Phone, mRandom, [&](const Item &item) {
                                      return !phoneContact(item.number).isEmpty();
                                  });
    if (!contact) {
        Item item;
        item.number = mModel.takeNumber();
        item.lastSide = ConvergenceModel::Phone;
        QContact added;
        // The folder's local id is the collection's id as a text. Without a collection the contact
        // would be saved into the address book's default one and not into the account's.
        added.setCollectionId(QContactCollectionId::fromString(
                LocalStores::folderLocalId(mAccount, EasFolderItem::DefaultContactsFolder)));
        QContactName name;
        name.setFirstName(mModel.contactFirstName(item.number));
        // Matches the version a new item starts with.
        name.setLastName(QStringLiteral("v1"));
        added.saveDetail(&name);
        QVERIFY(mAddressBook.saveContact(&added));
        mModel.contacts().append(item);
        operation(QStringLiteral("phone contact added"), item.number);
        return;
    }
    QContact edited = phoneContact(contact->number);
    if (choice <= 2) {
        ++contact->version;
        // The stored name detail is taken and changed, so that saving it replaces it and the first
        // name is kept. A newly made detail would be a second name beside it.
        QContactName name = edited.detail<QContactName>();
        name.setLastName(QStringLiteral("v%1").arg(contact->version));
        edited.saveDetail(&name);
        QVERIFY(mAddressBook.saveContact(&edited));
        operation(QStringLiteral("phone contact edited"), contact->number);
    } else {
        QVERIFY(mAddressBook.removeContact(edited.id()));
        contact->gone = true;
        operation(QStringLiteral("phone contact deleted"), contact->number);
    }
    ConvergenceModel::touched(*contact, ConvergenceModel::Phone);
}

// Draws one of ten changes with equal chance; the default case stands for 9. Most of them need an
// item or a folder and return without noting an operation when none fits, so a round may have none
// of these. makeOwnFolder and addHeldEvent need nothing to start from.
void ConvergenceOperations::phoneOnlyChange()
{
    switch (mRandom.bounded(10u)) {
    case 0:
        saveDraft();
        return;
    case 1:
        downloadAttachment();
        return;
    case 2:
        enrichContact();
        return;
    case 3:
        makeOwnFolder();
        return;
    case 4:
        moveEventToOwnCalendar();
        return;
    case 5:
        giveOwnKinds();
        return;
    case 6:
        editServerDraft();
        return;
    case 7:
        searchTwice();
        return;
    case 8:
        holdServerEvent();
        return;
    default:
        addHeldEvent();
        return;
    }
}

// Without a Drafts folder on the phone nothing is saved and no number is used up.
void ConvergenceOperations::saveDraft()
{
    const QMailFolderId drafts = localFolder(EasFolderItem::DefaultDraftsFolder);
    if (!drafts.isValid())
        return;
    const int number = mModel.takeNumber();
    // As the mail app saves one.
    QMailMessage draft;
    draft.setMessageType(QMailMessage::Email);
    draft.setParentAccountId(QMailAccountId(mAccount));
    draft.setParentFolderId(drafts);
    draft.setSubject(mModel.draftSubject(number));
    // LocalOnly says that the message has no counterpart on a server, and ContentAvailable that
    // its body is complete and need not be fetched.
    draft.setStatus(QMailMessage::Draft | QMailMessage::ContentAvailable | QMailMessage::LocalOnly, true);
    draft.setBody(QMailMessageBody::fromData(QStringLiteral("half written"),
                                             QMailMessageContentType("text/plain; charset=UTF-8"),
                                             QMailMessageBody::QuotedPrintable));
    QVERIFY(QMailStore::instance()->addMessage(&draft));
    mModel.drafts().append(number);
    operation(QStringLiteral("phone draft saved"), number);
}

// Looks in the Drafts alone, because serverDraftChange first sends such a message in as a mail and
// the phone may have seen it in the Inbox before it was moved.
QList<QMailMessageMetaData> ConvergenceOperations::phoneServerDrafts(int number) const
{
    QList<QMailMessageMetaData> held;
    const QMailFolderId drafts = localFolder(EasFolderItem::DefaultDraftsFolder);
    for (const QMailMessageMetaData &mail : phoneMails(mModel.serverDraftSubject(number))) {
        if (mail.parentFolderId() == drafts)
            held.append(mail);
    }
    return held;
}

// Edits the body and leaves the subject, by which the draft is found again. A draft is edited once
// at most, and just when the phone holds exactly one copy of it.
void ConvergenceOperations::editServerDraft()
{
    // These pointers lead into the model's own list, so nothing may be added to that list until
    // the picked draft has been marked as edited.
    QList<ConvergenceModel::ServerDraft *> candidates;
    for (ConvergenceModel::ServerDraft &draft : mModel.serverDrafts()) {
        if (!draft.edited && !draft.deleted && phoneServerDrafts(draft.number).size() == 1)
            candidates.append(&draft);
    }
    if (candidates.isEmpty())
        return;
    ConvergenceModel::ServerDraft &draft = *candidates.at(int(mRandom.bounded(quint32(candidates.size()))));
    // As the mail app saves the user's edit.
    QMailMessage edited(phoneServerDrafts(draft.number).first().id());
    edited.setPlainTextBody(QMailMessageBody::fromData(QStringLiteral("edited on the phone"),
                                                       QMailMessageContentType("text/plain; charset=UTF-8"),
                                                       QMailMessageBody::QuotedPrintable));
    QVERIFY(QMailStore::instance()->updateMessage(&edited));
    draft.edited = true;
    operation(QStringLiteral("phone server draft edited"), draft.number);
}

// Searches the mailbox for one mail two times and counts the results after each search. The item
// is not marked as touched, since a search changes neither side's mail.
void ConvergenceOperations::searchTwice()
{
    const Item *mail = mModel.pick(mModel.mails(), ConvergenceModel::Phone, mRandom, [this](const Item &item) {
        return phoneMails(mModel.mailSubject(item.number)).size() == 1;
    });
    if (!mail)
        return;
    const QString subject = mModel.mailSubject(mail->number);
    ServiceSignals &service = *mDaemon.service();
    // The second search's results replace the first's. A result of an
    // earlier round may stay beside them: it named the mail where it was
    // then, under another LongId.
    int results[2] = {0, 0};
    for (int search = 0; search < 2; ++search) {
        // The count must wait for the end of the search. Otherwise it could see the results of the
        // search before, or a part of the new ones.
        service.waitForEnd(ServiceSignals::idOf(mDaemon.proxy()->searchMessages(mAccount, subject, 10)),
                           kDownloadTimeout);
        results[search] = searchResults(subject);
    }
    // Just a growth is a divergence. With 1 result and then 1, or 2 and then 1, nothing is noted;
    // with 1 and then 2 the second search has added to the first's results.
    if (results[1] > results[0])
        mModel.found(QStringLiteral("doubled"), QStringLiteral("search result"), mail->number,
                     QStringLiteral("%1 results of one mail after a second search, %2 after the first")
                             .arg(results[1])
                             .arg(results[0]));
    operation(QStringLiteral("phone mailbox searched twice"), mail->number);
}

// Downloads through the service and compares the bytes with those the model makes from the mail's
// number. A failed download leaves a warning and does not fail the test; the mail keeps downloaded
// false and may be picked again. The item is not marked as touched, because the server's side of
// it stays the same.
void ConvergenceOperations::downloadAttachment()
{
    Item *mail = mModel.pick(mModel.mails(), ConvergenceModel::Phone, mRandom, [this](const Item &item) {
        return item.attachment && !item.downloaded && phoneMails(mModel.mailSubject(item.number)).size() == 1;
    });
    if (!mail)
        return;
    const QMailMessage stored(phoneMails(mModel.mailSubject(mail->number)).first().id());
    // Locations come from the structure the phone stored. Unless there is exactly one, it is not
    // clear what to download, and the mail is left alone.
    const QList<QMailMessagePart::Location> locations = stored.findAttachmentLocations();
    if (locations.size() != 1)
        return;
    // As the mail app opens the mail and the attachment.
    ServiceSignals &service = *mDaemon.service();
    const qulonglong part = ServiceSignals::idOf(
            mDaemon.proxy()->downloadMessagePart(mAccount, stored.id().toULongLong(), locations.first().toString(true)));
    service.waitForEnd(part, kDownloadTimeout);
    // The message is read from the store again, because stored was loaded before the download.
    // Decoding takes off the transfer encoding, so that the bytes compare with those of the file
    // sent in.
    const QByteArray held =
            QMailMessage(stored.id()).partAt(locations.first()).body().data(QMailMessageBody::Decoded);
    // A successful end status is not enough: the stored bytes must also be the expected ones
    // before the model counts the attachment as held.
    if (service.endStatus(part) != 0 || held != ConvergenceModel::attachmentBytes(mail->number)) {
        qWarning() << "the attachment of mail" << mail->number << "was not downloaded:" << service.endStatus(part);
        return;
    }
    mail->downloaded = true;
    operation(QStringLiteral("phone attachment downloaded"), mail->number);
}

// Adds the details the model derives from the contact's number, so the comparison can work out the
// same values again without storing them. A contact is enriched once at most. Its version stays,
// since the name does not change.
void ConvergenceOperations::enrichContact()
{
    Item *contact = mModel.pick(mModel.contacts(), ConvergenceModel::Phone, mRandom, [this](const Item &item) {
        return !item.rich && !phoneContact(item.number).isEmpty();
    });
    if (!contact)
        return;
    QContact edited = phoneContact(contact->number);
    const ConvergenceModel::Details details = mModel.richDetails(contact->number);
    // A new detail object for each value makes saveDetail add it; reusing one would overwrite the
    // value saved before. The three loops below work the same way.
    for (const QString &address : details.emails) {
        QContactEmailAddress email;
        email.setEmailAddress(address);
        edited.saveDetail(&email);
    }
    for (const QString &address : details.urls) {
        QContactUrl url;
        url.setUrl(address);
        edited.saveDetail(&url);
    }
    for (const QString &name : details.nicknames) {
        QContactNickname nickname;
        nickname.setNickname(name);
        edited.saveDetail(&nickname);
    }
    for (const QString &number : details.mobiles) {
        QContactPhoneNumber phone;
        phone.setNumber(number);
        // The same subtype for each number, so that they compete for the same slots of the
        // protocol.
        phone.setSubTypes({QContactPhoneNumber::SubTypeMobile});
        edited.saveDetail(&phone);
    }
    QVERIFY(mAddressBook.saveContact(&edited));
    contact->rich = true;
    ConvergenceModel::touched(*contact, ConvergenceModel::Phone);
    operation(QStringLiteral("phone contact given details past the slots"), contact->number);
}

// The folder exists on the phone alone. Placing it in a folder of the server's sets up the case
// where the server later deletes the parent with the user's folder inside.
void ConvergenceOperations::makeOwnFolder()
{
    // In a folder the server may remove, when the phone holds one.
    QMailFolderId parent;
    // A folder counts when it is not deleted in the model and the phone has already received it.
    // The last one that fits would win, but serverFolderChange makes a new folder just when none
    // is left.
    for (const ConvergenceModel::Folder &folder : mModel.serverFolders()) {
        const QMailFolderId held = LocalStores::userMailFolder(mAccount, mModel.serverFolderName(folder.number));
        if (!folder.gone && held.isValid())
            parent = held;
    }
    ConvergenceModel::Folder made;
    made.number = mModel.takeNumber();
    // An invalid parent id makes a folder at the top level of the account.
    QMailFolder folder(mModel.ownFolderName(made.number), parent, QMailAccountId(mAccount));
    QVERIFY(QMailStore::instance()->addFolder(&folder));
    mModel.ownFolders().append(made);
    operation(parent.isValid() ? QStringLiteral("phone folder made in a server folder")
                               : QStringLiteral("phone folder made"),
              made.number);
}

// Moves the event out of the account's notebook into the one setUp made. The account no longer has
// it from then on, while the phone still does, which is what the item's local flag records.
void ConvergenceOperations::moveEventToOwnCalendar()
{
    LocalStores::CalendarApp app = LocalStores::openCalendar(mAccount);
    QVERIFY(app.calendar);
    Item *event = mModel.pick(mModel.events(), ConvergenceModel::Phone, mRandom,
                              [&](const Item &item) { return bool(phoneEvent(app, item.number)); });
    if (!event)
        return;
    // The series' exceptions follow it.
    QVERIFY(app.calendar->setNotebook(phoneEvent(app, event->number), mOwnCalendar));
    QVERIFY(app.storage->save());
    event->local = true;
    ConvergenceModel::touched(*event, ConvergenceModel::Phone);
    operation(QStringLiteral("phone event moved to its own calendar"), event->number);
}

// Gives a contact a favourite mark, a ringtone, an anniversary, a hobby, a gender and a picture,
// once at most. Values that can vary are derived from its number, so they can be told from another
// contact's. The name and the version stay.
void ConvergenceOperations::giveOwnKinds()
{
    Item *contact = mModel.pick(mModel.contacts(), ConvergenceModel::Phone, mRandom, [this](const Item &item) {
        return !item.ownKinds && !phoneContact(item.number).isEmpty();
    });
    if (!contact)
        return;
    QContact edited = phoneContact(contact->number);
    QContactFavorite favourite;
    favourite.setFavorite(true);
    edited.saveDetail(&favourite);
    QContactRingtone ringtone;
    // Just the address is stored; no sound file is made for it. Contact 12 gets
    // /usr/share/sounds/12.ogg.
    ringtone.setAudioRingtoneUrl(QUrl::fromLocalFile(QStringLiteral("/usr/share/sounds/%1.ogg").arg(contact->number)));
    edited.saveDetail(&ringtone);
    // The protocol's anniversary is the wedding's.
    QContactAnniversary anniversary;
    // The remainder is taken before the 1 is added, which keeps the month between 1 and 12:
    // contact 12 gives January and contact 23 gives December.
    anniversary.setOriginalDate(QDate(2001, 1 + contact->number % 12, 3));
    anniversary.setSubType(QContactAnniversary::SubTypeEmployment);
    edited.saveDetail(&anniversary);
    QContactHobby hobby;
    hobby.setHobby(QStringLiteral("hobby %1").arg(contact->number));
    edited.saveDetail(&hobby);
    QContactGender gender;
    gender.setGender(QContactGender::GenderFemale);
    edited.saveDetail(&gender);
    // A picture set on the phone goes up, but the server's next version
    // may carry none.
    QFile picture(mFiles.filePath(QStringLiteral("picture-%1.png").arg(contact->number)));
    // The avatar carries a path and not the picture, so the file must be written and closed before
    // the contact is saved. It has to stay in place afterwards too.
    QVERIFY(picture.open(QIODevice::WriteOnly));
    QVERIFY(picture.write(QByteArray::fromBase64(kPicture)) > 0);
    picture.close();
    QContactAvatar avatar;
    avatar.setImageUrl(QUrl::fromLocalFile(picture.fileName()));
    edited.saveDetail(&avatar);
    QVERIFY(mAddressBook.saveContact(&edited));
    contact->ownKinds = true;
    ConvergenceModel::touched(*contact, ConvergenceModel::Phone);
    operation(QStringLiteral("phone contact given details of kinds the protocol lacks"), contact->number);
}

// Adds an event of the phone's own that recurs on the fifth Friday of a month. It is held but not
// heldOnServer and has no uid, so no change on the server picks it.
void ConvergenceOperations::addHeldEvent()
{
    LocalStores::CalendarApp app = LocalStores::openCalendar(mAccount);
    QVERIFY(app.calendar);
    Item item;
    item.number = mModel.takeNumber();
    item.lastSide = ConvergenceModel::Phone;
    item.held = true;
    // The fifth Friday of a month: the protocol's fifth week is the last.
    QDate day = QDate(mEventDay.year(), mEventDay.month(), 1).addDays(28);
    // The search starts 28 days after the first, and a day whose date 28 days earlier lies in the
    // same month is a fifth one. If the 29th is a Tuesday in a month of 31 days, the next Friday
    // is the 1st of the following month: 28 days back is the month before, so the loop goes on
    // until a Friday falls on a 29th, 30th or 31st.
    while (day.dayOfWeek() != Qt::Friday || day.month() != day.addDays(-28).month())
        day = day.addDays(1);
    KCalendarCore::Event::Ptr added(new KCalendarCore::Event);
    const QDateTime start(day, QTime(7, 0), Qt::UTC);
    added->setDtStart(start);
    added->setDtEnd(start.addSecs(1800));
    added->setSummary(mModel.eventSummary(item));
    KCalendarCore::Recurrence *recurrence = added->recurrence();
    recurrence->setMonthly(1);
    QBitArray friday(7);
    // Bit 0 is Monday while Qt counts Monday as 1, so Friday, 5, becomes bit 4.
    friday.setBit(Qt::Friday - 1);
    recurrence->addMonthlyPos(5, friday);
    // Four occurrences in all, the first included. The start computed above is itself a fifth
    // Friday and so fits the rule.
    recurrence->setDuration(4);
    QVERIFY(app.calendar->addEvent(added, app.notebook));
    QVERIFY(app.storage->save());
    mModel.events().append(item);
    operation(QStringLiteral("phone event added on a rule the server cannot carry"), item.number);
}

// Gives an event another client wrote the rule of addHeldEvent. The summary and version stay, so
// the server's copy without the rule still agrees with the phone's in its text.
void ConvergenceOperations::holdServerEvent()
{
    LocalStores::CalendarApp app = LocalStores::openCalendar(mAccount);
    QVERIFY(app.calendar);
    Item *event = mModel.pick(mModel.events(), ConvergenceModel::Phone, mRandom, [&](const Item &item) {
        // A uid means that the server has the event. A series is left out because it already has a
        // recurrence of its own.
        return !item.uid.isEmpty() && !item.series && bool(phoneEvent(app, item.number));
    });
    if (!event)
        return;
    const KCalendarCore::Event::Ptr stored = phoneEvent(app, event->number);
    stored->startUpdates();
    // The fifth Friday of a month, as addHeldEvent's rule.
    KCalendarCore::Recurrence *recurrence = stored->recurrence();
    // Just the rule is added; the event keeps the start the server gave it.
    recurrence->setMonthly(1);
    QBitArray friday(7);
    friday.setBit(Qt::Friday - 1);
    recurrence->addMonthlyPos(5, friday);
    recurrence->setDuration(4);
    stored->endUpdates();
    QVERIFY(app.storage->save());
    // Both flags are needed: held keeps the event out of the ordinary picks, and heldOnServer lets
    // serverEventChange find it for a deletion.
    event->held = true;
    event->heldOnServer = true;
    ConvergenceModel::touched(*event, ConvergenceModel::Phone);
    operation(QStringLiteral("phone event of the server given a rule the server cannot carry"), event->number);
}

// Gives the local ids of the contacts with this name, two for twins the phone has fully received.
// They are sorted so that two such lists can be compared whatever order the address book returns.
QStringList ConvergenceOperations::phoneContactIds(int number) const
{
    QStringList ids;
    for (const QContact &contact : phoneContacts()) {
        if (contact.detail<QContactName>().firstName() == mModel.contactFirstName(number))
            ids.append(contact.id().toString());
    }
    ids.sort();
    return ids;
}

// Reads the flag and clears it in one step, so a renumbering is reported to one caller once.
bool ConvergenceOperations::takeRenumbered()
{
    return std::exchange(mRenumbered, false);
}

// Either adds two contacts of the same name under different uids, or replaces both cards of such a
// pair by the same contacts under new uids. For the user nothing changes in the second case, so
// the phone should go on showing them under the ids it had. pick does not give twins, so the
// candidates are gathered here.
void ConvergenceOperations::serverTwinsChange()
{
    // Renumbered once the phone shows both, so that their local ids are
    // known.
    QList<Item *> candidates;
    for (Item &item : mModel.contacts()) {
        if (!item.gone && !item.twinUids.isEmpty() && phoneContactIds(item.number).size() == item.twinUids.size())
            candidates.append(&item);
    }
    QList<QStringList> commands;
    // With candidates at hand a new pair is still made one time in three. The draw is skipped when
    // there are none, as the first condition decides alone.
    if (candidates.isEmpty() || mRandom.bounded(3u) == 0) {
        Item item;
        item.number = mModel.takeNumber();
        item.lastSide = ConvergenceModel::Server;
        const QString name = QStringLiteral("%1 v%2").arg(mModel.contactFirstName(item.number)).arg(item.version);
        // Both copies get the same name and differ in their uid alone: for item 7 the uids end in
        // "-twin-7-1" and "-twin-7-2".
        for (int copy = 1; copy <= 2; ++copy) {
            item.twinUids.append(
                    QStringLiteral("%1-twin-%2-%3").arg(mModel.token().toLower()).arg(item.number).arg(copy));
            commands.append({QStringLiteral("contact-put"), QStringLiteral("--user"), mUser, QStringLiteral("--uid"),
                             item.twinUids.last(), QStringLiteral("--name"), name});
        }
        QString output;
        // Both cards go up in one call, and the item enters the model after the server has taken
        // them.
        QVERIFY2(mServer.changes(commands, &output), qPrintable(output));
        mModel.contacts().append(item);
        operation(QStringLiteral("server contact twins added"), item.number);
        return;
    }
    Item &twins = *candidates.at(int(mRandom.bounded(quint32(candidates.size()))));
    // Noted at the first renumbering and kept for later ones, so the ids are measured against
    // those the phone gave at first and not against those after the last renumbering.
    if (twins.twinLocalIds.isEmpty())
        twins.twinLocalIds = phoneContactIds(twins.number);
    const QString name = QStringLiteral("%1 v%2").arg(mModel.contactFirstName(twins.number)).arg(twins.version);
    QStringList renumbered;
    // The number is drawn from the items' sequence to get a suffix no earlier renumbering had. No
    // item carries it.
    const int renumbering = mModel.takeNumber();
    for (const QString &uid : qAsConst(twins.twinUids)) {
        commands.append({QStringLiteral("contact-delete"), QStringLiteral("--user"), mUser, QStringLiteral("--uid"), uid});
        // The former suffix is cut off before the new one is added: "-twin-7-1-r9" becomes
        // "-twin-7-1-r12" and not "-twin-7-1-r9-r12". This counts on the token itself not
        // containing "-r".
        renumbered.append(QStringLiteral("%1-r%2").arg(uid.section(QStringLiteral("-r"), 0, 0)).arg(renumbering));
    }
    // The deletions stand before the new cards in the same batch, and the name keeps its version,
    // so that the contacts differ from the old ones in nothing but the uid.
    for (const QString &uid : qAsConst(renumbered))
        commands.append({QStringLiteral("contact-put"), QStringLiteral("--user"), mUser, QStringLiteral("--uid"), uid,
                         QStringLiteral("--name"), name});
    QString output;
    QVERIFY2(mServer.changes(commands, &output), qPrintable(output));
    twins.twinUids = renumbered;
    // Read and cleared by takeRenumbered.
    mRenumbered = true;
    ConvergenceModel::touched(twins, ConvergenceModel::Server);
    operation(QStringLiteral("server contact twins renumbered"), twins.number);
}

// Writes the whole event anew from the item, under its uid. Callers therefore raise the version or
// the exception first, and whatever the item does not carry is not on the server afterwards.
// Returns false with a warning when the server refuses it.
bool ConvergenceOperations::putServerEvent(const Item &item)
{
    const QString day = mEventDay.toString(QStringLiteral("yyyyMMdd"));
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddThhmmssZ"));
    QStringList lines{QStringLiteral("BEGIN:VCALENDAR"), QStringLiteral("VERSION:2.0"),
                      QStringLiteral("PRODID:-//tessaril-eas//convergence test//EN"), QStringLiteral("BEGIN:VEVENT"),
                      QStringLiteral("UID:") + item.uid, QStringLiteral("DTSTAMP:") + stamp,
                      QStringLiteral("DTSTART:") + day + QStringLiteral("T100000Z"),
                      QStringLiteral("DTEND:") + day + QStringLiteral("T110000Z"),
                      QStringLiteral("SUMMARY:") + mModel.eventSummary(item)};
    // Five days in a row beginning on mEventDay, so the second occurrence falls on the day after
    // it.
    if (item.series)
        lines.append(QStringLiteral("RRULE:FREQ=DAILY;COUNT=5"));
    lines.append(QStringLiteral("END:VEVENT"));
    // The changed occurrence is a second component with the same uid, tied to its place in the
    // series by RECURRENCE-ID. Its times are the original ones, so just the summary differs. It
    // must be written again with each edit of the series, or the edit would drop it, also when the
    // phone made it.
    if (item.series && item.exception) {
        const QString second = mEventDay.addDays(1).toString(QStringLiteral("yyyyMMdd"));
        lines += QStringList{QStringLiteral("BEGIN:VEVENT"), QStringLiteral("UID:") + item.uid,
                             QStringLiteral("DTSTAMP:") + stamp,
                             QStringLiteral("RECURRENCE-ID:") + second + QStringLiteral("T100000Z"),
                             QStringLiteral("DTSTART:") + second + QStringLiteral("T100000Z"),
                             QStringLiteral("DTEND:") + second + QStringLiteral("T110000Z"),
                             QStringLiteral("SUMMARY:") + mModel.exceptionSummary(item), QStringLiteral("END:VEVENT")};
    }
    lines.append(QStringLiteral("END:VCALENDAR"));
    QString output;
    // iCalendar lines end in CR LF, the last one included, which the join alone would leave open.
    const bool put =
            mServer.putCalendar(mUser, item.uid, lines.join(QStringLiteral("\r\n")).toUtf8() + "\r\n", &output);
    if (!put)
        qWarning() << "event-put" << item.uid << output;
    return put;
}

// Draws like phoneChange. Here 0 stands for a new item with each of the three kinds.
void ConvergenceOperations::serverChange(ConvergenceModel::Kind kind)
{
    const int choice = int(mRandom.bounded(4u));
    switch (kind) {
    case ConvergenceModel::Mail:
        serverMailChange(choice);
        return;
    case ConvergenceModel::Event:
        serverEventChange(choice);
        return;
    case ConvergenceModel::Contact:
        serverContactChange(choice);
        return;
    }
}

// Choice 0 sends a new mail in, 1 turns the read flag over, 2 moves the mail and 3 deletes it; a
// mail is also sent in when none can be picked. The predicate asks the model alone, since the
// server may change a mail whatever the phone shows of it.
void ConvergenceOperations::serverMailChange(int choice)
{
    Item *mail = choice == 0 ? nullptr
                             : mModel.pick(mModel.mails(), ConvergenceModel::Server, mRandom, [](const Item &item) {
                                   return item.place == ConvergenceModel::Inbox || item.place == ConvergenceModel::Trash;
                               });
    if (!mail) {
        Item item;
        item.number = mModel.takeNumber();
        item.lastSide = ConvergenceModel::Server;
        // Every other mail comes with an attachment the phone may download.
        item.attachment = mRandom.bounded(2u) == 0;
        QStringList send{QStringLiteral("mail-send"), QStringLiteral("--from"), QStringLiteral("bob"),
                         QStringLiteral("--to"),      mUser,                    QStringLiteral("--subject"),
                         mModel.mailSubject(item.number)};
        if (item.attachment) {
            // The bytes are made from the mail's number, which is how downloadAttachment can check
            // them later without this file. The file is closed before its name is passed on, so
            // that the command reads it complete.
            QFile file(mFiles.filePath(QStringLiteral("attachment-%1.bin").arg(item.number)));
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.write(ConvergenceModel::attachmentBytes(item.number)) > 0);
            file.close();
            send << QStringLiteral("--attach") << file.fileName();
        }
        QVERIFY(mServer.change(send));
        mModel.mails().append(item);
        operation(item.attachment ? QStringLiteral("server mail sent in with an attachment")
                                  : QStringLiteral("server mail sent in"),
                  item.number);
        return;
    }
    // The commands find the mail by its subject within one folder, so the model's place must be
    // the server's. A move made on the phone has to have gone up before the server's turn comes,
    // which is what the quiet rounds of pick are for.
    const QString folder = mail->place == ConvergenceModel::Inbox ? QStringLiteral("INBOX") : QStringLiteral("Trash");
    const QStringList which{QStringLiteral("--user"), mUser, QStringLiteral("--subject"),
                            mModel.mailSubject(mail->number), QStringLiteral("--folder"), folder};
    if (choice == 1) {
        // Another client reads it: the phone keeps what it downloaded.
        mail->read = !mail->read;
        QVERIFY(mServer.change(QStringList{QStringLiteral("mail-flag")} + which
                               + QStringList{mail->read ? QStringLiteral("--seen") : QStringLiteral("--unseen")}));
        operation(mail->read ? QStringLiteral("server mail read") : QStringLiteral("server mail unread"), mail->number);
    } else if (choice == 2) {
        const ConvergenceModel::Place to =
                mail->place == ConvergenceModel::Inbox ? ConvergenceModel::Trash : ConvergenceModel::Inbox;
        QVERIFY(mServer.change(QStringList{QStringLiteral("mail-move")} + which
                               + QStringList{QStringLiteral("--to"), to == ConvergenceModel::Inbox
                                                     ? QStringLiteral("INBOX")
                                                     : QStringLiteral("Trash")}));
        mail->place = to;
        // A new mail for the phone, in another folder.
        mail->downloaded = false;
        // The number of rounds ended so far, which is the current round counted from 0.
        // compareMailIds leaves out mails moved at or after the round it is given.
        mail->serverMoveRound = mModel.rounds();
        operation(QStringLiteral("server mail moved"), mail->number);
    } else {
        QVERIFY(mServer.change(QStringList{QStringLiteral("mail-delete")} + which));
        // Gone and not Binned, as no copy in the Trash is expected after this command.
        mail->place = ConvergenceModel::Gone;
        mail->gone = true;
        operation(QStringLiteral("server mail deleted"), mail->number);
    }
    ConvergenceModel::touched(*mail, ConvergenceModel::Server);
}

// Choice 0 adds an event, 1 edits its summary, 2 deletes it and 3 changes the second occurrence of
// a series. A deletion tries the held events first and then the others; when neither pick finds
// one, an event is added.
void ConvergenceOperations::serverEventChange(int choice)
{
    // The server changes the events another client of it wrote. A
    // deletion takes an event the phone holds on a rule of its own first:
    // few are.
    Item *event = choice == 2 ? mModel.pick(
                                        mModel.events(), ConvergenceModel::Server, mRandom,
                                        [](const Item &item) { return item.heldOnServer; }, true)
                              : nullptr;
    if (!event)
        event = choice == 0 ? nullptr
                              : mModel.pick(
                                      mModel.events(), ConvergenceModel::Server, mRandom,
                                      [choice](const Item &item) {
                                          // Events without a uid are the phone's own and are left
                                          // to it. Held ones can come through for a deletion
                                          // alone, since withHeld is passed as true just for
                                          // choice 2: an edit written from the server would meet
                                          // the rule the phone keeps.
                                          return !item.uid.isEmpty() && (choice != 3 || item.series)
                                                  && (!item.held || item.heldOnServer);
                                      },
                                      choice == 2);
    if (!event) {
        Item item;
        item.number = mModel.takeNumber();
        item.lastSide = ConvergenceModel::Server;
        // One in two is a series. It starts without a changed occurrence; choice 3 of either side
        // adds that later.
        item.series = mRandom.bounded(2u) == 0;
        item.uid = QStringLiteral("%1-event-%2").arg(mModel.token().toLower()).arg(item.number);
        QVERIFY(putServerEvent(item));
        mModel.events().append(item);
        operation(QStringLiteral("server event added"), item.number);
        return;
    }
    if (choice == 2) {
        QVERIFY(mServer.change({QStringLiteral("event-delete"), QStringLiteral("--user"), mUser,
                                QStringLiteral("--uid"), event->uid}));
        event->gone = true;
        // Untouched on the phone since the hold: its rule goes with it.
        operation(event->held ? QStringLiteral("server event deleted, held on the phone")
                              : QStringLiteral("server event deleted"),
                  event->number);
    } else {
        // The version shows in the event's own summary and the exception in that of the second
        // occurrence. putServerEvent writes both texts, so raising one leaves the other as it was.
        if (choice == 1)
            ++event->version;
        else
            ++event->exception;
        QVERIFY(putServerEvent(*event));
        operation(choice == 1 ? QStringLiteral("server event edited") : QStringLiteral("server occurrence changed"),
                  event->number);
    }
    ConvergenceModel::touched(*event, ConvergenceModel::Server);
}

// Choice 0 adds a contact, 1 and 2 edit one and 3 deletes one. A new contact is entered in the
// model first and then shares the writing below with the edits; the edited flag tells the two
// apart when the operation is noted.
void ConvergenceOperations::serverContactChange(int choice)
{
    // The server changes the contacts another client of it wrote, and
    // those holding what the phone alone has.
    Item *contact = choice == 0 ? nullptr
                                : mModel.pick(mModel.contacts(), ConvergenceModel::Server, mRandom, [](const Item &item) {
                                      return !item.uid.isEmpty() || item.rich || item.ownKinds;
                                  });
    bool edited = false;
    if (!contact) {
        Item item;
        item.number = mModel.takeNumber();
        item.lastSide = ConvergenceModel::Server;
        item.uid = QStringLiteral("%1-contact-%2").arg(mModel.token().toLower()).arg(item.number);
        mModel.contacts().append(item);
        // Taken after the append, because adding to the list may move its items and make an
        // earlier pointer invalid.
        contact = &mModel.contacts().last();
        operation(QStringLiteral("server contact added"), contact->number);
    } else if (choice == 3) {
        // A contact made on the phone has no uid in the model, so its card is looked up by name.
        // For the others the uid is the name of the card.
        const QString card = contact->uid.isEmpty() ? serverCardName(contact->number) : contact->uid;
        QVERIFY2(!card.isEmpty(), qPrintable(QStringLiteral("no card of contact %1 on the server").arg(contact->number)));
        QVERIFY(mServer.change({QStringLiteral("contact-delete"), QStringLiteral("--user"), mUser,
                                QStringLiteral("--uid"), card}));
        // Untouched on the phone since the last agreement: what only the
        // phone held of it goes with it.
        contact->gone = true;
        ConvergenceModel::touched(*contact, ConvergenceModel::Server);
        operation(contact->rich || contact->ownKinds ? QStringLiteral("server contact deleted, with the phone's own details")
                                                     : QStringLiteral("server contact deleted"),
                  contact->number);
        return;
    } else {
        ++contact->version;
        edited = true;
    }
    // Two ways to write: a rich contact, or one made on the phone, is edited inside its present
    // card so that its other fields survive. The rest, new contacts among them, are written whole
    // from the name and version.
    if (contact->rich || contact->uid.isEmpty()) {
        // The web removes a value the phone uploaded: it goes on the phone
        // too, while what the server never held stays there.
        const int removed = contact->webRemoved.size();
        // Of the two choices that edit, just 2 asks for a removal, and for rich contacts alone.
        // editServerCard may still find nothing to remove, which is why the operation's name goes
        // by whether webRemoved has grown.
        editServerCard(*contact, edited && contact->rich && choice == 2);
        if (edited)
            operation(contact->webRemoved.size() > removed ? QStringLiteral("server contact edited, an uploaded e-mail removed")
                                                           : QStringLiteral("server contact edited"),
                      contact->number);
    } else {
        if (edited)
            operation(QStringLiteral("server contact edited"), contact->number);
        // Written whole by another client: the server's version carries
        // no picture, whatever it held.
        const QString name = QStringLiteral("%1 v%2").arg(mModel.contactFirstName(contact->number)).arg(contact->version);
        QVERIFY(mServer.change({QStringLiteral("contact-put"), QStringLiteral("--user"), mUser,
                                QStringLiteral("--uid"), contact->uid, QStringLiteral("--name"), name}));
    }
    ConvergenceModel::touched(*contact, ConvergenceModel::Server);
}

namespace {
// Matches a card's N line, where the last name stands before the first: "N:v2;" and then the first
// name. The first group holds the line break before it, for a replacement to put back, and keeps
// the N of an FN line from matching. The name is escaped so that its characters are taken
// literally.
QRegularExpression cardNameLine(const QString &firstName)
{
    return QRegularExpression(QStringLiteral("(^|\\n)N:[^;\\r\\n]*;") + QRegularExpression::escape(firstName));
}
} // namespace

// Reads the cards of the personal address book and returns the name of the first one whose N line
// fits, without its extension. Empty when there is none; callers check that before they use it.
QString ConvergenceOperations::serverCardName(int number)
{
    const QMap<QString, QByteArray> cards = serverItems(QStringLiteral("Contacts/personal"));
    const QRegularExpression nameLine = cardNameLine(mModel.contactFirstName(number));
    for (auto it = cards.cbegin(); it != cards.cend(); ++it) {
        // Takes off what follows the last dot alone: "a.b.vcf" gives "a.b".
        if (nameLine.match(QString::fromUtf8(it.value())).hasMatch())
            return it.key().section(QLatin1Char('.'), 0, -2);
    }
    return QString();
}

// Fetches the card, changes it as a text and puts it back under the same name, so that fields this
// method does not know stay as they are. The item's version must be raised before the call,
// because the names are written from it.
void ConvergenceOperations::editServerCard(Item &item, bool removeValue)
{
    const QString name = serverCardName(item.number);
    QVERIFY2(!name.isEmpty(), qPrintable(QStringLiteral("no card of contact %1 on the server").arg(item.number)));
    QString card = QString::fromUtf8(
            mServer.davItem(mUser, mPassword, QStringLiteral("Contacts/personal"), name + QStringLiteral(".vcf")));
    if (removeValue) {
        // The part before the colon may hold parameters, as in "EMAIL;TYPE=work:x". The second
        // group is the value, and the match takes in the end of the line.
        const QRegularExpression email(QStringLiteral("(^|\\n)EMAIL[^:\\r\\n]*:([^\\r\\n]+)\\r?\\n"));
        QList<QRegularExpressionMatch> emails;
        for (auto it = email.globalMatch(card); it.hasNext();)
            emails.append(it.next());
        // Two matches are asked for, so that the card keeps an address after one is removed.
        if (emails.size() >= 2) {
            const QRegularExpressionMatch &first = emails.first();
            item.webRemoved.append(first.captured(2).trimmed());
            // The line break before the line is spared and the one after it removed, so the
            // neighbours stay on lines of their own. In "A\nEMAIL:x\nB" the match starts at 1 and
            // its first group is one long: from is 2, the end is 10, and the 8 characters removed
            // leave "A\nB".
            const int from = first.capturedStart(0) + first.capturedLength(1);
            card.remove(from, first.capturedEnd(0) - from);
        }
    }
    // The group puts the line start back, and what follows the first name on the line is left
    // alone: at version 3, "N:v2;First;;;" becomes "N:v3;First;;;".
    card.replace(cardNameLine(mModel.contactFirstName(item.number)),
                 QStringLiteral("\\1N:v%1;%2").arg(item.version).arg(mModel.contactFirstName(item.number)));
    // The displayed name is replaced up to the end of its line, so that it tells the same version
    // as the N line.
    card.replace(QRegularExpression(QStringLiteral("(^|\\n)FN:[^\\r\\n]*")),
                 QStringLiteral("\\1FN:%1 v%2").arg(mModel.contactFirstName(item.number)).arg(item.version));
    QString why;
    QVERIFY2(mServer.putContact(mUser, mPassword, name, card.toUtf8(), &why), qPrintable(why));
}

// Deletes the first folder that is still there and makes one when none is, so repeated calls
// alternate between the two. A new folder takes a new number and so does not bring back the name
// of a deleted one.
void ConvergenceOperations::serverFolderChange()
{
    for (ConvergenceModel::Folder &folder : mModel.serverFolders()) {
        if (folder.gone)
            continue;
        QString output;
        QVERIFY2(mServer.deleteFolder(mUser, mModel.serverFolderName(folder.number), &output), qPrintable(output));
        folder.gone = true;
        operation(QStringLiteral("server folder deleted"), folder.number);
        return;
    }
    ConvergenceModel::Folder made;
    made.number = mModel.takeNumber();
    QString output;
    QVERIFY2(mServer.seedMailFolder(mUser, mModel.serverFolderName(made.number), 1, &output), qPrintable(output));
    mModel.serverFolders().append(made);
    operation(QStringLiteral("server folder made"), made.number);
}

// Choice 0 saves a new draft, 1 marks one as read and 2 deletes one. Drafts are not chosen through
// pick, so the server may change one right after the phone edited it.
void ConvergenceOperations::serverDraftChange()
{
    QList<ConvergenceModel::ServerDraft *> held;
    for (ConvergenceModel::ServerDraft &draft : mModel.serverDrafts()) {
        if (!draft.deleted)
            held.append(&draft);
    }
    const int choice = int(mRandom.bounded(3u));
    if (choice == 0 || held.isEmpty()) {
        ConvergenceModel::ServerDraft made;
        made.number = mModel.takeNumber();
        const QString subject = mModel.serverDraftSubject(made.number);
        // The draft is made as a mail sent to the user and then moved, so for a moment it is an
        // ordinary mail in the Inbox.
        QVERIFY(mServer.change({QStringLiteral("mail-send"), QStringLiteral("--from"), QStringLiteral("bob"),
                                QStringLiteral("--to"), mUser, QStringLiteral("--subject"), subject, QStringLiteral("--body"),
                                QStringLiteral("the server's text")}));
        // Saved into the Drafts once delivered: each try moves it if it can.
        const QStringList move{QStringLiteral("mail-move"), QStringLiteral("--user"), mUser, QStringLiteral("--subject"),
                               subject, QStringLiteral("--to"), QStringLiteral("Drafts")};
        // The move fails while the mail has not been delivered. It is tried again for up to 30
        // seconds and stops with the first success, and just then does the draft enter the model.
        QVERIFY2(QTest::qWaitFor([&] { return mServer.change(move); }, 30000),
                 qPrintable(QStringLiteral("server draft %1 never came in").arg(made.number)));
        mModel.serverDrafts().append(made);
        operation(QStringLiteral("server draft saved"), made.number);
        return;
    }
    ConvergenceModel::ServerDraft &draft = *held.at(int(mRandom.bounded(quint32(held.size()))));
    const QStringList which{QStringLiteral("--user"), mUser, QStringLiteral("--subject"),
                            mModel.serverDraftSubject(draft.number), QStringLiteral("--folder"), QStringLiteral("Drafts")};
    // Nothing is changed in the model: a draft's read state is not kept there.
    if (choice == 1) {
        QVERIFY(mServer.change(QStringList{QStringLiteral("mail-flag")} + which + QStringList{QStringLiteral("--seen")}));
        operation(QStringLiteral("server draft read"), draft.number);
        return;
    }
    QVERIFY(mServer.change(QStringList{QStringLiteral("mail-delete")} + which));
    // Set for a draft the phone edited as well. The two flags together tell that the server's copy
    // is gone while the phone's edit is to stay.
    draft.deleted = true;
    operation(draft.edited ? QStringLiteral("server draft deleted, kept by the phone's edit")
                           : QStringLiteral("server draft deleted"),
              draft.number);
}

// Turns one kind's service of the account on or off. For mails and contacts it returns at once;
// for events it waits until the calendar folder and its notebook have followed.
void ConvergenceOperations::switchService(ConvergenceModel::Kind kind, bool on)
{
    const QString provider = QStringLiteral("tessarileas");
    const QString service = kind == ConvergenceModel::Mail  ? ExchangeActiveSync::emailServiceName(provider)
            : kind == ConvergenceModel::Event             ? ExchangeActiveSync::calendarServiceName(provider)
                                                          : ExchangeActiveSync::contactsServiceName(provider);
    mDaemon.accounts()->setServiceEnabled(Accounts::AccountId(mAccount), service, on);
    // A check that fails inside the call above does not leave this method, so the state is asked
    // for here, before a wait that could not succeed.
    if (QTest::currentTestFailed() || kind != ConvergenceModel::Event)
        return;
    // The folder keeps its last local id while switched off, and its
    // notebook too while that holds what only the phone has.
    const auto held = [this] {
        const EasFolderItem folder =
                EasDatabase::instance()->folderItemsByFolderType(mAccount, EasFolderItem::DefaultCalendarFolder).value(0);
        // Opened anew for each try, so that the answer comes from the storage and not from a
        // calendar loaded before the switch.
        mKCal::ExtendedCalendar::Ptr calendar(new mKCal::ExtendedCalendar(QTimeZone::utc()));
        mKCal::ExtendedStorage::Ptr storage = mKCal::ExtendedCalendar::defaultStorage(calendar);
        return folder.savedInStorage() && storage->open() && bool(storage->notebook(folder.localId()));
    };
    // Switched on means that the folder is saved, the storage opens and the notebook exists.
    // Switched off is reached as soon as one of these fails, so a notebook that stays for the
    // phone's own events does not hold up the wait once the folder is no longer saved.
    QTRY_VERIFY_WITH_TIMEOUT(held() == on, 20000);
}

// Takes a picture of the run's mails as subject to local id and folder id. It is a multi-hash
// because one subject may be held more than once. A picture taken before an event is later handed
// to compareMailIds.
QMultiHash<QString, QPair<quint64, quint64>> ConvergenceOperations::phoneMailIds() const
{
    QMultiHash<QString, QPair<quint64, quint64>> ids;
    for (const QMailMessageMetaData &mail : phoneMails(mModel.token() + QStringLiteral(" mail")))
        ids.insert(mail.subject(), {mail.id().toULongLong(), mail.parentFolderId().toULongLong()});
    return ids;
}

// Looks for mails that the phone still shows in the same folder but under another local id, as
// happens when a mail is removed and fetched again. before is an earlier result of phoneMailIds,
// and road is the text that says in the report what happened in between.
void ConvergenceOperations::compareMailIds(const QMultiHash<QString, QPair<quint64, quint64>> &before,
                                           int sinceRound, const QString &road)
{
    const QMultiHash<QString, QPair<quint64, quint64>> after = phoneMailIds();
    QHash<int, const Item *> items;
    for (const Item &item : mModel.mails())
        items.insert(item.number, &item);
    // Takes the item's number from the end of the subject; leading zeros do not matter to toInt. A
    // subject that does not fit gives 0, which no item has because the numbers start at 1, so it
    // is skipped below.
    const QRegularExpression number(QStringLiteral(" mail (\\d+)$"));
    for (const QString &subject : after.uniqueKeys()) {
        const int at = number.match(subject).captured(1).toInt();
        // A mail the server moved is another mail for the phone, also once
        // moved back.
        if (!items.contains(at) || items.value(at)->serverMoveRound >= sinceRound)
            continue;
        // Empty for a mail that came in after the first picture was taken. It then has no earlier
        // id and is not reported.
        const QList<QPair<quint64, quint64>> held = before.values(subject);
        // With id 5 in folder 2 before, id 9 in folder 2 now is reported. Id 9 in folder 3 is not,
        // as the mail was not in that folder before, and neither is id 5 in folder 2, which has
        // not changed.
        for (const QPair<quint64, quint64> &now : after.values(subject)) {
            // A mail the phone showed in that folder before, under another id.
            QStringList earlier;
            for (const QPair<quint64, quint64> &then : held) {
                if (then.second == now.second)
                    earlier.append(QString::number(then.first));
            }
            if (earlier.isEmpty() || earlier.contains(QString::number(now.first)))
                continue;
            mModel.found(QStringLiteral("new local id"), QStringLiteral("mail"), at,
                         QStringLiteral("local id %1 became %2 after %3")
                                 .arg(earlier.join(QLatin1Char('/')))
                                 .arg(now.first)
                                 .arg(road));
        }
    }
}

// A FolderSync answer that refuses the sync key, after which a client has to take the folder
// hierarchy again from key 0.
QByteArray ConvergenceOperations::hierarchyRestartReply()
{
    return EasTest::fixtureWbxml(QStringLiteral("foldersync/invalid-sync-key.xml"));
}

// Builds one Sync answer for five collections: Inbox, Trash, Drafts, calendar and contacts. The
// server's ids are read from the database at the time of the call, so the phone must have
// synchronised its folders before.
QByteArray ConvergenceOperations::refusedKeysReply() const
{
    // As a server that lost the device's state answers: every collection
    // the phone synchronises is to be taken again from the start.
    QString collections;
    for (const EasFolderItem::FolderType type :
         {EasFolderItem::DefaultInboxFolder, EasFolderItem::DefaultDeletedItemsFolder,
          EasFolderItem::DefaultDraftsFolder, EasFolderItem::DefaultCalendarFolder,
          EasFolderItem::DefaultContactsFolder}) {
        const EasFolderItem folder = EasDatabase::instance()->folderItemsByFolderType(mAccount, type).value(0);
        // Status 3 is the protocol's answer to an invalid sync key. The id is escaped because it
        // goes into XML as it came from the server.
        collections += QStringLiteral("<Collection><SyncKey>0</SyncKey><CollectionId>%1</CollectionId>"
                                      "<Status>3</Status></Collection>")
                               .arg(folder.serverId().toHtmlEscaped());
    }
    return EasTest::xmlToWbxml(QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                                              "<!DOCTYPE ActiveSync PUBLIC \"-//MICROSOFT//DTD ActiveSync//EN\" "
                                              "\"http://www.microsoft.com/\">"
                                              "<Sync xmlns=\"AirSync:\"><Collections>%1</Collections></Sync>")
                                       .arg(collections)
                                       .toUtf8());
}

// Removes what the run left on the server; the phone's stores are not touched. The results are not
// checked, so a step that fails does not keep the later ones from running.
void ConvergenceOperations::cleanUp()
{
    // Every mail of this run's, at once.
    mServer.deleteMail({mUser}, {mModel.token() + QStringLiteral(" mail"), mModel.token() + QStringLiteral(" server draft")},
                       {QStringLiteral("INBOX"), QStringLiteral("Trash"), QStringLiteral("Drafts")});
    // Turns the names of the server's items into uids by cutting off the extension, as
    // serverCardName does.
    const auto uids = [](const QMap<QString, QByteArray> &items) {
        QStringList found;
        for (const QString &name : items.keys())
            found.append(name.section(QLatin1Char('.'), 0, -2));
        return found;
    };
    // Events and contacts are taken from what the server lists and not from the model, so that
    // items the model believes gone are removed too, as are those the phone uploaded under names
    // the model does not know.
    mServer.deleteEvents({mUser}, uids(serverItems(QStringLiteral("Calendar/personal"))));
    mServer.deleteContacts({mUser}, uids(serverItems(QStringLiteral("Contacts/personal"))));
    // Folders come from the model, and those already deleted in it are left out.
    QStringList folders;
    for (const ConvergenceModel::Folder &folder : qAsConst(mModel.serverFolders())) {
        if (!folder.gone)
            folders.append(mModel.serverFolderName(folder.number));
    }
    mServer.deleteFolders(mUser, folders);
}
