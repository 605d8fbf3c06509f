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
#include <QContactManager>
#include <QContactName>
#include <QContactPhoneNumber>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTest>

QTCONTACTS_USE_NAMESPACE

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
};

QTEST_GUILESS_MAIN(tst_ContactsRealServer)
#include "tst_contactsrealserver.moc"
