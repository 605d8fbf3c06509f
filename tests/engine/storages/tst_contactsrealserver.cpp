#include "commandfixture.h"
#include "contactsfixture.h"
#include "contactstorageimpl.h"
#include "easaccount.h"
#include "foldersynccommand.h"
#include "realserver.h"
#include "realserverengine.h"
#include "synccollection.h"
#include "synccommand.h"
#include "wbxmlfixtures.h"

#include <QContactAnniversary>
#include <QContactBirthday>
#include <QContactEmailAddress>
#include <QContactManager>
#include <QContactName>
#include <QContactPhoneNumber>
#include <QContactTag>
#include <QContactUrl>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

QTCONTACTS_USE_NAMESPACE

// A phone whose address book holds one contact of a name made for the test,
// and that name's cards on the server. SOGo's keys of address books are the
// second of their reply, and it sends only changes of later seconds: a change
// on the web waits out the second of the last sync.
class ContactOfOneName
{
public:
    ContactOfOneName(RealServer &server, const QString &user, const QString &password, const QString &name)
        : mServer(server), mUser(user), mPassword(password), mName(name)
    {
    }

    static QString collection() { return QStringLiteral("Contacts/personal"); }

    QStringList cards() const
    {
        const QString collection = ContactOfOneName::collection();
        QStringList items;
        QString why;
        if (!mServer.davItems(mUser, mPassword, collection, &items, &why))
            qWarning() << why;
        QStringList uids;
        for (const QString &item : qAsConst(items)) {
            if (item.endsWith(QLatin1String(".vcf"))
                && mServer.davItem(mUser, mPassword, collection, item).contains(mName.toUtf8()))
                uids.append(item.chopped(4));
        }
        return uids;
    }

    QContact held()
    {
        for (const QContact &contact : addressBook.contacts()) {
            if (contact.detail<QContactName>().firstName() == mName)
                return contact;
        }
        return QContact();
    }

    int sync()
    {
        const int status = mEngine.sync();
        mSynced = QDateTime::currentSecsSinceEpoch();
        return status;
    }

    void waitOutSync()
    {
        static_cast<void>(QTest::qWaitFor([&] { return QDateTime::currentSecsSinceEpoch() > mSynced; }, 1100));
    }

    // Starts the phone and has the contact, with one e-mail, go up.
    bool startWithContact(QString *why)
    {
        if (!mEngine.start(mServer, quint16(mServer.url().port(80)), why, QStringLiteral("4"),
                           RealServerEngine::WithoutMail))
            return false;
        if (sync() != 0) {
            *why = QStringLiteral("the first sync failed");
            return false;
        }
        QContact contact;
        contact.setCollectionId(QContactCollectionId::fromString(
                mEngine.defaultFolderLocalId(EasFolderItem::DefaultContactsFolder)));
        QContactName names;
        names.setFirstName(mName);
        names.setLastName(QStringLiteral("Lee"));
        contact.saveDetail(&names);
        QContactEmailAddress first;
        first.setEmailAddress(QStringLiteral("first@example.test"));
        contact.saveDetail(&first);
        if (!addressBook.saveContact(&contact) || sync() != 0) {
            *why = QStringLiteral("the contact did not go up");
            return false;
        }
        return true;
    }

private:
    RealServer &mServer;
    const QString mUser;
    const QString mPassword;
    const QString mName;
    RealServerEngine mEngine;
    qint64 mSynced = 0;

public:
    QContactManager addressBook{ContactStorageImpl::EngineName};
};

// A contact written over CardDAV by another client of the loopback server
// comes through FolderSync and Sync into the contacts engine and converts
// back to what the server sent.
class tst_ContactsRealServer : public QObject
{
    Q_OBJECT

private:
    RealServer mServer;
    QString mUser;
    QString mPassword;
    QString mUid;

private Q_SLOTS:
    void initTestCase()
    {
        EAS_REQUIRE_REAL_SERVER(mServer);
        mUser = mServer.value(QStringLiteral("EAS_USER4"));
        mPassword = mServer.value(QStringLiteral("EAS_PASSWORD4"));
        QVERIFY(!mUser.isEmpty());
        mUid = QStringLiteral("tessaril-store-%1").arg(QRandomGenerator::global()->generate64(), 0, 16);
        QFile vcard(EasTest::fixturePath(QStringLiteral("contacts/ann-smith.vcf")));
        QVERIFY(vcard.open(QIODevice::ReadOnly));
        QString why;
        QVERIFY2(mServer.putContact(mUser, mPassword, mUid, vcard.readAll().replace("@UID@", mUid.toUtf8()), &why),
                 qPrintable(why));
        // A device the server has never seen: it sends every contact.
        EasTest::becomeNewDevice();
    }

    void cleanupTestCase()
    {
        QString why;
        if (!mUid.isEmpty() && !mServer.deleteContact(mUser, mPassword, mUid, &why))
            qWarning() << why;
    }

    void seededContactSurvivesTheRoundTrip()
    {
        ContactsFixture fixture;
        QVERIFY(fixture.startWithServer(mServer.url().host(), mServer.url().port(80), mUser, mPassword));
        EasAccount *account = fixture.account();
        account->setProtocolVersion(EasAccount::ProtocolVersion14_1);

        FolderSyncCommand folderSync(account->id(), nullptr);
        folderSync.setSyncKey(QStringLiteral("0"));
        FinishedSpy folders(&folderSync);
        folderSync.start();
        QVERIFY(folders.waitForEnd() && folders.success());
        QString contactsId;
        for (const EasFolderItem &folder : folderSync.addedItems()) {
            if (folder.type() == EasFolderItem::DefaultContactsFolder)
                contactsId = folder.serverId();
        }
        QVERIFY(!contactsId.isEmpty());
        const EasFolderItem folder = fixture.addFolder(contactsId);

        QList<EasContactsItem> added;
        QString syncKey = QStringLiteral("0");
        for (int round = 0; round < 10; ++round) {
            SyncCollection collection;
            collection.setId(contactsId);
            collection.setSyncKey(syncKey);
            collection.setGetChanges(syncKey != QLatin1String("0"));
            SyncCommand sync(account->id(), nullptr);
            sync.addCollection(collection);
            FinishedSpy finished(&sync);
            sync.start();
            QVERIFY(finished.waitForEnd() && finished.success());
            if (sync.responseCollections().isEmpty())
                break;
            const SyncCollection reply = sync.responseCollections().first();
            for (const EasContactsItem &item : reply.addedContacts()) {
                if (item.serverId().startsWith(mUid))
                    added.append(item);
            }
            syncKey = reply.syncKey();
            if (!added.isEmpty() && !reply.moreAvailable())
                break;
        }
        QCOMPARE(added.size(), 1);
        const EasContactsItem fromServer = added.first();
        QCOMPARE(fromServer.lastName(), QStringLiteral("Smith"));
        QVERIFY(!fromServer.picture().isEmpty());

        QList<EasContactsItem> changed;
        QVERIFY(fixture.applyServerChanges(folder.serverId(), added, changed));
        QContactManager addressBook(ContactStorageImpl::EngineName);
        const QContact stored = addressBook.contact(QContactId::fromString(added.first().localId()));
        QVERIFY(!stored.isEmpty());
        QVERIFY(stored.details<QContactPhoneNumber>().size() >= 3);

        const EasContactsItem back = fixture.store()->convertContact(stored);
        QCOMPARE(back.firstName(), fromServer.firstName());
        QCOMPARE(back.companyName(), fromServer.companyName());
        QCOMPARE(back.mobilePhoneNumber(), fromServer.mobilePhoneNumber());
        QCOMPARE(back.businessPhoneNumber(), fromServer.businessPhoneNumber());
        QCOMPARE(back.homePhoneNumber(), fromServer.homePhoneNumber());
        QCOMPARE(back.homeAddressCity(), fromServer.homeAddressCity());
        QCOMPARE(back.businessAddressStreet(), fromServer.businessAddressStreet());
        QCOMPARE(back.birthday(), fromServer.birthday());
        QCOMPARE(back.picture(), fromServer.picture());
    }

    // The dates of a contact made on the device reach the server as the
    // days they are: another device that takes the contact from the server
    // shows the same birthday and anniversary.
    void deviceDatesLandOnTheirDay()
    {
        const QString name = RealServer::newToken("Dates");
        const auto removeFromServer = qScopeGuard([this, &name] {
            QStringList items;
            QString why;
            if (!mServer.davItems(mUser, mPassword, QStringLiteral("Contacts/personal"), &items, &why))
                qWarning() << why;
            QStringList uids;
            for (const QString &item : qAsConst(items)) {
                if (item.endsWith(QLatin1String(".vcf"))
                    && mServer.davItem(mUser, mPassword, QStringLiteral("Contacts/personal"), item)
                               .contains(name.toUtf8()))
                    uids.append(item.chopped(4));
            }
            mServer.deleteContacts({mUser}, uids);
        });
        const QDate birthday(1990, 5, 17);
        const QDate anniversary(2015, 8, 1);
        const quint16 port = quint16(mServer.url().port(80));
        QString why;
        {
            RealServerEngine phone;
            QVERIFY2(phone.start(mServer, port, &why, QStringLiteral("4"), RealServerEngine::WithoutMail),
                     qPrintable(why));
            QCOMPARE(phone.sync(), 0);
            QContactManager addressBook(ContactStorageImpl::EngineName);
            QContact contact;
            contact.setCollectionId(QContactCollectionId::fromString(
                    phone.defaultFolderLocalId(EasFolderItem::DefaultContactsFolder)));
            QContactName detail;
            detail.setFirstName(name);
            contact.saveDetail(&detail);
            QContactBirthday born;
            born.setDate(birthday);
            contact.saveDetail(&born);
            QContactAnniversary wedding;
            wedding.setSubType(QContactAnniversary::SubTypeWedding);
            wedding.setOriginalDate(anniversary);
            contact.saveDetail(&wedding);
            QVERIFY(addressBook.saveContact(&contact));
            QCOMPARE(phone.sync(), 0);
        }

        RealServerEngine other;
        QVERIFY2(other.start(mServer, port, &why, QStringLiteral("4"), RealServerEngine::WithoutMail),
                 qPrintable(why));
        QCOMPARE(other.sync(), 0);
        QContactManager addressBook(ContactStorageImpl::EngineName);
        const QContactCollectionId collection = QContactCollectionId::fromString(
                other.defaultFolderLocalId(EasFolderItem::DefaultContactsFolder));
        QList<QContact> taken;
        for (const QContact &contact : addressBook.contacts()) {
            if (contact.collectionId() == collection && contact.detail<QContactName>().firstName() == name)
                taken.append(contact);
        }
        QCOMPARE(taken.size(), 1);
        QCOMPARE(taken.first().detail<QContactBirthday>().date(), birthday);
        EAS_SKIP_ON_SERVER(mServer, RealServer::Sogo, "keeps no anniversary of a contact over ActiveSync");
        QCOMPARE(taken.first().detail<QContactAnniversary>().originalDate(), anniversary);
    }

    void webDeleteAfterAnUploadTheServerTook_data()
    {
        QTest::addColumn<QString>("value"); // given on the phone to a contact that went up before
        QTest::addColumn<bool>("webEdit");  // the web renames the contact before deleting it
        QTest::addColumn<bool>("stays");    // on the phone through the web's delete, to go up as new

        // Both servers keep a pager number, which no contact of the user's
        // fills before. Horde keeps one e-mail address of a contact and drops
        // a second without a word (the phone keeps it through the web's
        // rename, as its own); SOGo keeps it.
        QTest::newRow("pager") << "pager" << false << false;
        QTest::newRow("pager-web-edit") << "pager" << true << false;
        QTest::newRow("second-e-mail-web-edit") << "second-e-mail" << true << false;
    }

    // The user gives a contact on the phone a value that goes up, and the
    // server takes the change: nothing is left to go up. The contact deleted
    // on the web goes from the phone, with whatever only the phone held of
    // it (a value the server dropped), and does not come back.
    void webDeleteAfterAnUploadTheServerTook()
    {
        QFETCH(QString, value);
        QFETCH(bool, webEdit);
        QFETCH(bool, stays);
        const QString name = RealServer::newToken("Took");
        ContactOfOneName phone(mServer, mUser, mPassword, name);
        const auto removeFromServer = qScopeGuard([&] { mServer.deleteContacts({mUser}, phone.cards()); });
        const auto holdsValue = [&](const QContact &contact) {
            if (value == QLatin1String("pager")) {
                for (const QContactPhoneNumber &number : contact.details<QContactPhoneNumber>()) {
                    if (number.number() == QLatin1String("+44 7700 900777"))
                        return true;
                }
                return false;
            }
            for (const QContactEmailAddress &email : contact.details<QContactEmailAddress>()) {
                if (email.emailAddress() == QLatin1String("second@example.test"))
                    return true;
            }
            return false;
        };

        QString why;
        QVERIFY2(phone.startWithContact(&why), qPrintable(why));
        QContact contact;
        QCOMPARE(phone.cards().size(), 1);

        contact = phone.held();
        if (value == QLatin1String("pager")) {
            QContactPhoneNumber pager;
            pager.setNumber(QStringLiteral("+44 7700 900777"));
            pager.setSubTypes({QContactPhoneNumber::SubTypePager});
            contact.saveDetail(&pager);
        } else {
            QContactEmailAddress second;
            second.setEmailAddress(QStringLiteral("second@example.test"));
            contact.saveDetail(&second);
        }
        QVERIFY(phone.addressBook.saveContact(&contact));
        QCOMPARE(phone.sync(), 0);
        const QString uid = phone.cards().value(0);
        QVERIFY(!uid.isEmpty());

        if (webEdit) {
            phone.waitOutSync();
            QString card = QString::fromUtf8(mServer.davItem(mUser, mPassword, ContactOfOneName::collection(), uid + QStringLiteral(".vcf")));
            card.replace(QRegularExpression(QStringLiteral("(^|\\n)N:[^;\\r\\n]*;")), QStringLiteral("\\1N:Leigh;"));
            card.replace(QRegularExpression(QStringLiteral("(^|\\n)FN:[^\\r\\n]*")),
                         QStringLiteral("\\1FN:%1 Leigh").arg(name));
            QVERIFY2(mServer.putContact(mUser, mPassword, uid, card.toUtf8(), &why), qPrintable(why));
            QCOMPARE(phone.sync(), 0);
            QCOMPARE(phone.held().detail<QContactName>().lastName(), QStringLiteral("Leigh"));
            QCOMPARE(holdsValue(phone.held()), true);
        }

        phone.waitOutSync();
        QVERIFY2(mServer.deleteContact(mUser, mPassword, uid, &why), qPrintable(why));
        QCOMPARE(phone.sync(), 0);
        QCOMPARE(phone.sync(), 0);
        const QContact after = phone.held();
        QCOMPARE(!after.isEmpty(), stays);
        if (stays)
            QVERIFY(holdsValue(after));
        // Only the contact the phone kept goes up again, as a new one.
        const QStringList left = phone.cards();
        QCOMPARE(left.size(), stays ? 1 : 0);
        if (stays)
            QVERIFY(left.first() != uid);
    }

    void whatTheServerKeepsOfAnUpload_data()
    {
        QTest::addColumn<QString>("value");     // given on the phone to a contact that went up before
        QTest::addColumn<QString>("droppedBy"); // the server that drops it without a word, if any

        // Measured: SOGo keeps each. Horde keeps one e-mail address of a
        // contact and drops the second and third; a web page and a category
        // it writes into its address book, but leaves out of every version
        // of the contact it sends.
        QTest::newRow("web-page") << "web-page" << "horde";
        QTest::newRow("category") << "category" << "horde";
        QTest::newRow("second-e-mail") << "second-e-mail" << "horde";
        QTest::newRow("third-e-mail") << "third-e-mail" << "horde";
    }

    // What went up into a slot this contact's server versions never filled,
    // the server keeps or drops, as its next version of the contact tells:
    // kept, its removal on the web applies on the phone; dropped, the phone
    // keeps it as its own through the web's edits. The web's Delete then
    // takes the contact from the phone, and nothing comes back.
    void whatTheServerKeepsOfAnUpload()
    {
        QFETCH(QString, value);
        QFETCH(QString, droppedBy);
        const bool kept = droppedBy != mServer.name();
        const QString name = RealServer::newToken("Kept");
        ContactOfOneName phone(mServer, mUser, mPassword, name);
        const auto removeFromServer = qScopeGuard([&] { mServer.deleteContacts({mUser}, phone.cards()); });
        const QString given = value == QLatin1String("web-page") ? QStringLiteral("https://kept.example.test/ann")
                : value == QLatin1String("category")              ? QStringLiteral("Climbing")
                : value == QLatin1String("second-e-mail")         ? QStringLiteral("second@example.test")
                                                                   : QStringLiteral("third@example.test");
        const auto holds = [&](const QContact &contact) {
            for (const QContactUrl &url : contact.details<QContactUrl>())
                if (url.url() == given)
                    return true;
            for (const QContactTag &tag : contact.details<QContactTag>())
                if (tag.tag() == given)
                    return true;
            for (const QContactEmailAddress &email : contact.details<QContactEmailAddress>())
                if (email.emailAddress() == given)
                    return true;
            return false;
        };
        QString why;
        QVERIFY2(phone.startWithContact(&why), qPrintable(why));
        QContact contact;
        const QString uid = phone.cards().value(0);
        QVERIFY(!uid.isEmpty());

        contact = phone.held();
        if (value == QLatin1String("web-page")) {
            QContactUrl url;
            url.setUrl(given);
            contact.saveDetail(&url);
        } else if (value == QLatin1String("category")) {
            QContactTag tag;
            tag.setTag(given);
            contact.saveDetail(&tag);
        } else {
            for (const QString &address : {QStringLiteral("second@example.test"), QStringLiteral("third@example.test")}) {
                QContactEmailAddress email;
                email.setEmailAddress(address);
                contact.saveDetail(&email);
                if (address == given)
                    break;
            }
        }
        QVERIFY(phone.addressBook.saveContact(&contact));
        QCOMPARE(phone.sync(), 0);
        const auto card = [&] {
            return QString::fromUtf8(mServer.davItem(mUser, mPassword, ContactOfOneName::collection(), uid + QStringLiteral(".vcf")));
        };
        if (kept || value.endsWith(QLatin1String("e-mail")))
            QCOMPARE(card().contains(given), kept);
        QVERIFY(holds(phone.held()));

        // Renamed on the web: the server's next version of the contact.
        phone.waitOutSync();
        QString edited = card();
        edited.replace(QRegularExpression(QStringLiteral("(^|\\n)N:[^;\\r\\n]*;")), QStringLiteral("\\1N:Leigh;"));
        edited.replace(QRegularExpression(QStringLiteral("(^|\\n)FN:[^\\r\\n]*")),
                       QStringLiteral("\\1FN:%1 Leigh").arg(name));
        QVERIFY2(mServer.putContact(mUser, mPassword, uid, edited.toUtf8(), &why), qPrintable(why));
        QCOMPARE(phone.sync(), 0);
        QCOMPARE(phone.held().detail<QContactName>().lastName(), QStringLiteral("Leigh"));
        QVERIFY(holds(phone.held()));

        // What the server kept removed on the web.
        phone.waitOutSync();
        edited = card();
        edited.replace(QRegularExpression(QStringLiteral("\\n[^\\n]*%1[^\\n]*").arg(QRegularExpression::escape(given))),
                       QString());
        edited.replace(QRegularExpression(QStringLiteral("(^|\\n)FN:[^\\r\\n]*")),
                       QStringLiteral("\\1FN:%1 Leigh Jr").arg(name));
        QVERIFY(!edited.contains(given));
        QVERIFY2(mServer.putContact(mUser, mPassword, uid, edited.toUtf8(), &why), qPrintable(why));
        QCOMPARE(phone.sync(), 0);
        QCOMPARE(holds(phone.held()), !kept);

        phone.waitOutSync();
        QVERIFY2(mServer.deleteContact(mUser, mPassword, uid, &why), qPrintable(why));
        QCOMPARE(phone.sync(), 0);
        QCOMPARE(phone.sync(), 0);
        QVERIFY(phone.held().isEmpty());
        QCOMPARE(phone.cards().size(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_ContactsRealServer)
#include "tst_contactsrealserver.moc"
