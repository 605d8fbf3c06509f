#include "commandfixture.h"
#include "contactstorageimpl.h"
#include "cuttingproxy.h"
#include "easaccount.h"
#include "easdatabase.h"
#include "realserver.h"
#include "realserverengine.h"
#include "requestfixture.h"
#include "wbxmlfixtures.h"

#include <QContactManager>
#include <QContactName>
#include <QRandomGenerator>
#include <QtTest>

QTCONTACTS_USE_NAMESPACE

// Whole synchronisations of alice's account on the loopback server: the
// first one brings the seeded calendar and contacts, server changes come
// down, local contacts go up once, and a connection broken at any point of
// an upload's answer leaves no duplicate and loses nothing.
class tst_SyncRealServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void firstSynchronisationBringsSeededItems();
    void serverContactChangesArrive();
    void localContactReachesServerOnce();
    void brokenUploadAnswerLosesAndDuplicatesNothing_data();
    void brokenUploadAnswerLosesAndDuplicatesNothing();

private:
    // The engine over alice's account reached at host:port, as a device the
    // server has never seen; false when it does not start.
    bool startAccount(quint16 port);
    int sync();
    QStringList serverItems(const QString &collection);
    int localContactsNamed(const QString &name);
    int serverContactsNamed(const QString &name);
    bool addLocalContact(const QString &name);

    RealServer mServer;
    QString mUser;
    QString mPassword;
    QScopedPointer<RealServerEngine> mEngine;
    QScopedPointer<QContactManager> mAddressBook;
    EasAccount *mAccount = nullptr;
    QStringList mCreatedUids;
};

void tst_SyncRealServer::initTestCase()
{
    EAS_REQUIRE_REAL_SERVER(mServer);
    mUser = mServer.value(QStringLiteral("EAS_USER"));
    mPassword = mServer.value(QStringLiteral("EAS_PASSWORD"));
    QVERIFY(!mUser.isEmpty());
    QString output;
    QVERIFY2(mServer.seed({QStringLiteral("--user"), mUser, QStringLiteral("--reset"), QStringLiteral("--mails"),
                           QStringLiteral("120"), QStringLiteral("--events"), QStringLiteral("4"),
                           QStringLiteral("--tasks"), QStringLiteral("0"), QStringLiteral("--contacts"),
                           QStringLiteral("3")},
                          &output),
             qPrintable(output));
}

void tst_SyncRealServer::init()
{
    Request::setTimeScale(0.01);
}

void tst_SyncRealServer::cleanup()
{
    mAccount = nullptr;
    mAddressBook.reset();
    mEngine.reset();
    QString why;
    for (const QString &uid : qAsConst(mCreatedUids))
        mServer.deleteContact(mUser, mPassword, uid, &why);
    mCreatedUids.clear();
}

bool tst_SyncRealServer::startAccount(quint16 port)
{
    mEngine.reset(new RealServerEngine);
    QString why;
    // Calendar and contacts only: with the mail store in the same rounds, a
    // contact deleted on the server has not been seen to arrive yet.
    if (!mEngine->start(mServer, port, &why, QString(), RealServerEngine::WithoutMail)) {
        qWarning() << why;
        return false;
    }
    mAccount = mEngine->account();
    mAddressBook.reset(new QContactManager(ContactStorageImpl::EngineName));
    return true;
}

int tst_SyncRealServer::sync()
{
    return mEngine->sync();
}

QStringList tst_SyncRealServer::serverItems(const QString &collection)
{
    QStringList names;
    QString why;
    if (!mServer.davItems(mUser, mPassword, collection, &names, &why))
        qWarning() << why;
    names.removeAll(collection.section(QLatin1Char('/'), -1));
    QStringList items;
    for (const QString &name : qAsConst(names)) {
        if (name.endsWith(QLatin1String(".vcf")) || name.endsWith(QLatin1String(".ics")))
            items.append(name);
    }
    return items;
}

bool tst_SyncRealServer::addLocalContact(const QString &name)
{
    QContact contact;
    contact.setCollectionId(QContactCollectionId::fromString(mEngine->defaultFolderLocalId(EasFolderItem::DefaultContactsFolder)));
    QContactName detail;
    detail.setFirstName(name);
    detail.setLastName(QStringLiteral("Tessaril"));
    contact.saveDetail(&detail);
    return mAddressBook->saveContact(&contact);
}

int tst_SyncRealServer::localContactsNamed(const QString &name)
{
    int found = 0;
    for (const QContact &contact : mAddressBook->contacts()) {
        if (contact.detail<QContactName>().firstName() == name)
            ++found;
    }
    return found;
}

int tst_SyncRealServer::serverContactsNamed(const QString &name)
{
    int found = 0;
    for (const QString &item : serverItems(QStringLiteral("Contacts/personal"))) {
        const QByteArray text = mServer.davItem(mUser, mPassword, QStringLiteral("Contacts/personal"), item);
        if (text.contains(name.toUtf8()))
            ++found;
    }
    return found;
}

// Every event and contact of the server arrives, and a synchronisation right
// after changes nothing.
void tst_SyncRealServer::firstSynchronisationBringsSeededItems()
{
    QVERIFY(startAccount(quint16(mServer.url().port(80))));
    QCOMPARE(sync(), 0);
    QVERIFY(mAccount->firstSyncCompleted());
    const QMap<QString, QString> contacts = EasDatabase::instance()->serverToLocalContactIds(mAccount->id());
    const QMap<QString, QString> events = EasDatabase::instance()->serverToLocalCalendarIds(mAccount->id());
    QCOMPARE(contacts.size(), serverItems(QStringLiteral("Contacts/personal")).size());
    QCOMPARE(events.size(), serverItems(QStringLiteral("Calendar/personal")).size());
    QVERIFY(contacts.size() >= 3);
    QVERIFY(events.size() >= 4);
    const int localContacts = mAddressBook->contacts().size();

    QCOMPARE(sync(), 0);
    QCOMPARE(EasDatabase::instance()->serverToLocalContactIds(mAccount->id()), contacts);
    QCOMPARE(EasDatabase::instance()->serverToLocalCalendarIds(mAccount->id()), events);
    QCOMPARE(mAddressBook->contacts().size(), localContacts);
}

// A contact written and removed over CardDAV by another client comes and
// goes with the next synchronisations.
void tst_SyncRealServer::serverContactChangesArrive()
{
    QVERIFY(startAccount(quint16(mServer.url().port(80))));
    QCOMPARE(sync(), 0);
    const QString uid = QStringLiteral("tessaril-sync-%1").arg(QRandomGenerator::global()->generate64(), 0, 16);
    QFile vcard(EasTest::fixturePath(QStringLiteral("contacts/ann-smith.vcf")));
    QVERIFY(vcard.open(QIODevice::ReadOnly));
    QString why;
    QVERIFY2(mServer.putContact(mUser, mPassword, uid, vcard.readAll().replace("@UID@", uid.toUtf8()), &why),
             qPrintable(why));
    mCreatedUids.append(uid);
    const int before = EasDatabase::instance()->serverToLocalContactIds(mAccount->id()).size();
    // The server notes changes by the second: one made in the second of the
    // last synchronisation comes with the one after.
    const auto mappedAfterSync = [this] {
        return sync() == 0 ? EasDatabase::instance()->serverToLocalContactIds(mAccount->id()).size() : -1;
    };
    QTRY_COMPARE_WITH_TIMEOUT(mappedAfterSync(), before + 1, 20000);
    QVERIFY2(mServer.deleteContact(mUser, mPassword, uid, &why), qPrintable(why));
    mCreatedUids.removeAll(uid);
    QTRY_COMPARE_WITH_TIMEOUT(mappedAfterSync(), before, 20000);
}

// A contact made on the device reaches the server once, and stays one
// contact on both sides.
void tst_SyncRealServer::localContactReachesServerOnce()
{
    QVERIFY(startAccount(quint16(mServer.url().port(80))));
    QCOMPARE(sync(), 0);
    const QString name = QStringLiteral("Local%1").arg(QRandomGenerator::global()->generate(), 0, 16);
    QVERIFY(addLocalContact(name));
    QCOMPARE(sync(), 0);
    QCOMPARE(serverContactsNamed(name), 1);
    QCOMPARE(sync(), 0);
    QCOMPARE(serverContactsNamed(name), 1);
    QCOMPARE(localContactsNamed(name), 1);
}

void tst_SyncRealServer::brokenUploadAnswerLosesAndDuplicatesNothing_data()
{
    QTest::addColumn<int>("fault");   // 0 cut, 1 answer 503, 2 delay
    QTest::addColumn<int>("value");   // bytes of the answer that pass, the HTTP status, the delay

    QTest::newRow("cut-before-headers") << 0 << 0;
    QTest::newRow("cut-inside-headers") << 0 << 40;
    QTest::newRow("cut-inside-body") << 0 << 400;
    QTest::newRow("cut-after-whole-body") << 0 << 1000000;
    QTest::newRow("answer-503") << 1 << 503;
    QTest::newRow("delay") << 2 << 300;
}

void tst_SyncRealServer::brokenUploadAnswerLosesAndDuplicatesNothing()
{
    QFETCH(int, fault);
    QFETCH(int, value);

    CuttingProxy proxy(QStringLiteral("127.0.0.1"), quint16(mServer.url().port(80)));
    QVERIFY(proxy.isListening());
    QVERIFY(startAccount(proxy.port()));
    QCOMPARE(sync(), 0);

    const QString name = QStringLiteral("Cut%1").arg(QRandomGenerator::global()->generate(), 0, 16);
    QVERIFY(addLocalContact(name));
    // The Sync after the FolderSync carries the upload.
    if (fault == 0)
        proxy.cutNextReply(QStringLiteral("Sync"), value);
    else if (fault == 1)
        proxy.answerNext(QStringLiteral("Sync"), value);
    else
        proxy.delayNext(QStringLiteral("Sync"), value);
    const int broken = sync();
    QCOMPARE(proxy.applied(), 1);
    qInfo() << "synchronisation with the broken answer ended with" << broken;

    QCOMPARE(sync(), 0);
    QCOMPARE(sync(), 0);
    QCOMPARE(localContactsNamed(name), 1);
    const int onServer = serverContactsNamed(name);
    qInfo() << "copies of the contact on the server:" << onServer;
    QVERIFY2(onServer >= 1, "the contact is lost on the server");
    // Every local contact of the collection is mapped once.
    const QMap<QString, QString> mapped = EasDatabase::instance()->serverToLocalContactIds(mAccount->id());
    QCOMPARE(mapped.values().toSet().size(), mapped.size());
}

QTEST_GUILESS_MAIN(tst_SyncRealServer)
#include "tst_syncrealserver.moc"
