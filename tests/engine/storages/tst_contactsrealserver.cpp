#include "commandfixture.h"
#include "contactsfixture.h"
#include "contactstorageimpl.h"
#include "easaccount.h"
#include "foldersynccommand.h"
#include "realserver.h"
#include "synccollection.h"
#include "synccommand.h"
#include "wbxmlfixtures.h"

#include <QContactManager>
#include <QContactPhoneNumber>
#include <QRandomGenerator>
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
};

QTEST_GUILESS_MAIN(tst_ContactsRealServer)
#include "tst_contactsrealserver.moc"
