#include "contactstorageimpl.h"
#include "cuttingproxy.h"
#include "daemonprocess.h"
#include "easdbusinterfaceproxy.h"
#include "localstores.h"
#include "realserver.h"
#include "realserverdaemon.h"
#include "servicesignals.h"

#include <KCalendarCore/ICalFormat>
#include <KCalendarCore/MemoryCalendar>
#include <QContactCollectionFilter>
#include <QContactManager>
#include <QContactName>
#include <QRandomGenerator>
#include <QSettings>
#include <QtTest>
#include <qmaildisconnected.h>
#include <qmailstore.h>

#include <climits>
#include <functional>

QTCONTACTS_USE_NAMESPACE

// Random changes on the phone and on the server, round after round, each
// round's synchronisation through the daemon maybe broken: a reply cut, a
// 503, a reply held past its time-out, or the daemon killed. Then clean
// synchronisations, and each side compared with a model of what both must
// hold: mails read, unread, moved and deleted, events and contacts added,
// edited and deleted, an occurrence of a series changed.
//
// EAS_CONVERGE_SEED picks the run ("time" for a new one; the seed is printed
// first, and a run repeats from it), EAS_CONVERGE_ROUNDS the rounds. As dave,
// whose mailbox other tests use too: everything here carries the run's token.
// One sequence of its own follows: a mail deleted on the phone after its move
// lost its answer to a killed daemon.
class tst_DaemonConvergence : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void bothSidesConverge();
    void deletionAfterLostMoveAnswer();

public:
    enum Side { Phone, Server };
    enum Place { Inbox, Trash, Gone, Binned };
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
        // Events: a daily series of five, its second occurrence's own
        // summary (0: none).
        bool series = false;
        int exception = 0;
        // The server's uid of an item another client wrote; empty for the
        // phone's own.
        QString uid;
    };
    enum Kind { Mail, Event, Contact };
    struct Seen
    {
        QString where;   // "phone", "server"
        QString content; // what the item holds, compared with the model's
    };

private:
    QString mailSubject(int number) const;
    QString eventSummary(const Item &item) const;
    QString exceptionSummary(const Item &item) const;
    QString contactFirstName(int number) const;

    // One round: changes on both sides, a fault maybe, a synchronisation.
    void round(int number);
    void phoneChange(Kind kind);
    void serverChange(Kind kind);
    // An item of the kind the side may change now; null when there is none.
    Item *pick(QList<Item> &items, Side side, const std::function<bool(const Item &)> &also = {});
    void touched(Item &item, Side side);
    void operation(const QString &name, int number);
    int sync();
    void waitOutSyncSecond();

    // Phone-side stores.
    QMailFolderId localFolder(EasFolderItem::FolderType type) const;
    // The mails whose subject begins with the text.
    QList<QMailMessageMetaData> phoneMails(const QString &subject) const;
    KCalendarCore::Event::Ptr phoneEvent(const LocalStores::CalendarApp &app, int number) const;
    QList<QContact> phoneContacts() const;

    bool putServerEvent(const Item &item);
    // The server's DAV items of the collection that hold the run's token, by
    // name; the texts of other items are read once.
    QMap<QString, QByteArray> serverItems(const QString &collection);

    // What each side holds of each item, by kind, and the divergences from
    // the model.
    QMap<int, QList<Seen>> seenMails();
    QMap<int, QList<Seen>> seenEvents();
    QMap<int, QList<Seen>> seenContacts();
    void compare(const QString &kind, const QList<Item> &items, const QMap<int, QList<Seen>> &seen,
                 const std::function<QString(const Item &)> &expected);
    QString mailContent(Place place, bool read) const;
    // The server's messages of the mailbox with this subject not marked
    // removed; -1 when the server cannot be asked.
    int liveOnServer(const QString &mailbox, const QString &subject) const;

    RealServer mServer;
    RealServerDaemon mDaemon;
    QScopedPointer<CuttingProxy> mProxy;
    QScopedPointer<QContactManager> mAddressBook;
    QRandomGenerator mRandom;
    quint64 mSeed = 0;
    int mRounds = 0;
    QString mToken;
    QString mUser;
    QString mPassword;
    quint64 mAccount = 0;
    qint64 mLastSyncSecond = 0;
    qint64 mLastSyncMs = 1000;
    QDate mEventDay;
    QList<Item> mMails;
    QList<Item> mEvents;
    QList<Item> mContacts;
    int mNextNumber = 1;
    QSet<QString> mForeignItems;
    QMap<QString, int> mOperations;
    QStringList mRoundOperations;
    QMap<QString, int> mFaults;
    QMap<QString, int> mDivergences;
    QStringList mFound;
    // What the daemons that ended wrote.
    QString mLog;
};

namespace {
const int kSyncTimeout = 120000;
// Every time-out for a reply a twentieth (15 s); a held reply comes later.
const char *const kExchangeScale = "0.05";
const int kHeldMs = 17000;

QString placeName(tst_DaemonConvergence::Place place)
{
    switch (place) {
    case tst_DaemonConvergence::Inbox:
        return QStringLiteral("Inbox");
    case tst_DaemonConvergence::Trash:
        return QStringLiteral("Trash");
    default:
        return QStringLiteral("none");
    }
}
} // namespace

QString tst_DaemonConvergence::mailSubject(int number) const
{
    return QStringLiteral("%1 mail %2").arg(mToken).arg(number, 3, 10, QLatin1Char('0'));
}

QString tst_DaemonConvergence::eventSummary(const Item &item) const
{
    return QStringLiteral("%1 event %2 v%3").arg(mToken).arg(item.number, 3, 10, QLatin1Char('0')).arg(item.version);
}

QString tst_DaemonConvergence::exceptionSummary(const Item &item) const
{
    return QStringLiteral("%1 event %2 x%3").arg(mToken).arg(item.number, 3, 10, QLatin1Char('0')).arg(item.exception);
}

QString tst_DaemonConvergence::contactFirstName(int number) const
{
    return QStringLiteral("%1c%2").arg(mToken).arg(number, 3, 10, QLatin1Char('0'));
}

QString tst_DaemonConvergence::mailContent(Place place, bool read) const
{
    return placeName(place) + (read ? QStringLiteral(" read") : QStringLiteral(" unread"));
}

void tst_DaemonConvergence::initTestCase()
{
    EAS_REQUIRE_REAL_SERVER(mServer);
    const QByteArray seed = qgetenv("EAS_CONVERGE_SEED");
    // CI runs a seed known to end in agreement.
    mSeed = seed == "time" ? quint64(QDateTime::currentMSecsSinceEpoch()) : seed.isEmpty() ? 1 : seed.toULongLong();
    bool ok = false;
    mRounds = qEnvironmentVariableIntValue("EAS_CONVERGE_ROUNDS", &ok);
    if (!ok || mRounds <= 0)
        mRounds = 8;
    qInfo().noquote() << QStringLiteral("seed %1, %2 rounds against %3 (EAS_CONVERGE_SEED=%1 repeats it)")
                                 .arg(mSeed)
                                 .arg(mRounds)
                                 .arg(mServer.name());
    mRandom.seed(quint32(mSeed ^ (mSeed >> 32)));
    // The token differs between runs of one seed: the server keeps what an
    // earlier run left.
    mToken = QStringLiteral("Cv%1").arg(QRandomGenerator::global()->generate(), 0, 36);
    const RealServer::User user = mServer.user(QStringLiteral("4"));
    mUser = user.name;
    mPassword = user.password;
    QVERIFY(!mUser.isEmpty());
    mEventDay = QDate::currentDate().addDays(2);
    QSettings settings(QStringLiteral("eas-tessaril"), QString());
    settings.beginGroup(QStringLiteral("logging"));
    settings.setValue(QStringLiteral("Tessaril.eas"), QStringLiteral("d"));
    // A kept log shows the exchanges too: a divergence is read from them.
    if (!qEnvironmentVariableIsEmpty("EAS_CONVERGE_LOG"))
        for (const char *name : {"Tessaril.easwbxml", "Tessaril.easnetwork"})
            settings.setValue(QLatin1String(name), QStringLiteral("d"));

    mProxy.reset(new CuttingProxy(QStringLiteral("127.0.0.1"), quint16(mServer.url().port(80))));
    QVERIFY(mProxy->isListening());
    RealServerDaemon::Options options;
    options.port = mProxy->port();
    options.exchangeTimeScale = QString::fromLatin1(kExchangeScale);
    // The back-off after a broken exchange waited out in a hundredth.
    options.timeScale = QStringLiteral("0.01");
    // Contacts made on the phone go up.
    options.contactsSettings.insert(QStringLiteral("sync_local"), true);
    QString why;
    QVERIFY2(mDaemon.start(mServer, QStringLiteral("4"), &why, options), qPrintable(why));
    mAccount = mDaemon.accountId();
    mAddressBook.reset(new QContactManager(ContactStorageImpl::EngineName));
    QCOMPARE(sync(), 0);
    QVERIFY(LocalStores::chooseInboxAndTrash(mAccount));
    QCOMPARE(sync(), 0);
}

void tst_DaemonConvergence::cleanupTestCase()
{
    // Kept for every test function, whatever its end.
    const QString logFile = qEnvironmentVariable("EAS_CONVERGE_LOG");
    if (!logFile.isEmpty() && mDaemon.process()) {
        QFile file(logFile);
        if (file.open(QIODevice::WriteOnly))
            file.write((mLog + mDaemon.process()->errorOutput()).toUtf8());
    }
    mDaemon.stop();
    if (mToken.isEmpty() || mUser.isEmpty())
        return;
    // Every mail of this run's, at once.
    mServer.deleteMail({mUser}, {mToken + QStringLiteral(" mail")},
                       {QStringLiteral("INBOX"), QStringLiteral("Trash")});
    const auto uids = [](const QMap<QString, QByteArray> &items) {
        QStringList found;
        for (const QString &name : items.keys())
            found.append(name.section(QLatin1Char('.'), 0, -2));
        return found;
    };
    mServer.deleteEvents({mUser}, uids(serverItems(QStringLiteral("Calendar/personal"))));
    mServer.deleteContacts({mUser}, uids(serverItems(QStringLiteral("Contacts/personal"))));
}

int tst_DaemonConvergence::sync()
{
    // The app chooses the folders again when a hierarchy started again
    // brought them under new ids.
    QMailAccount account = QMailStore::instance()->account(QMailAccountId(mAccount));
    if (!account.foldersToSync().isEmpty() && !account.foldersToSync().contains(localFolder(EasFolderItem::DefaultInboxFolder)))
        LocalStores::chooseInboxAndTrash(mAccount);
    QElapsedTimer timer;
    timer.start();
    ServiceSignals &service = *mDaemon.service();
    const int status = service.finish(service.proxy()->sync(mAccount), kSyncTimeout);
    mLastSyncSecond = QDateTime::currentSecsSinceEpoch();
    if (status == 0)
        mLastSyncMs = timer.elapsed();
    return status;
}

void tst_DaemonConvergence::waitOutSyncSecond()
{
    const qint64 second = mLastSyncSecond;
    static_cast<void>(QTest::qWaitFor([second] { return QDateTime::currentSecsSinceEpoch() > second; }, 1100));
}

QMailFolderId tst_DaemonConvergence::localFolder(EasFolderItem::FolderType type) const
{
    return LocalStores::mailFolder(mAccount, type);
}

QList<QMailMessageMetaData> tst_DaemonConvergence::phoneMails(const QString &subject) const
{
    return LocalStores::mails(mAccount, subject, LocalStores::SubjectStart);
}

KCalendarCore::Event::Ptr tst_DaemonConvergence::phoneEvent(const LocalStores::CalendarApp &app, int number) const
{
    const QString prefix = QStringLiteral("%1 event %2 ").arg(mToken).arg(number, 3, 10, QLatin1Char('0'));
    for (const KCalendarCore::Event::Ptr &event : app.calendar->events()) {
        if (!event->hasRecurrenceId() && event->summary().startsWith(prefix))
            return event;
    }
    return {};
}

QList<QContact> tst_DaemonConvergence::phoneContacts() const
{
    QList<QContact> found;
    for (const QContact &contact : mAddressBook->contacts()) {
        if (contact.detail<QContactName>().firstName().startsWith(mToken))
            found.append(contact);
    }
    return found;
}

tst_DaemonConvergence::Item *tst_DaemonConvergence::pick(QList<Item> &items, Side side,
                                                           const std::function<bool(const Item &)> &also)
{
    QList<Item *> candidates;
    for (Item &item : items) {
        if (!item.gone && (item.lastSide == side || item.quiet >= 2) && (!also || also(item)))
            candidates.append(&item);
    }
    return candidates.isEmpty() ? nullptr : candidates.at(int(mRandom.bounded(quint32(candidates.size()))));
}

void tst_DaemonConvergence::operation(const QString &name, int number)
{
    mOperations[name]++;
    mRoundOperations.append(name + QLatin1Char(' ') + QString::number(number));
}

void tst_DaemonConvergence::touched(Item &item, Side side)
{
    item.lastSide = side;
    item.quiet = 0;
}

void tst_DaemonConvergence::phoneChange(Kind kind)
{
    const int choice = int(mRandom.bounded(4u));
    QMailStore *store = QMailStore::instance();
    switch (kind) {
    case Mail: {
        // Only a mail the phone holds once, in the folder it should.
        Item *mail = pick(mMails, Phone, [this](const Item &item) {
            if (item.place != Inbox && item.place != Trash)
                return false;
            const QList<QMailMessageMetaData> mails = phoneMails(mailSubject(item.number));
            return mails.size() == 1
                    && mails.first().parentFolderId()
                    == localFolder(item.place == Inbox ? EasFolderItem::DefaultInboxFolder
                                                       : EasFolderItem::DefaultDeletedItemsFolder);
        });
        if (!mail)
            return;
        QMailMessageMetaData stored = phoneMails(mailSubject(mail->number)).first();
        if (choice <= 1) {
            mail->read = !mail->read;
            stored.setStatus(QMailMessageMetaData::Read, mail->read);
            QVERIFY(store->updateMessage(&stored));
            operation(mail->read ? QStringLiteral("phone mail read") : QStringLiteral("phone mail unread"), mail->number);
        } else if (choice == 2) {
            const Place to = mail->place == Inbox ? Trash : Inbox;
            // As the mail app moves it.
            QMailDisconnected::moveToFolder({stored.id()},
                                            localFolder(to == Inbox ? EasFolderItem::DefaultInboxFolder
                                                                    : EasFolderItem::DefaultDeletedItemsFolder));
            mail->place = to;
            mail->moved = true;
            operation(QStringLiteral("phone mail moved"), mail->number);
        } else {
            QVERIFY(store->removeMessage(stored.id(), QMailStore::CreateRemovalRecord));
            // The server may keep a mail deleted from the Inbox in its
            // Trash, also one whose move to the Trash has not gone up.
            mail->place = mail->place == Inbox || mail->moved ? Binned : Gone;
            mail->gone = true;
            operation(QStringLiteral("phone mail deleted"), mail->number);
        }
        touched(*mail, Phone);
        return;
    }
    case Event: {
        LocalStores::CalendarApp app = LocalStores::openCalendar(mAccount);
        QVERIFY(app.calendar);
        Item *event = choice == 0 ? nullptr : pick(mEvents, Phone, [&](const Item &item) {
            return bool(phoneEvent(app, item.number)) && (choice != 3 || item.series);
        });
        if (!event) {
            Item item;
            item.number = mNextNumber++;
            item.lastSide = Phone;
            KCalendarCore::Event::Ptr added(new KCalendarCore::Event);
            const QDateTime start(mEventDay, QTime(8, 0), Qt::UTC);
            added->setDtStart(start);
            added->setDtEnd(start.addSecs(1800));
            added->setSummary(eventSummary(item));
            QVERIFY(app.calendar->addEvent(added, app.notebook));
            QVERIFY(app.storage->save());
            mEvents.append(item);
            operation(QStringLiteral("phone event added"), item.number);
            return;
        }
        const KCalendarCore::Event::Ptr stored = phoneEvent(app, event->number);
        if (choice == 1) {
            ++event->version;
            stored->startUpdates();
            stored->setSummary(eventSummary(*event));
            stored->endUpdates();
            operation(QStringLiteral("phone event edited"), event->number);
        } else if (choice == 2) {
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
            ++event->exception;
            KCalendarCore::Event::Ptr occurrence = app.calendar->event(stored->uid(), second);
            if (occurrence) {
                occurrence->startUpdates();
                occurrence->setSummary(exceptionSummary(*event));
                occurrence->endUpdates();
            } else {
                KCalendarCore::Incidence::Ptr made = app.calendar->dissociateSingleOccurrence(stored, second);
                QVERIFY(made);
                made->setSummary(exceptionSummary(*event));
                QVERIFY(app.calendar->addEvent(made.staticCast<KCalendarCore::Event>(), app.notebook));
            }
            operation(QStringLiteral("phone occurrence changed"), event->number);
        }
        QVERIFY(app.storage->save());
        touched(*event, Phone);
        return;
    }
    case Contact: {
        const QList<QContact> contacts = phoneContacts();
        const auto stored = [&](int number) {
            for (const QContact &contact : contacts) {
                if (contact.detail<QContactName>().firstName() == contactFirstName(number))
                    return contact;
            }
            return QContact();
        };
        Item *contact = choice == 0 ? nullptr : pick(mContacts, Phone, [&](const Item &item) {
            return !stored(item.number).isEmpty();
        });
        if (!contact) {
            Item item;
            item.number = mNextNumber++;
            item.lastSide = Phone;
            QContact added;
            added.setCollectionId(QContactCollectionId::fromString(
                    LocalStores::folderLocalId(mAccount, EasFolderItem::DefaultContactsFolder)));
            QContactName name;
            name.setFirstName(contactFirstName(item.number));
            name.setLastName(QStringLiteral("v1"));
            added.saveDetail(&name);
            QVERIFY(mAddressBook->saveContact(&added));
            mContacts.append(item);
            operation(QStringLiteral("phone contact added"), item.number);
            return;
        }
        QContact edited = stored(contact->number);
        if (choice <= 2) {
            ++contact->version;
            QContactName name = edited.detail<QContactName>();
            name.setLastName(QStringLiteral("v%1").arg(contact->version));
            edited.saveDetail(&name);
            QVERIFY(mAddressBook->saveContact(&edited));
            operation(QStringLiteral("phone contact edited"), contact->number);
        } else {
            QVERIFY(mAddressBook->removeContact(edited.id()));
            contact->gone = true;
            operation(QStringLiteral("phone contact deleted"), contact->number);
        }
        touched(*contact, Phone);
        return;
    }
    }
}

bool tst_DaemonConvergence::putServerEvent(const Item &item)
{
    const QString day = mEventDay.toString(QStringLiteral("yyyyMMdd"));
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddThhmmssZ"));
    QStringList lines{QStringLiteral("BEGIN:VCALENDAR"), QStringLiteral("VERSION:2.0"),
                      QStringLiteral("PRODID:-//tessaril-eas//convergence test//EN"), QStringLiteral("BEGIN:VEVENT"),
                      QStringLiteral("UID:") + item.uid, QStringLiteral("DTSTAMP:") + stamp,
                      QStringLiteral("DTSTART:") + day + QStringLiteral("T100000Z"),
                      QStringLiteral("DTEND:") + day + QStringLiteral("T110000Z"),
                      QStringLiteral("SUMMARY:") + eventSummary(item)};
    if (item.series)
        lines.append(QStringLiteral("RRULE:FREQ=DAILY;COUNT=5"));
    lines.append(QStringLiteral("END:VEVENT"));
    if (item.series && item.exception) {
        const QString second = mEventDay.addDays(1).toString(QStringLiteral("yyyyMMdd"));
        lines += QStringList{QStringLiteral("BEGIN:VEVENT"), QStringLiteral("UID:") + item.uid,
                             QStringLiteral("DTSTAMP:") + stamp,
                             QStringLiteral("RECURRENCE-ID:") + second + QStringLiteral("T100000Z"),
                             QStringLiteral("DTSTART:") + second + QStringLiteral("T100000Z"),
                             QStringLiteral("DTEND:") + second + QStringLiteral("T110000Z"),
                             QStringLiteral("SUMMARY:") + exceptionSummary(item), QStringLiteral("END:VEVENT")};
    }
    lines.append(QStringLiteral("END:VCALENDAR"));
    QString output;
    const bool put =
            mServer.putCalendar(mUser, item.uid, lines.join(QStringLiteral("\r\n")).toUtf8() + "\r\n", &output);
    if (!put)
        qWarning() << "event-put" << item.uid << output;
    return put;
}

void tst_DaemonConvergence::serverChange(Kind kind)
{
    const int choice = int(mRandom.bounded(4u));
    switch (kind) {
    case Mail: {
        Item *mail = choice == 0 ? nullptr
                                 : pick(mMails, Server, [](const Item &item) {
                                       return item.place == Inbox || item.place == Trash;
                                   });
        if (!mail) {
            Item item;
            item.number = mNextNumber++;
            item.lastSide = Server;
            QVERIFY(mServer.change({QStringLiteral("mail-send"), QStringLiteral("--from"), QStringLiteral("bob"),
                                    QStringLiteral("--to"), mUser, QStringLiteral("--subject"),
                                    mailSubject(item.number)}));
            mMails.append(item);
            operation(QStringLiteral("server mail sent in"), item.number);
            return;
        }
        const QString folder = mail->place == Inbox ? QStringLiteral("INBOX") : QStringLiteral("Trash");
        const QStringList which{QStringLiteral("--user"), mUser, QStringLiteral("--subject"), mailSubject(mail->number),
                                QStringLiteral("--folder"), folder};
        if (choice == 1) {
            mail->read = !mail->read;
            QVERIFY(mServer.change(QStringList{QStringLiteral("mail-flag")} + which
                                   + QStringList{mail->read ? QStringLiteral("--seen") : QStringLiteral("--unseen")}));
            operation(mail->read ? QStringLiteral("server mail read") : QStringLiteral("server mail unread"), mail->number);
        } else if (choice == 2) {
            const Place to = mail->place == Inbox ? Trash : Inbox;
            QVERIFY(mServer.change(QStringList{QStringLiteral("mail-move")} + which
                                   + QStringList{QStringLiteral("--to"), to == Inbox ? QStringLiteral("INBOX")
                                                                                     : QStringLiteral("Trash")}));
            mail->place = to;
            operation(QStringLiteral("server mail moved"), mail->number);
        } else {
            QVERIFY(mServer.change(QStringList{QStringLiteral("mail-delete")} + which));
            mail->place = Gone;
            mail->gone = true;
            operation(QStringLiteral("server mail deleted"), mail->number);
        }
        touched(*mail, Server);
        return;
    }
    case Event: {
        // The server changes the events another client of it wrote.
        Item *event = choice == 0 ? nullptr : pick(mEvents, Server, [choice](const Item &item) {
            return !item.uid.isEmpty() && (choice != 3 || item.series);
        });
        if (!event) {
            Item item;
            item.number = mNextNumber++;
            item.lastSide = Server;
            item.series = mRandom.bounded(2u) == 0;
            item.uid = QStringLiteral("%1-event-%2").arg(mToken.toLower()).arg(item.number);
            QVERIFY(putServerEvent(item));
            mEvents.append(item);
            operation(QStringLiteral("server event added"), item.number);
            return;
        }
        if (choice == 2) {
            QVERIFY(mServer.change({QStringLiteral("event-delete"), QStringLiteral("--user"), mUser,
                                    QStringLiteral("--uid"), event->uid}));
            event->gone = true;
            operation(QStringLiteral("server event deleted"), event->number);
        } else {
            if (choice == 1)
                ++event->version;
            else
                ++event->exception;
            QVERIFY(putServerEvent(*event));
            operation(choice == 1 ? QStringLiteral("server event edited")
                                    : QStringLiteral("server occurrence changed"), event->number);
        }
        touched(*event, Server);
        return;
    }
    case Contact: {
        Item *contact = choice == 0 ? nullptr : pick(mContacts, Server, [](const Item &item) {
            return !item.uid.isEmpty();
        });
        if (!contact) {
            Item item;
            item.number = mNextNumber++;
            item.lastSide = Server;
            item.uid = QStringLiteral("%1-contact-%2").arg(mToken.toLower()).arg(item.number);
            mContacts.append(item);
            contact = &mContacts.last();
            operation(QStringLiteral("server contact added"), contact->number);
        } else if (choice == 3) {
            QVERIFY(mServer.change({QStringLiteral("contact-delete"), QStringLiteral("--user"), mUser,
                                    QStringLiteral("--uid"), contact->uid}));
            contact->gone = true;
            touched(*contact, Server);
            operation(QStringLiteral("server contact deleted"), contact->number);
            return;
        } else {
            ++contact->version;
            operation(QStringLiteral("server contact edited"), contact->number);
        }
        const QString name = QStringLiteral("%1 v%2").arg(contactFirstName(contact->number)).arg(contact->version);
        QVERIFY(mServer.change({QStringLiteral("contact-put"), QStringLiteral("--user"), mUser, QStringLiteral("--uid"),
                                contact->uid, QStringLiteral("--name"), name}));
        touched(*contact, Server);
        return;
    }
    }
}

void tst_DaemonConvergence::round(int number)
{
    // Changes of the synchronisation's second on either side would wait
    // for the next one.
    waitOutSyncSecond();
    const Kind kinds[] = {Mail, Event, Contact};
    mRoundOperations.clear();
    const int phoneChanges = 1 + int(mRandom.bounded(4u));
    for (int i = 0; i < phoneChanges; ++i) {
        phoneChange(kinds[mRandom.bounded(3u)]);
        if (QTest::currentTestFailed())
            return;
    }
    const int serverChanges = 1 + int(mRandom.bounded(3u));
    for (int i = 0; i < serverChanges; ++i) {
        serverChange(kinds[mRandom.bounded(3u)]);
        if (QTest::currentTestFailed())
            return;
    }

    // A fault in about a third of the rounds.
    const int fault = mRandom.bounded(3u) == 0 ? 1 + int(mRandom.bounded(4u)) : 0;
    // Drawn whether used or not, so that a seed's draws do not hang on the
    // timings.
    const qint64 cutBytes = qint64(mRandom.bounded(1500u));
    const double killShare = mRandom.generateDouble() * 1.2;
    QString faultName;
    int status = 0;
    switch (fault) {
    case 1:
        mProxy->cutNextReply(QStringLiteral("Sync"), cutBytes);
        faultName = QStringLiteral("reply cut");
        break;
    case 2:
        mProxy->answerNext(QStringLiteral("Sync"), 503);
        faultName = QStringLiteral("503");
        break;
    case 3:
        mProxy->delayNext(QStringLiteral("Sync"), kHeldMs);
        faultName = QStringLiteral("reply held past the time-out");
        break;
    case 4:
        faultName = QStringLiteral("daemon killed");
        break;
    default:
        break;
    }
    if (fault == 4) {
        ServiceSignals &service = *mDaemon.service();
        const qint64 killAfter = qint64(killShare * mLastSyncMs);
        service.proxy()->sync(mAccount);
        QTest::qWait(int(killAfter));
        mDaemon.process()->kill();
        mLog += mDaemon.process()->errorOutput() + QStringLiteral("\n--- killed and started again\n");
        QString why;
        QVERIFY2(mDaemon.restart(&why, QStringLiteral("0.01")), qPrintable(why));
        mLastSyncSecond = QDateTime::currentSecsSinceEpoch();
        status = -1;
        faultName += QStringLiteral(" after %1 ms").arg(killAfter);
    } else {
        status = sync();
    }
    if (fault && fault != 4) {
        if (!mProxy->applied())
            faultName += QStringLiteral(" (no Sync met it)");
        mProxy->disarm();
    }
    if (fault)
        mFaults[faultName.section(QLatin1String(" after"), 0, 0).section(QLatin1String(" ("), 0, 0)]++;
    qInfo().noquote() << QStringLiteral("round %1: %2; %3, synchronisation %4")
                                 .arg(number)
                                 .arg(mRoundOperations.isEmpty() ? QStringLiteral("no change")
                                                                 : mRoundOperations.join(QStringLiteral(", ")))
                                 .arg(faultName.isEmpty() ? QStringLiteral("no fault") : faultName)
                                 .arg(status);
    const bool clean = !fault && status == 0;
    for (QList<Item> *items : {&mMails, &mEvents, &mContacts}) {
        for (Item &item : *items) {
            if (clean) {
                ++item.quiet;
                item.moved = false;
            }
        }
    }
}

int tst_DaemonConvergence::liveOnServer(const QString &mailbox, const QString &subject) const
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

// The phone moves a mail to the Trash; the server moves it and the daemon is
// killed before the answer comes. Then the phone deletes the mail, whose
// deletion goes up under the id before the move (Horde answers "not found",
// SOGo "done"): it follows the mail to the Trash, and the mail is gone on
// both sides.
void tst_DaemonConvergence::deletionAfterLostMoveAnswer()
{
    Item item;
    item.number = mNextNumber++;
    mMails.append(item);
    const QString subject = mailSubject(item.number);
    QVERIFY(mServer.change({QStringLiteral("mail-send"), QStringLiteral("--from"), QStringLiteral("bob"),
                            QStringLiteral("--to"), mUser, QStringLiteral("--subject"), subject}));
    QTRY_VERIFY_WITH_TIMEOUT(sync() == 0 && phoneMails(subject).size() == 1, kSyncTimeout);

    // Armed first: the daemon may go on its own once the mail moves. The
    // proxy counts the rounds' faults too.
    const int applied = mProxy->applied();
    mProxy->delayNext(QStringLiteral("MoveItems"), kSyncTimeout);
    QMailDisconnected::moveToFolder({phoneMails(subject).first().id()},
                                    localFolder(EasFolderItem::DefaultDeletedItemsFolder));
    mDaemon.service()->proxy()->sync(mAccount);
    QTRY_VERIFY_WITH_TIMEOUT(mProxy->applied() > applied && liveOnServer(QStringLiteral("Trash"), subject) == 1,
                             kSyncTimeout);
    mDaemon.process()->kill();
    mLog += mDaemon.process()->errorOutput() + QStringLiteral("\n--- killed and started again\n");
    mProxy->disarm();
    QString why;
    QVERIFY2(mDaemon.restart(&why, QStringLiteral("0.01")), qPrintable(why));

    const QList<QMailMessageMetaData> moved = phoneMails(subject);
    QCOMPARE(moved.size(), 1);
    QVERIFY(QMailStore::instance()->removeMessage(moved.first().id(), QMailStore::CreateRemovalRecord));
    QCOMPARE(sync(), 0);
    QCOMPARE(sync(), 0);
    const int inbox = liveOnServer(QStringLiteral("INBOX"), subject);
    const int trash = liveOnServer(QStringLiteral("Trash"), subject);
    qInfo() << "the mail on the server: Inbox" << inbox << "Trash" << trash << "- on the phone"
            << phoneMails(subject).size();
    QCOMPARE(inbox, 0);
    QCOMPARE(trash, 0);
    QVERIFY(phoneMails(subject).isEmpty());
}

QMap<QString, QByteArray> tst_DaemonConvergence::serverItems(const QString &collection)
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
        if (mForeignItems.contains(collection + name))
            continue;
        const QByteArray text = mServer.davItem(mUser, mPassword, collection, name);
        if (text.contains(mToken.toUtf8()))
            items.insert(name, text);
        else
            mForeignItems.insert(collection + name);
    }
    return items;
}

QMap<int, QList<tst_DaemonConvergence::Seen>> tst_DaemonConvergence::seenMails()
{
    QMap<int, QList<Seen>> seen;
    const QRegularExpression number(QRegularExpression::escape(mToken) + QStringLiteral(" mail (\\d+)"));
    const QMailFolderId inbox = localFolder(EasFolderItem::DefaultInboxFolder);
    for (const QMailMessageMetaData &mail : phoneMails(mToken)) {
        const QRegularExpressionMatch match = number.match(mail.subject());
        if (!match.hasMatch())
            continue;
        Seen phone{QStringLiteral("phone"),
                   mailContent(mail.parentFolderId() == inbox ? Inbox : Trash,
                               mail.status() & QMailMessageMetaData::Read)};
        seen[match.captured(1).toInt()].append(phone);
    }
    for (const Place place : {Inbox, Trash}) {
        QList<RealServer::ImapMessage> messages;
        QString why;
        if (!mServer.imapSubjects(mUser, mPassword, place == Inbox ? QStringLiteral("INBOX") : QStringLiteral("Trash"),
                                  mToken, &messages, &why))
            qWarning() << why;
        for (const RealServer::ImapMessage &message : qAsConst(messages)) {
            const QRegularExpressionMatch match = number.match(message.subject);
            // A removed message stays, so marked, until its folder is
            // expunged.
            if (!match.hasMatch() || message.flags.contains(QStringLiteral("\\Deleted")))
                continue;
            seen[match.captured(1).toInt()].append(
                    Seen{QStringLiteral("server"), mailContent(place, message.flags.contains(QStringLiteral("\\Seen")))});
        }
    }
    return seen;
}

QMap<int, QList<tst_DaemonConvergence::Seen>> tst_DaemonConvergence::seenEvents()
{
    QMap<int, QList<Seen>> seen;
    const QRegularExpression summary(QRegularExpression::escape(mToken) + QStringLiteral(" event (\\d+) [vx]\\d+"));
    // Each series with its exceptions: "v3" or "v3 x2".
    const auto content = [&](const KCalendarCore::Event::List &events, const QString &where) {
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
            parts.sort();
            parts.prepend(event->summary().section(QLatin1Char(' '), -1));
            seen[match.captured(1).toInt()].append(Seen{where, parts.join(QLatin1Char(' '))});
        }
    };
    const LocalStores::CalendarApp app = LocalStores::openCalendar(mAccount);
    if (app.calendar)
        content(app.calendar->events(), QStringLiteral("phone"));
    KCalendarCore::Event::List server;
    const QMap<QString, QByteArray> items = serverItems(QStringLiteral("Calendar/personal"));
    for (const QByteArray &text : items) {
        KCalendarCore::MemoryCalendar::Ptr calendar(new KCalendarCore::MemoryCalendar(QTimeZone::utc()));
        if (KCalendarCore::ICalFormat().fromRawString(calendar, text))
            server += calendar->events();
    }
    content(server, QStringLiteral("server"));
    return seen;
}

QMap<int, QList<tst_DaemonConvergence::Seen>> tst_DaemonConvergence::seenContacts()
{
    QMap<int, QList<Seen>> seen;
    const QRegularExpression first(QRegularExpression::escape(mToken) + QStringLiteral("c(\\d+)"));
    for (const QContact &contact : phoneContacts()) {
        const QContactName name = contact.detail<QContactName>();
        const QRegularExpressionMatch match = first.match(name.firstName());
        if (match.hasMatch())
            seen[match.captured(1).toInt()].append(Seen{QStringLiteral("phone"), name.lastName()});
    }
    const QRegularExpression line(QStringLiteral("(?:^|\\n)N:([^;\\r\\n]*);([^;\\r\\n]*)"));
    for (const QByteArray &text : serverItems(QStringLiteral("Contacts/personal"))) {
        const QRegularExpressionMatch name = line.match(QString::fromUtf8(text));
        const QRegularExpressionMatch match = first.match(name.captured(2));
        if (name.hasMatch() && match.hasMatch())
            seen[match.captured(1).toInt()].append(Seen{QStringLiteral("server"), name.captured(1)});
    }
    return seen;
}

void tst_DaemonConvergence::compare(const QString &kind, const QList<Item> &items,
                                    const QMap<int, QList<Seen>> &seen,
                                    const std::function<QString(const Item &)> &expected)
{
    const auto found = [&](const QString &what, const Item &item, const QString &detail) {
        mDivergences[what]++;
        mFound.append(QStringLiteral("%1: %2 %3: %4").arg(what, kind).arg(item.number).arg(detail));
    };
    for (const Item &item : items) {
        const QList<Seen> sides = seen.value(item.number);
        QMap<QString, QStringList> contents;
        for (const Seen &side : sides)
            contents[side.where].append(side.content);
        const QStringList phone = contents.value(QStringLiteral("phone"));
        const QStringList server = contents.value(QStringLiteral("server"));
        const QString detail = QStringLiteral("phone [%1], server [%2], should be %3")
                                       .arg(phone.join(QStringLiteral(", ")), server.join(QStringLiteral(", ")),
                                            item.gone ? QStringLiteral("gone") : expected(item));
        if (item.place == Binned) {
            // Gone, or in the Trash on both sides, as the server chose.
            const bool agree = phone.size() == server.size() && phone.size() <= 1
                    && (phone.isEmpty() || (phone.first().startsWith(QLatin1String("Trash")) && phone == server));
            if (!agree)
                found(phone.size() > 1 || server.size() > 1 ? QStringLiteral("doubled")
                                                            : QStringLiteral("sides differ"),
                      item, detail);
            continue;
        }
        if (item.gone) {
            if (!phone.isEmpty() || !server.isEmpty())
                found(QStringLiteral("come back after deletion"), item, detail);
            continue;
        }
        if (phone.isEmpty())
            found(QStringLiteral("lost on the phone"), item, detail);
        if (server.isEmpty())
            found(QStringLiteral("lost on the server"), item, detail);
        if (phone.size() > 1 || server.size() > 1)
            found(QStringLiteral("doubled"), item, detail);
        for (const QStringList &side : {phone, server}) {
            if (!side.isEmpty() && side.first() != expected(item)) {
                found(QStringLiteral("content differs"), item, detail);
                break;
            }
        }
    }
}

// Rounds of changes on both sides with faults between, then clean
// synchronisations: both sides hold what the model holds.
void tst_DaemonConvergence::bothSidesConverge()
{
    for (int number = 1; number <= mRounds; ++number) {
        round(number);
        if (QTest::currentTestFailed())
            return;
    }
    // Clean synchronisations: the first may take folders again from the
    // start, the next bring what that held back.
    for (int clean = 0; clean < 3; ++clean) {
        waitOutSyncSecond();
        const int status = sync();
        qInfo() << "clean synchronisation" << clean + 1 << "ended with" << status;
    }

    compare(QStringLiteral("mail"), mMails, seenMails(),
            [this](const Item &item) { return mailContent(item.place, item.read); });
    compare(QStringLiteral("event"), mEvents, seenEvents(), [](const Item &item) {
        QString content = QStringLiteral("v%1").arg(item.version);
        if (item.exception)
            content += QStringLiteral(" x%1").arg(item.exception);
        return content;
    });
    compare(QStringLiteral("contact"), mContacts, seenContacts(),
            [](const Item &item) { return QStringLiteral("v%1").arg(item.version); });

    int operations = 0;
    for (int count : qAsConst(mOperations))
        operations += count;
    int faults = 0;
    for (int count : qAsConst(mFaults))
        faults += count;
    qInfo().noquote() << QStringLiteral("seed %1 on %2: %3 rounds, %4 operations, %5 faults, %6 divergences")
                                 .arg(mSeed)
                                 .arg(mServer.name())
                                 .arg(mRounds)
                                 .arg(operations)
                                 .arg(faults)
                                 .arg(mFound.size());
    for (auto it = mOperations.cbegin(); it != mOperations.cend(); ++it)
        qInfo().noquote() << "  operation" << it.key() << it.value();
    for (auto it = mFaults.cbegin(); it != mFaults.cend(); ++it)
        qInfo().noquote() << "  fault" << it.key() << it.value();
    for (auto it = mDivergences.cbegin(); it != mDivergences.cend(); ++it)
        qInfo().noquote() << "  divergence" << it.key() << it.value();
    QVERIFY2(mFound.isEmpty(), qPrintable(QStringLiteral("seed %1: ").arg(mSeed) + mFound.join(QLatin1Char('\n'))));
}

QTEST_GUILESS_MAIN(tst_DaemonConvergence)
#include "tst_daemonconvergence.moc"
