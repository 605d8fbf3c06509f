// The randomized two-way test's readers of what each side holds, and their
// comparison with the model.
#include "convergenceoperations.h"

#include "realserver.h"

#include <KCalendarCore/ICalFormat>
#include <KCalendarCore/MemoryCalendar>
#include <QContactAnniversary>
#include <QContactAvatar>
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
#include <qmailstore.h>

QTCONTACTS_USE_NAMESPACE

namespace {
// Takes a copy, so the caller's list keeps its order. Comparing two sorted lists ignores order but
// still counts duplicates.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}
} // namespace

// Asks the server for the messages of a mailbox that match the subject and counts those not
// flagged \Deleted: three found, one of them flagged, gives 2. A failed search gives -1, which
// differs from both counts compareAll() expects here (0 and 1), so it cannot pass for an empty
// mailbox.
int ConvergenceOperations::liveOnServer(const QString &mailbox, const QString &subject) const
{
    QList<RealServer::ImapMessage> messages;
    QString why;
    if (!mServer.imapSubjects(mUser, mPassword, mailbox, subject, &messages, &why)) {
        qWarning() << why;
        return -1;
    }
    int live = 0;
    for (const RealServer::ImapMessage &message : qAsConst(messages))
        live += message.flags.contains(QStringLiteral("\\Deleted")) ? 0 : 1;
    return live;
}

// Fetches the calendar and contact items of a collection whose text holds the model's token, by
// file name. When the collection cannot be listed, the reason is logged and the map is empty, as
// it is for a collection without such items.
QMap<QString, QByteArray> ConvergenceOperations::serverItems(const QString &collection)
{
    QMap<QString, QByteArray> items;
    QStringList names;
    QString why;
    if (!mServer.davItems(mUser, mPassword, collection, &names, &why)) {
        qWarning() << why;
        return items;
    }
    for (const QString &name : qAsConst(names)) {
        if (!name.endsWith(QLatin1String(".ics")) && !name.endsWith(QLatin1String(".vcf")))
            continue;
        // Items found to be without the token are remembered by collection and name together, so
        // equal file names in two collections stay apart. A later call then skips them without
        // another download.
        if (mForeignItems.contains(collection + name))
            continue;
        const QByteArray text = mServer.davItem(mUser, mPassword, collection, name);
        if (text.contains(mModel.token().toUtf8()))
            items.insert(name, text);
        else
            mForeignItems.insert(collection + name);
    }
    return items;
}

// Collects, by the number in the subject, one entry for each copy of a mail found on the phone or
// on the server. A mail on both sides has two entries, and a duplicate shows up as one more. The
// content text comes from the model's own mailContent(), so it is worded as the model words it.
QMap<int, QList<ConvergenceModel::Seen>> ConvergenceOperations::seenMails()
{
    QMap<int, QList<Seen>> seen;
    // Holds addresses and not copies: the model's list of mails must not change while this map is
    // in use.
    QHash<int, const Item *> items;
    for (const Item &item : mModel.mails())
        items.insert(item.number, &item);
    // The token is escaped so that its characters are matched literally. The digits are taken
    // greedily: "mail 12" is number 12, never 1.
    const QRegularExpression number(QRegularExpression::escape(mModel.token()) + QStringLiteral(" mail (\\d+)"));
    const QMailFolderId inbox = localFolder(EasFolderItem::DefaultInboxFolder);
    for (const QMailMessageMetaData &mail : phoneMails(mModel.token())) {
        const QRegularExpressionMatch match = number.match(mail.subject());
        if (!match.hasMatch())
            continue;
        const int at = match.captured(1).toInt();
        // There are two places only for the phone: a mail outside the Inbox is described as being
        // in the Trash.
        QString content = mModel.mailContent(mail.parentFolderId() == inbox ? ConvergenceModel::Inbox
                                                                            : ConvergenceModel::Trash,
                                             mail.status() & QMailMessageMetaData::Read);
        // Only a mail the model marks as downloaded has its attachment checked, and only the
        // phone's entry gets this addition to its text.
        if (items.contains(at) && items.value(at)->downloaded) {
            const QMailMessage whole(mail.id());
            const QList<QMailMessagePart::Location> locations = whole.findAttachmentLocations();
            // There must be exactly one attachment, with the very bytes the model generates for
            // this number. The size is tested first because first() must not be called on an empty
            // list.
            const bool kept = locations.size() == 1
                    && whole.partAt(locations.first()).body().data(QMailMessageBody::Decoded)
                            == ConvergenceModel::attachmentBytes(at);
            content += kept ? QStringLiteral(" attachment kept") : QStringLiteral(" attachment lost");
        }
        seen[at].append(Seen{QStringLiteral("phone"), content});
    }
    // The server's copies are looked up in the same two places. A failed search is only logged,
    // and the loop then reads whatever the list holds.
    for (const ConvergenceModel::Place place : {ConvergenceModel::Inbox, ConvergenceModel::Trash}) {
        QList<RealServer::ImapMessage> messages;
        QString why;
        if (!mServer.imapSubjects(mUser, mPassword,
                                  place == ConvergenceModel::Inbox ? QStringLiteral("INBOX") : QStringLiteral("Trash"),
                                  mModel.token(), &messages, &why))
            qWarning() << why;
        for (const RealServer::ImapMessage &message : qAsConst(messages)) {
            const QRegularExpressionMatch match = number.match(message.subject);
            // A removed message stays, so marked, until its folder is
            // expunged.
            if (!match.hasMatch() || message.flags.contains(QStringLiteral("\\Deleted")))
                continue;
            // The place searched and the \Seen flag take the part that the parent folder and the
            // Read status have on the phone. A mail in both folders gets two server entries.
            seen[match.captured(1).toInt()].append(
                    Seen{QStringLiteral("server"),
                         mModel.mailContent(place, message.flags.contains(QStringLiteral("\\Seen")))});
        }
    }
    return seen;
}

// Reads the events from three places: the account's calendar as an app sees it ("phone"), the
// user's own notebook ("local") and the server's items ("server"). When uids is given, it also
// receives the UIDs the server holds for each event number, which compareAll() matches against the
// daemon's log.
QMap<int, QList<ConvergenceModel::Seen>> ConvergenceOperations::seenEvents(QHash<int, QStringList> *uids)
{
    QMap<int, QList<Seen>> seen;
    // A summary such as "<token> event 4 v3" gives number 4, and its last word, "v3", is the
    // content. Exceptions are told apart by their recurrence id, not by this pattern.
    const QRegularExpression summary(QRegularExpression::escape(mModel.token())
                                     + QStringLiteral(" event (\\d+) [vx]\\d+"));
    // Each series with its exceptions: "v3" or "v3 x2".
    const auto content = [&](const KCalendarCore::Event::List &events, const QString &where) {
        // A first pass gathers the exceptions by UID, which they share with their series, so the
        // order of the events in the list does not matter. An exception whose series is not in the
        // list is not reported, as the second pass starts from the series alone.
        QHash<QString, QStringList> exceptions;
        for (const KCalendarCore::Event::Ptr &event : events) {
            if (event->hasRecurrenceId() && summary.match(event->summary()).hasMatch())
                exceptions[event->uid()].append(event->summary().section(QLatin1Char(' '), -1));
        }
        for (const KCalendarCore::Event::Ptr &event : events) {
            const QRegularExpressionMatch match = summary.match(event->summary());
            if (!match.hasMatch() || event->hasRecurrenceId())
                continue;
            QStringList parts = exceptions.value(event->uid());
            // Sorted before the series' own word is put in front, so that the word stays first:
            // "v3" with the exceptions "x2" and "x1" gives "v3 x1 x2". The order is that of text,
            // with "x10" before "x2".
            parts.sort();
            parts.prepend(event->summary().section(QLatin1Char(' '), -1));
            seen[match.captured(1).toInt()].append(Seen{where, parts.join(QLatin1Char(' '))});
        }
    };
    const LocalStores::CalendarApp app = LocalStores::openCalendar(mAccount);
    if (app.calendar)
        content(app.calendar->events(), QStringLiteral("phone"));
    mKCal::ExtendedCalendar::Ptr own(new mKCal::ExtendedCalendar(QTimeZone::utc()));
    mKCal::ExtendedStorage::Ptr storage = mKCal::ExtendedCalendar::defaultStorage(own);
    // The notebook can be loaded only from an open storage. If either step fails, no event is
    // reported as "local".
    if (storage->open() && storage->loadNotebookIncidences(mOwnCalendar))
        content(own->events(), QStringLiteral("local"));
    KCalendarCore::Event::List server;
    const QMap<QString, QByteArray> items = serverItems(QStringLiteral("Calendar/personal"));
    for (const QByteArray &text : items) {
        // Each text is parsed into a calendar of its own. With a shared one, events() would return
        // the earlier items' events again and they would be counted twice.
        KCalendarCore::MemoryCalendar::Ptr calendar(new KCalendarCore::MemoryCalendar(QTimeZone::utc()));
        if (KCalendarCore::ICalFormat().fromRawString(calendar, text))
            server += calendar->events();
    }
    // All the server's events go in together, so an exception stored as an item of its own still
    // finds its series by UID.
    content(server, QStringLiteral("server"));
    for (const KCalendarCore::Event::Ptr &event : qAsConst(server)) {
        const QRegularExpressionMatch match = summary.match(event->summary());
        // Exceptions match too, so a UID can be listed more than once for a number. compareAll()
        // only asks whether one of them is in the log.
        if (uids && match.hasMatch())
            (*uids)[match.captured(1).toInt()].append(event->uid());
    }
    return seen;
}

// Finds the test's contacts by the number in the first name and takes the last name as the
// content. For contacts the model marks as rich or ownKinds, a verdict on their details is added
// to the text, so a lost detail shows as a difference in content.
QMap<int, QList<ConvergenceModel::Seen>> ConvergenceOperations::seenContacts()
{
    QMap<int, QList<Seen>> seen;
    // Points into the model's list of contacts, which must stay unchanged until both loops below
    // are done.
    QHash<int, const Item *> items;
    for (const Item &item : mModel.contacts())
        items.insert(item.number, &item);
    const QRegularExpression first(QRegularExpression::escape(mModel.token()) + QStringLiteral("c(\\d+)"));
    for (const QContact &contact : phoneContacts()) {
        const QContactName name = contact.detail<QContactName>();
        const QRegularExpressionMatch match = first.match(name.firstName());
        if (!match.hasMatch())
            continue;
        const int at = match.captured(1).toInt();
        QString content = name.lastName();
        if (items.contains(at) && items.value(at)->rich) {
            // Every detail the user gave, past the slots too, but those
            // the web removed since.
            ConvergenceModel::Details wanted = mModel.richDetails(at);
            for (const QString &removed : items.value(at)->webRemoved)
                wanted.emails.removeAll(removed);
            ConvergenceModel::Details held;
            for (const QContactEmailAddress &email : contact.details<QContactEmailAddress>())
                held.emails.append(email.emailAddress());
            for (const QContactUrl &url : contact.details<QContactUrl>())
                held.urls.append(url.url());
            for (const QContactNickname &nickname : contact.details<QContactNickname>())
                held.nicknames.append(nickname.nickname());
            for (const QContactPhoneNumber &phone : contact.details<QContactPhoneNumber>())
                held.mobiles.append(phone.number());
            // The lists must be equal apart from their order, so an extra or doubled entry fails
            // as a missing one does. With two e-mails wanted and one of them held twice, the text
            // reads "details lost (3 e-mails, ...": the numbers are those held.
            const bool all = sorted(held.emails) == sorted(wanted.emails) && sorted(held.urls) == sorted(wanted.urls)
                    && sorted(held.nicknames) == sorted(wanted.nicknames)
                    && sorted(held.mobiles) == sorted(wanted.mobiles);
            content += all ? QStringLiteral(" all details")
                           : QStringLiteral(" details lost (%1 e-mails, %2 web pages, %3 nicknames, %4 numbers)")
                                     .arg(held.emails.size())
                                     .arg(held.urls.size())
                                     .arg(held.nicknames.size())
                                     .arg(held.mobiles.size());
        }
        if (items.contains(at) && items.value(at)->ownKinds) {
            // The details no field carries, and a picture.
            QStringList lost;
            // detail() returns an empty detail when the contact has none of that type, so testing
            // the values also catches a missing detail. Ringtone, hobby and picture need only be
            // present, while the gender and the kind of anniversary must be the expected ones.
            if (!contact.detail<QContactFavorite>().isFavorite())
                lost.append(QStringLiteral("favourite"));
            if (contact.detail<QContactRingtone>().audioRingtoneUrl().isEmpty())
                lost.append(QStringLiteral("ringtone"));
            const QContactAnniversary anniversary = contact.detail<QContactAnniversary>();
            if (!anniversary.originalDate().isValid() || anniversary.subType() != QContactAnniversary::SubTypeEmployment)
                lost.append(QStringLiteral("anniversary"));
            if (contact.detail<QContactHobby>().hobby().isEmpty())
                lost.append(QStringLiteral("hobby"));
            if (contact.detail<QContactGender>().gender() != QContactGender::GenderFemale)
                lost.append(QStringLiteral("gender"));
            if (contact.detail<QContactAvatar>().imageUrl().isEmpty())
                lost.append(QStringLiteral("picture"));
            content += lost.isEmpty() ? QStringLiteral(" own kinds kept")
                                      : QStringLiteral(" own kinds lost (%1)").arg(lost.join(QStringLiteral(", ")));
        }
        seen[at].append(Seen{QStringLiteral("phone"), content});
    }
    // In a vCard, N holds the last name and then the first name: "N:v2;<token>c5;;;" gives "v2"
    // and "<token>c5". Tying the match to the start of a line keeps "FN:" from being taken for it.
    const QRegularExpression line(QStringLiteral("(?:^|\\n)N:([^;\\r\\n]*);([^;\\r\\n]*)"));
    // Parameters such as ";TYPE=HOME" are skipped up to the first colon, and the rest of the line
    // is the value. A web address therefore keeps the colon after its scheme.
    const QRegularExpression email(QStringLiteral("(?:^|\\n)EMAIL[^:\\r\\n]*:([^\\r\\n]+)"));
    const QRegularExpression url(QStringLiteral("(?:^|\\n)URL[^:\\r\\n]*:([^\\r\\n]+)"));
    for (const QByteArray &bytes : serverItems(QStringLiteral("Contacts/personal"))) {
        const QString text = QString::fromUtf8(bytes);
        const QRegularExpressionMatch name = line.match(text);
        // Without an N line, captured(2) is empty and cannot match, so looking before the check
        // below does no harm.
        const QRegularExpressionMatch match = first.match(name.captured(2));
        if (!name.hasMatch() || !match.hasMatch())
            continue;
        const int at = match.captured(1).toInt();
        QString content = name.captured(1);
        if (items.contains(at) && items.value(at)->rich) {
            // The slots' share of the details went up: e-mails (three, or
            // as many as the server keeps) and a web page, each of the
            // phone's, but those the web removed since.
            ConvergenceModel::Details wanted = mModel.richDetails(at);
            for (const QString &removed : items.value(at)->webRemoved)
                wanted.emails.removeAll(removed);
            QStringList emails;
            for (auto it = email.globalMatch(text); it.hasNext();)
                emails.append(it.next().captured(1).trimmed());
            QStringList urls;
            for (auto it = url.globalMatch(text); it.hasNext();)
                urls.append(it.next().captured(1).trimmed().remove(QLatin1Char('\\')));
            // One to three e-mails and exactly one web page must be there, each among the wanted
            // ones. An e-mail removed on the web has left the wanted list, so its return counts as
            // not carried. The size of urls is tested before first() is called.
            bool carried = !emails.isEmpty() && emails.size() <= 3 && urls.size() == 1
                    && wanted.urls.contains(urls.first());
            for (const QString &address : qAsConst(emails))
                carried = carried && wanted.emails.contains(address);
            content += carried ? QStringLiteral(" slots carried")
                               : QStringLiteral(" slots not carried (e-mails [%1], web pages [%2])")
                                         .arg(emails.join(QStringLiteral(", ")), urls.join(QStringLiteral(", ")));
        }
        seen[at].append(Seen{QStringLiteral("server"), content});
    }
    return seen;
}

// Compares both sides with the model, kind by kind: mails, events, contacts, then drafts and
// folders. It reads the stores and the server as they are at the call, so synchronisation should
// have come to rest before. daemonLog is the daemon's output, searched for events it reported as
// gone.
void ConvergenceOperations::compareAll(const QString &daemonLog)
{
    mModel.compare(QStringLiteral("mail"), mModel.mails(), seenMails(),
                   [this](const Item &item, const QString &where) { return mModel.expectedMail(item, where); });
    QHash<int, QStringList> uids;
    const QMap<int, QList<Seen>> events = seenEvents(&uids);
    // Horde's server ids of events are their UIDs.
    QSet<QString> notFound;
    // The quoted id of each such line is collected. If the log names "abc" and the server still
    // holds event 4 with the UID "abc", number 4 goes into the kept set, which the model gets
    // before the events are compared.
    QRegularExpressionMatchIterator answers =
            QRegularExpression(QStringLiteral("Calendar event \"([^\"]+)\" was gone on the server already"))
                    .globalMatch(daemonLog);
    while (answers.hasNext())
        notFound.insert(answers.next().captured(1));
    QSet<int> kept;
    for (auto it = uids.cbegin(); it != uids.cend(); ++it) {
        for (const QString &uid : it.value()) {
            if (notFound.contains(uid))
                kept.insert(it.key());
        }
    }
    mModel.setKeptAfterNotFound(kept);
    mModel.compare(QStringLiteral("event"), mModel.events(), events,
                   [](const Item &item, const QString &) { return ConvergenceModel::expectedEvent(item); });
    mModel.compare(QStringLiteral("contact"), mModel.contacts(), seenContacts(), &ConvergenceModel::expectedContact);
    // Twins the server renumbered are the same local contacts.
    for (const Item &item : qAsConst(mModel.contacts())) {
        if (item.gone || item.twinLocalIds.isEmpty())
            continue;
        const QStringList now = phoneContactIds(item.number);
        // The lists are compared as they stand, so a changed, missing or additional id is
        // reported, for example "local ids 5/6 became 5/9".
        if (now != item.twinLocalIds)
            mModel.found(QStringLiteral("new local id"), QStringLiteral("contact"), item.number,
                         QStringLiteral("local ids %1 became %2")
                                 .arg(item.twinLocalIds.join(QLatin1Char('/')), now.join(QLatin1Char('/'))));
    }

    // Drafts and folders of the user's own stay on the phone alone; the
    // server's folders are on both sides while the server has them.
    const QMailFolderId drafts = localFolder(EasFolderItem::DefaultDraftsFolder);
    // Exactly one copy is expected in the phone's Drafts folder and none on the server. A copy in
    // another folder of the phone is not counted.
    for (int number : qAsConst(mModel.drafts())) {
        int inDrafts = 0;
        for (const QMailMessageMetaData &mail : phoneMails(mModel.draftSubject(number)))
            inDrafts += mail.parentFolderId() == drafts ? 1 : 0;
        mModel.compareHeld(QStringLiteral("draft"), number, inDrafts, 1,
                           liveOnServer(QStringLiteral("Drafts"), mModel.draftSubject(number)), 0);
    }
    // A server draft stays on the phone while the server has it, and the
    // user's edit of it for good.
    for (const ConvergenceModel::ServerDraft &draft : qAsConst(mModel.serverDrafts())) {
        const QList<QMailMessageMetaData> held = phoneServerDrafts(draft.number);
        const QString subject = mModel.serverDraftSubject(draft.number);
        // While the server has the draft, one is expected on each side. Once it is deleted there,
        // the server should have none, and the phone none either unless the user edited it:
        // deleted and edited gives 1 on the phone and 0 on the server.
        mModel.compareHeld(QStringLiteral("server draft"), draft.number, held.size(),
                           draft.deleted && !draft.edited ? 0 : 1, liveOnServer(QStringLiteral("Drafts"), subject),
                           draft.deleted ? 0 : 1);
        // The text is looked at only when there is exactly one copy to look at; any other count
        // has just gone to the model.
        if (!draft.edited || held.size() != 1)
            continue;
        const QMailMessage whole(held.first().id());
        // A mail without a plain text part gives an empty body, which is reported as a lost edit.
        const QMailMessagePartContainer *text = whole.findPlainTextContainer();
        const QString body = text ? text->body().data() : QString();
        if (!body.contains(QLatin1String("edited on the phone")))
            mModel.found(QStringLiteral("phone's own lost"), QStringLiteral("server draft"), draft.number,
                         QStringLiteral("its text is [%1]").arg(body.left(80)));
    }
    // The server's folders are listed once for both loops. filter() keeps entries that contain the
    // name, so a folder listed with a path in front is found as well.
    const QStringList onServer = mServer.mailFolders(mUser, mModel.token());
    for (const ConvergenceModel::Folder &folder : qAsConst(mModel.ownFolders())) {
        const QString name = mModel.ownFolderName(folder.number);
        mModel.compareHeld(QStringLiteral("folder of the user's"), folder.number, phoneFolders(name), 1,
                           onServer.filter(name).size(), 0);
    }
    for (const ConvergenceModel::Folder &folder : qAsConst(mModel.serverFolders())) {
        const QString name = mModel.serverFolderName(folder.number);
        // One count serves both sides: a folder gone from the server must be gone from the phone
        // too.
        const int wanted = folder.gone ? 0 : 1;
        mModel.compareHeld(QStringLiteral("server folder"), folder.number, phoneFolders(name), wanted,
                           onServer.filter(name).size(), wanted);
    }
}
