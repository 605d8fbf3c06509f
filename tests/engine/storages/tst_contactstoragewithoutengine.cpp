/*
 * Puts a ContactStorageImpl through its folder, item, query and clean-up calls in a process where
 * QtContacts offers no manager of the engine it needs. The calls whose result is checked must
 * return false, and by the end the log must say that something is not available.
 */
#include "contactsfixture.h"
#include "contactstorageimpl.h"
#include "easaccount.h"
#include "logcapture.h"

#include <QContactManager>
#include <QTest>

// A contacts store whose contacts engine cannot be loaded (another engine, a
// broken plug-in): every operation fails plainly and nothing crashes.
class tst_ContactStorageWithoutEngine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyOperationFailsPlainly()
    {
        // Guards the premise: with the engine at hand the calls below might succeed, and their
        // failure would prove nothing.
        QVERIFY(!QtContacts::QContactManager::availableManagers().contains(ContactStorageImpl::EngineName));
        ContactsFixture fixture;
        QVERIFY(fixture.start());
        ContactStorageImpl *store = fixture.store();
        LogCapture log;

        EasFolderItem folder;
        folder.setServerId(QStringLiteral("f1"));
        folder.setType(EasFolderItem::DefaultContactsFolder);
        QList<EasFolderItem> folders{folder};
        QList<EasFolderItem> none;
        QVERIFY(!store->updateFolders(folders, none, {}));

        EasContactsItem item;
        item.setServerId(QStringLiteral("c1"));
        item.setFirstName(QStringLiteral("Ann"));
        QList<EasContactsItem> added{item};
        QList<EasContactsItem> changed;
        QVERIFY(!store->updateItems(folder.serverId(), added, changed, {}));
        QVERIFY(!store->queryChanges(folder, &added, &changed, nullptr));
        QVERIFY(!store->cleanUpFolder(folder));
        // Nothing is checked of this call itself, it only has to come back.
        store->uploadedLocalChanges({QStringLiteral("qtcontacts:x::31")}, {}, {});
        QVERIFY(!ContactStorageImpl::cleanUpDeletedAccounts({fixture.account()->id()}));
        QVERIFY(log.contains(QStringLiteral("is not available")));
    }
};

QTEST_GUILESS_MAIN(tst_ContactStorageWithoutEngine)
#include "tst_contactstoragewithoutengine.moc"
