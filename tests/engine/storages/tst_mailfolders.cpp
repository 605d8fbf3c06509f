/*
 * Exercises MailStorageImpl on a messaging store and an engine database that a fixture sets up. A
 * folder is known in two places: EasDatabase ties its server id to a local id, and the messaging
 * store holds the QMailFolder under that local id. The fixture's addFolders brings both up to
 * date, while calls straight to updateFolders, EasDatabase or the mail store change one side
 * alone, which is how interrupted updates, restarts and other applications are imitated. Notices
 * of changes come through the event loop, so tests that count signals must let it run first.
 */
#include "easaccount.h"
#include "easdatabase.h"
#include "eastags.h"
#include "mailstorefixture.h"

#include <qmailstore.h>

#include <QProcess>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

// Lets the folder type be carried in a QVariant, which the data table's type column and its QFETCH
// need.
Q_DECLARE_METATYPE(EasFolderItem::FolderType)

namespace {

// In milliseconds, the longest a test waits for a signal or for the helper process; a wait that
// succeeds ends sooner.
const int kTimeout = 10000;

// Lets the messaging store's notices of changes already made arrive.
void deliverNotices()
{
    // Handling one event may post others, so the queue is run more than once.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// Makes the messaging store refuse every change of one folder, as a full
// disk or a broken file would, from a connection of its own.
class ForcedFolderFailure
{
public:
    // Installs two triggers that abort an update or a delete of the given folder's row. The WHEN
    // clause ties them to that one id, so other folders can still be added, changed and removed,
    // and a delta gets part of its work done before it fails.
    explicit ForcedFolderFailure(const QMailFolderId &id)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kConnection);
        db.setDatabaseName(QMailStore::databasePath());
        // SQLite allows no bound parameters inside a trigger, so the id is written into the
        // statement as a number.
        const QString id_ = QString::number(id.toULongLong());
        // The chain stops at the first step that fails and leaves mReady false. The destructor
        // copes with a half-done set-up because it drops the triggers with IF EXISTS.
        mReady = db.open() && run(db, QStringLiteral("CREATE TRIGGER forcedUpdate BEFORE UPDATE ON folders WHEN OLD.id = %1"
                                                    " BEGIN SELECT RAISE(ABORT, 'forced'); END").arg(id_))
                && run(db, QStringLiteral("CREATE TRIGGER forcedDelete BEFORE DELETE ON folders WHEN OLD.id = %1"
                                          " BEGIN SELECT RAISE(ABORT, 'forced'); END").arg(id_));
    }
    // The triggers are part of the database file and would outlive this connection, so they are
    // dropped here. Until then the folder stays unchangeable for every connection, the store's own
    // included.
    ~ForcedFolderFailure()
    {
        {
            // The handle lives in a block of its own: Qt wants no QSqlDatabase copy left when
            // removeDatabase is called, or it warns and the connection's queries stop working.
            QSqlDatabase db = QSqlDatabase::database(kConnection);
            run(db, QStringLiteral("DROP TRIGGER IF EXISTS forcedUpdate"));
            run(db, QStringLiteral("DROP TRIGGER IF EXISTS forcedDelete"));
        }
        QSqlDatabase::removeDatabase(kConnection);
    }
    // To be checked before relying on the failure: without both triggers the change would simply
    // go through and the test would blame the store.
    bool ready() const { return mReady; }

private:
    // Logs the statement with the database's error, since the callers keep no more than the
    // outcome. The query is local and so gone before the connection is removed.
    static bool run(QSqlDatabase &db, const QString &statement)
    {
        QSqlQuery query(db);
        if (query.exec(statement))
            return true;
        qWarning() << statement << query.lastError().text();
        return false;
    }
    // The name is fixed, so two of these objects must not live at once: the second would take over
    // the first one's connection.
    const QString kConnection = QStringLiteral("forced-failure");
    bool mReady = false;
};

} // namespace

// The account's mail folders in the messaging store: made from the server's
// hierarchy with their kinds, moved and removed with their subtrees, brought
// in line with the engine database at start, and the folders others add or
// remove noticed.
class tst_MailFolders : public QObject
{
    Q_OBJECT

private:
    // Made anew by init() and dropped by cleanup() around every test function and data row.
    QScopedPointer<MailStoreFixture> mFixture;

    // Loads the folder from the store on each call, so a test sees the state after the latest
    // change and not an earlier copy.
    QMailFolder folder(const QString &serverId) const
    {
        return QMailFolder(mFixture->folderId(serverId));
    }

private Q_SLOTS:
    // The fixture's own set-up causes notices as well. They are delivered here, before the test
    // body, so that a signal spy made there does not count them.
    void init()
    {
        mFixture.reset(new MailStoreFixture);
        QVERIFY(mFixture->start());
        deliverNotices();
    }

    void cleanup() { mFixture.reset(); }

    void folderKindsBecomeFlagsAndStandardFolders_data()
    {
        // Two columns use 0 for none: a flag of 0 means that no mail folder may be made, a
        // standard of 0 that no standard folder is checked.
        QTest::addColumn<EasFolderItem::FolderType>("type");
        QTest::addColumn<quint64>("flag");
        QTest::addColumn<int>("standard");

        QTest::newRow("drafts") << EasFolderItem::DefaultDraftsFolder << QMailFolder::Drafts
                                << int(QMailFolder::DraftsFolder);
        QTest::newRow("deleted-items") << EasFolderItem::DefaultDeletedItemsFolder << QMailFolder::Trash
                                       << int(QMailFolder::TrashFolder);
        QTest::newRow("sent-items") << EasFolderItem::DefaultSentItemsFolder << QMailFolder::Sent
                                    << int(QMailFolder::SentFolder);
        QTest::newRow("outbox") << EasFolderItem::DefaultOutboxFolder << QMailFolder::Outgoing
                                << int(QMailFolder::OutboxFolder);
        QTest::newRow("user-mail") << EasFolderItem::UserCreatedMailFolder << QMailFolder::DeletionPermitted << 0;
        // A generic folder holds no mail of its own here.
        QTest::newRow("user-generic") << EasFolderItem::UserCreatedGenericFolder << quint64(0) << 0;
        QTest::newRow("calendar-is-no-mail-folder") << EasFolderItem::DefaultCalendarFolder << quint64(0) << 0;
    }

    void folderKindsBecomeFlagsAndStandardFolders()
    {
        QFETCH(EasFolderItem::FolderType, type);
        QFETCH(quint64, flag);
        QFETCH(int, standard);
        // For kinds without a flag the update must still succeed, yet leave the number of folders
        // as it was.
        const int before = mFixture->mailStore()->countFolders();
        QVERIFY(mFixture->addFolders({MailStoreFixture::folderItem(QStringLiteral("new"), QStringLiteral("0"), QStringLiteral("New"), type)}));
        if (!flag) {
            QCOMPARE(mFixture->mailStore()->countFolders(), before);
            return;
        }
        const QMailFolder made = folder(QStringLiteral("new"));
        QVERIFY(made.id().isValid());
        QCOMPARE(made.displayName(), QStringLiteral("New"));
        QCOMPARE(made.parentAccountId(), QMailAccountId(mFixture->accountId()));
        const quint64 rights = QMailFolder::RenamePermitted | QMailFolder::MessagesPermitted
                | QMailFolder::ChildCreationPermitted | QMailFolder::SynchronizationEnabled;
        // Masks the status with the expected bits, so a missing right or flag fails the test while
        // further bits the store may set do not.
        QCOMPARE(made.status() & (rights | flag), rights | flag);
        const QMailAccount account(QMailAccountId(mFixture->accountId()));
        if (standard)
            QCOMPARE(account.standardFolder(QMailFolder::StandardFolder(standard)), made.id());
    }

    // The server may list a child before its parent: it still ends under it.
    void childListedBeforeItsParentEndsUnderIt()
    {
        // At the time the first entry is read, its parent is still two entries away, and the
        // grandchild's parent has itself no place yet. Making the folders strictly in list order
        // would leave the child without its parent.
        QVERIFY(mFixture->addFolders({
                MailStoreFixture::folderItem(QStringLiteral("child"), QStringLiteral("parent"), QStringLiteral("Child"), EasFolderItem::UserCreatedMailFolder),
                MailStoreFixture::folderItem(QStringLiteral("grandchild"), QStringLiteral("child"), QStringLiteral("Grandchild"),
                                             EasFolderItem::UserCreatedMailFolder),
                MailStoreFixture::folderItem(QStringLiteral("parent"), QStringLiteral("0"), QStringLiteral("Parent"), EasFolderItem::UserCreatedMailFolder),
        }));
        QCOMPARE(folder(QStringLiteral("child")).parentFolderId(), folder(QStringLiteral("parent")).id());
        QCOMPARE(folder(QStringLiteral("grandchild")).parentFolderId(), folder(QStringLiteral("child")).id());
        // The server's parent id "0" stands for the top of the hierarchy, which in the messaging
        // store is a folder with no valid parent.
        QVERIFY(!folder(QStringLiteral("parent")).parentFolderId().isValid());
    }

    // A daemon ended after storing a new folder and before recording it: the
    // folder update that brings it again takes the stored one, never makes
    // a second that the engine database would not know.
    void folderStoredButNotRecordedIsTakenAgain()
    {
        QList<EasFolderItem> interrupted{MailStoreFixture::folderItem(QStringLiteral("a"), QStringLiteral("0"), QStringLiteral("A"),
                                                                      EasFolderItem::UserCreatedMailFolder)};
        QList<EasFolderItem> none;
        // Goes to the store directly and not through addFolders, so the folder is made but the
        // database is not told, as if the daemon had ended in between.
        QVERIFY(mFixture->store()->updateFolders(interrupted, none, {}));
        // The update writes the new folder's local id back into the list it was given.
        const QString stray = interrupted.first().localId();
        QVERIFY(!stray.isEmpty());

        QVERIFY(mFixture->addFolders({MailStoreFixture::folderItem(QStringLiteral("a"), QStringLiteral("0"), QStringLiteral("A"),
                                                                   EasFolderItem::UserCreatedMailFolder)}));
        // One folder named A, not two, and below the database must tie "a" to the very local id of
        // the interrupted run.
        QCOMPARE(mFixture->mailStore()->countFolders(QMailFolderKey::parentAccountId(QMailAccountId(mFixture->accountId()))
                                                     & QMailFolderKey::displayName(QStringLiteral("A"))),
                 1);
        QCOMPARE(EasDatabase::instance()->serverToLocalFolderIds(mFixture->accountId()).value(QStringLiteral("a")), stray);
    }

    void changesMoveAndRename()
    {
        QVERIFY(mFixture->addFolders({MailStoreFixture::folderItem(QStringLiteral("a"), QStringLiteral("0"), QStringLiteral("A"), EasFolderItem::UserCreatedMailFolder)}));
        EasFolderItem changed = MailStoreFixture::folderItem(QStringLiteral("a"), MailStoreFixture::kInboxId, QStringLiteral("A renamed"),
                                                             EasFolderItem::UserCreatedMailFolder);
        // The item carries new values and also says which of its fields changed, here the name and
        // the parent.
        changed.appendChangedField(EasTag::FolderHierarchyDisplayName);
        changed.appendChangedField(EasTag::FolderHierarchyParentId);
        QList<EasFolderItem> added;
        QList<EasFolderItem> updated{changed};
        // The loopback server's ids are no numbers: the parent is found all the same.
        QVERIFY(mFixture->store()->updateFolders(added, updated, {}));
        QCOMPARE(folder(QStringLiteral("a")).displayName(), QStringLiteral("A renamed"));
        QCOMPARE(folder(QStringLiteral("a")).parentFolderId(), mFixture->folderId(MailStoreFixture::kInboxId));

        // The same item again, with both fields still marked: from below the inbox the folder goes
        // back to the top.
        updated.first().setServerParentId(QStringLiteral("0"));
        QVERIFY(mFixture->store()->updateFolders(added, updated, {}));
        QVERIFY(!folder(QStringLiteral("a")).parentFolderId().isValid());
    }

    // A hierarchy started again may bring a folder under a new server id:
    // the same folder takes it, also as the mark that tells it the server's.
    void folderTakesItsNewServerId()
    {
        QVERIFY(mFixture->addFolders({MailStoreFixture::folderItem(QStringLiteral("a"), QStringLiteral("0"), QStringLiteral("A"),
                                                                   EasFolderItem::UserCreatedMailFolder)}));
        // The local id is noted before the server id changes, as it is what must stay the same
        // throughout.
        const QMailFolderId id = mFixture->folderId(QStringLiteral("a"));
        // The database learns the new id first, so when the update brings "a-2" the store can find
        // the folder under it. The local id must not change on the way.
        QVERIFY(EasDatabase::instance()->changeFolderServerIds(mFixture->accountId(),
                                                               {{QStringLiteral("a"), QStringLiteral("a-2")}}));
        EasFolderItem changed = MailStoreFixture::folderItem(QStringLiteral("a-2"), QStringLiteral("0"), QStringLiteral("A"),
                                                             EasFolderItem::UserCreatedMailFolder);
        changed.appendChangedField(EasTag::FolderHierarchyDisplayName);
        QList<EasFolderItem> added;
        QList<EasFolderItem> updated{changed};
        QVERIFY(mFixture->store()->updateFolders(added, updated, {}));

        QCOMPARE(mFixture->folderId(QStringLiteral("a-2")), id);
        QCOMPARE(QMailFolder(id).customField(QStringLiteral("eas-server-id")), QStringLiteral("a-2"));
    }

    void serverRemovedSubtreeGoesWithItsMessages()
    {
        QVERIFY(mFixture->addFolders({
                MailStoreFixture::folderItem(QStringLiteral("top"), QStringLiteral("0"), QStringLiteral("Top"), EasFolderItem::UserCreatedMailFolder),
                MailStoreFixture::folderItem(QStringLiteral("sub"), QStringLiteral("top"), QStringLiteral("Sub"), EasFolderItem::UserCreatedMailFolder),
        }));
        // Two mails are enough: the second is put into the subfolder and must go with it, the
        // first keeps its own folder and must survive.
        QList<EasEmailItem> mails = MailStoreFixture::serverAdds(QStringLiteral("mail/sync-14.1-html.xml")).mid(0, 2);
        mails[1].setCollectionId(QStringLiteral("sub"));
        QVERIFY(mFixture->applyServerChanges(mails));
        // Taken before the removal, so that the folder and its mail can still be asked for once
        // the server id is gone.
        const QMailFolderId sub = mFixture->folderId(QStringLiteral("sub"));
        QCOMPARE(mFixture->mailStore()->countMessages(QMailMessageKey::parentFolderId(sub)), 1);

        // The server names the top folder alone; the subfolder has to go because it lies below it.
        QVERIFY(mFixture->removeFolders({QStringLiteral("top")}));
        QVERIFY(!QMailFolder(sub).id().isValid());
        QCOMPARE(mFixture->mailStore()->countMessages(QMailMessageKey::parentFolderId(sub)), 0);
        // The mail of another folder stays.
        QVERIFY(mFixture->message(mails.at(0).serverId()).id().isValid());
    }

    // A folder delta that fails half-way takes back the folders it added, so
    // that the same adds can come again; the folder it could not change or
    // remove keeps its place, name and mail.
    void failedFolderDeltaRollsBack_data()
    {
        // Picks the step that fails after the adds: the renaming of the kept folder or its
        // removal.
        QTest::addColumn<bool>("removal");
        QTest::newRow("rename-fails") << false;
        QTest::newRow("removal-fails") << true;
    }

    void failedFolderDeltaRollsBack()
    {
        QFETCH(bool, removal);
        QVERIFY(mFixture->applyServerChanges(MailStoreFixture::serverAdds(QStringLiteral("mail/sync-14.1-html.xml"))));
        const QMailFolderId kept = mFixture->folderId(MailStoreFixture::kFolderId);
        // A copy of the folder as it was, to compare name, parent and status with after the failed
        // delta.
        const QMailFolder before(kept);
        const QMailMessageKey keptMail = QMailMessageKey::parentFolderId(kept);
        const int mails = mFixture->mailStore()->countMessages(keptMail);
        QVERIFY(mails > 0);
        const int folders = mFixture->mailStore()->countFolders();
        // Name and account together, so that a folder of the same name elsewhere would not be
        // counted.
        const QMailFolderKey newTop = QMailFolderKey::displayName(QStringLiteral("New top"))
                & QMailFolderKey::parentAccountId(QMailAccountId(mFixture->accountId()));

        // Three adds that have to be undone in different ways: a top folder, a child that hangs
        // from it, and a Drafts folder that competes with the one the phone already has.
        QList<EasFolderItem> added{
                MailStoreFixture::folderItem(QStringLiteral("new-top"), QStringLiteral("0"), QStringLiteral("New top"),
                                             EasFolderItem::UserCreatedMailFolder),
                MailStoreFixture::folderItem(QStringLiteral("new-sub"), QStringLiteral("new-top"), QStringLiteral("New sub"),
                                             EasFolderItem::UserCreatedMailFolder),
                MailStoreFixture::folderItem(QStringLiteral("new-drafts"), QStringLiteral("0"), QStringLiteral("Drafts"),
                                             EasFolderItem::DefaultDraftsFolder)};
        QList<EasFolderItem> changed;
        QStringList deleted;
        if (removal) {
            deleted.append(MailStoreFixture::kFolderId);
        } else {
            EasFolderItem rename = MailStoreFixture::folderItem(MailStoreFixture::kFolderId, QStringLiteral("0"),
                                                                QStringLiteral("Renamed"), EasFolderItem::UserCreatedMailFolder);
            rename.appendChangedField(EasTag::FolderHierarchyDisplayName);
            changed.append(rename);
        }
        {
            // The block bounds the failure: at its end the triggers are dropped, so the second run
            // of the delta below meets a working store.
            ForcedFolderFailure failure(kept);
            QVERIFY(failure.ready());
            QVERIFY(!mFixture->store()->updateFolders(added, changed, deleted));
        }

        // The local ids must be empty again, because the same list is handed in once more below
        // and a leftover id would name a folder that was taken back.
        for (const EasFolderItem &item : qAsConst(added))
            QVERIFY2(item.localId().isEmpty(), qPrintable(item.serverId()));
        // The total also covers the phone's own Drafts: had the failed delta removed it for good,
        // the count would be one short.
        QCOMPARE(mFixture->mailStore()->countFolders(), folders);
        QCOMPARE(mFixture->mailStore()->countFolders(newTop), 0);
        const QMailFolder after(kept);
        QCOMPARE(after.displayName(), before.displayName());
        QCOMPARE(after.parentFolderId(), before.parentFolderId());
        QCOMPARE(after.status(), before.status());
        QCOMPARE(mFixture->mailStore()->countMessages(keptMail), mails);

        // The same delta once the store works again: nothing twice.
        QVERIFY(mFixture->store()->updateFolders(added, changed, deleted));
        // With three folders added and one Drafts dropped, the total grows by 2 after the rename,
        // and by 1 when the kept folder goes too.
        QCOMPARE(mFixture->mailStore()->countFolders(newTop), 1);
        // The phone's own Drafts gives way to the server's.
        QCOMPARE(mFixture->mailStore()->countFolders(), folders + 3 - 1 - (removal ? 1 : 0));
    }

    // Folders this store adds are not news to it, whenever their notice
    // comes; folders others add or remove are.
    void noticesTellOthersFoldersFromOwn()
    {
        // The spy is in place before the first folder is added, so a signal sent during the update
        // itself would be counted as well.
        QSignalSpy changes(mFixture->store(), &MailStorage::changesAvailable);
        QVERIFY(mFixture->addFolders({MailStoreFixture::folderItem(QStringLiteral("own"), QStringLiteral("0"), QStringLiteral("Own"),
                                                                   EasFolderItem::UserCreatedMailFolder)}));
        // Gives late notices of the store's own folder their chance; checking the count without
        // this could pass merely because they had not come yet.
        deliverNotices();
        QCOMPARE(changes.count(), 0);
        QVERIFY(mFixture->store()->addedFolders().isEmpty());

        // Added through the mail store and not through store(), which makes it a folder of someone
        // else, like one made in a mail application.
        QMailFolder local(QStringLiteral("Made on the phone"), mFixture->folderId(MailStoreFixture::kInboxId),
                          QMailAccountId(mFixture->accountId()));
        QVERIFY(mFixture->mailStore()->addFolder(&local));
        QVERIFY(changes.wait(kTimeout));
        const QList<EasFolderItem> added = mFixture->store()->addedFolders();
        QCOMPARE(added.size(), 1);
        QCOMPARE(added.first().displayName(), QStringLiteral("Made on the phone"));
        // The parent is given as a local id, written as a number, since a folder made on the phone
        // has no server id yet.
        QCOMPARE(added.first().localParentId(),
                 QString::number(mFixture->folderId(MailStoreFixture::kInboxId).toULongLong()));
        QCOMPARE(added.first().type(), EasFolderItem::UserCreatedMailFolder);
        // Empties the list of noticed folders, so that a folder once dealt with is not reported
        // again.
        QVERIFY(mFixture->store()->purgeAddedFolders());
        QVERIFY(mFixture->store()->addedFolders().isEmpty());

        // Another account's folder is not this store's business.
        QMailAccount other;
        other.setMessageType(QMailMessage::Email);
        QVERIFY(mFixture->mailStore()->addAccount(&other));
        QMailFolder foreign(QStringLiteral("Foreign"), QMailFolderId(), other.id());
        QVERIFY(mFixture->mailStore()->addFolder(&foreign));

        // The count starts again at zero, so that what it shows at the end belongs to the removal.
        changes.clear();
        QVERIFY(mFixture->mailStore()->removeFolder(mFixture->folderId(QStringLiteral("own"))));
        QVERIFY(changes.wait(kTimeout));
        // The folder is reported by its server id, although the folder itself has already left the
        // mail store.
        QCOMPARE(mFixture->store()->deletedFolders(), QStringList{QStringLiteral("own")});
        // A single signal: a notice of the other account's folder that arrives during the same
        // wait must not add a second one.
        QCOMPARE(changes.count(), 1);
    }

    // At start the store makes what the database marks unsaved and removes
    // the server's folders the database forgot; folders made on the phone
    // stay, and a database that gives no folders at all removes nothing.
    void startUpBringsTheStoreInLineWithTheDatabase()
    {
        // Three folders out of step are prepared: one in the messaging store that never had a
        // server id, one still stored that the database no longer knows, and one in the database
        // that was never stored.
        const quint64 accountId = mFixture->accountId();
        QMailFolder local(QStringLiteral("Local"), QMailFolderId(), QMailAccountId(accountId));
        QVERIFY(mFixture->mailStore()->addFolder(&local));
        QVERIFY(mFixture->addFolders({MailStoreFixture::folderItem(QStringLiteral("gone"), QStringLiteral("0"), QStringLiteral("Gone"),
                                                                   EasFolderItem::UserCreatedMailFolder)}));
        const QMailFolderId gone = mFixture->folderId(QStringLiteral("gone"));
        // Deletes the database's row alone; the messaging store still has the folder until the
        // next start.
        QVERIFY(EasDatabase::instance()->deleteFolderItems(accountId, {QStringLiteral("gone")}));
        EasFolderItem unsaved = MailStoreFixture::folderItem(QStringLiteral("unsaved"), QStringLiteral("0"), QStringLiteral("Unsaved"),
                                                             EasFolderItem::DefaultSentItemsFolder);
        QVERIFY(EasDatabase::instance()->addFolderItems(accountId, {unsaved}));

        // A second store object for the same account plays the restart. The checks follow at once,
        // so the folders have to be put right while it is being constructed.
        MailStorageImpl restarted(mFixture->account());
        QVERIFY(restarted.initialized());
        // The store may give the removed folder's id to the one it makes next.
        QVERIFY(QMailFolder(gone).customField(QStringLiteral("eas-server-id")) != QLatin1String("gone"));
        QVERIFY(QMailFolder(local.id()).id().isValid());
        // Read again from the database, since the local item above knows nothing of what the start
        // did. The row must now be marked as saved and its local id lead to a real folder with the
        // Sent flag.
        const EasFolderItem saved = EasDatabase::instance()->folderItemByServerId(accountId, QStringLiteral("unsaved"));
        QVERIFY(saved.savedInStorage());
        QVERIFY(QMailFolder(QMailFolderId(saved.localId().toULongLong())).status() & QMailFolder::Sent);

        // Nothing the database knows: not a reason to empty the mailbox.
        const int folders = mFixture->mailStore()->countFolders();
        // Takes away every folder the database lists for the account. If the start removed
        // whatever the database does not know, it would now delete them all, so the count has to
        // stay as it is.
        QVERIFY(EasDatabase::instance()->deleteFolderItems(
                accountId, EasDatabase::instance()->serverToLocalFolderIds(accountId).keys()));
        MailStorageImpl again(mFixture->account());
        QCOMPARE(mFixture->mailStore()->countFolders(), folders);
    }

    // The mail application is another process: its folder reaches this
    // store as news, and the mail this store wrote reaches it.
    void anotherProcessSeesAndIsSeen()
    {
        QVERIFY(mFixture->applyServerChanges(MailStoreFixture::serverAdds(QStringLiteral("mail/sync-14.1-html.xml"))));
        const QString account = QString::number(mFixture->accountId());
        QProcess peer;
        // The helper program opens the same messaging store from its own process and prints what
        // it finds, here a subject.
        peer.start(QStringLiteral(MAIL_STORE_PEER), {QStringLiteral("subject"), account, QStringLiteral("3")});
        QVERIFY(peer.waitForFinished(kTimeout));
        QCOMPARE(peer.exitCode(), 0);
        // The umlauts and the euro sign show that the text survives being stored, read by another
        // process and printed as UTF-8.
        QCOMPARE(QString::fromUtf8(peer.readAllStandardOutput()).trimmed(), QString::fromUtf8("Grüße aus München €"));

        // Waiting for the helper to finish runs no event loop, so its notice is still pending when
        // changes.wait() starts one; the spy has to exist by then.
        QSignalSpy changes(mFixture->store(), &MailStorage::changesAvailable);
        peer.start(QStringLiteral(MAIL_STORE_PEER), {QStringLiteral("add-folder"), account, QStringLiteral("0"), QStringLiteral("From the mail app")});
        QVERIFY(peer.waitForFinished(kTimeout));
        QCOMPARE(peer.exitCode(), 0);
        QVERIFY(changes.wait(kTimeout));
        const QList<EasFolderItem> added = mFixture->store()->addedFolders();
        QCOMPARE(added.size(), 1);
        QCOMPARE(added.first().displayName(), QStringLiteral("From the mail app"));
        // The helper prints the id of the folder it made, which must be the local id this store
        // reports.
        QCOMPARE(added.first().localId(), QString::fromUtf8(peer.readAllStandardOutput()).trimmed());
    }

    void cleanUpFolderAndAccounts()
    {
        QVERIFY(mFixture->applyServerChanges(MailStoreFixture::serverAdds(QStringLiteral("mail/sync-14.1-html.xml"))));
        const QMailFolderId folderId = mFixture->folderId(MailStoreFixture::kFolderId);
        // Cleaning a folder takes its mail and leaves the folder itself, as the two checks below
        // show.
        mFixture->store()->cleanUpFolder(EasDatabase::instance()->folderItemByServerId(mFixture->accountId(),
                                                                                       MailStoreFixture::kFolderId));
        QCOMPARE(mFixture->mailStore()->countMessages(QMailMessageKey::parentFolderId(folderId)), 0);
        QVERIFY(QMailFolder(folderId).id().isValid());

        // The 0 in front of the real id must neither fail the call nor keep the account behind it
        // from being cleaned.
        QVERIFY(MailStorageImpl::cleanUpAccounts({0, mFixture->accountId()}));
        QCOMPARE(mFixture->mailStore()->countFolders(
                         QMailFolderKey::parentAccountId(QMailAccountId(mFixture->accountId()))),
                 0);
        // A deleted account's messaging account goes with it, whatever
        // another app left in its attachments folder that cannot go (logged).
        const QString attachments = EasAccount::attachmentsFolder(mFixture->accountId());
        // Builds a chain of 40 folders named d, one inside the other, as the leftover.
        QVERIFY(QDir().mkpath(attachments + QStringLiteral("/d").repeated(40)));
        QVERIFY(MailStorageImpl::cleanUpDeletedAccounts({mFixture->accountId()}));
        QVERIFY(!mFixture->mailStore()->account(QMailAccountId(mFixture->accountId())).id().isValid());
        // Clears the nested folders away, so that they do not outlive the test.
        QVERIFY(QDir(attachments).removeRecursively());
    }

    void messagingAccountOfAnOlderBuildGoesWithItsAccount_data()
    {
        QTest::addColumn<bool>("deleted"); // else wiped: the account stays
        QTest::addColumn<bool>("namedByAnother");

        QTest::newRow("deleted") << true << false;
        QTest::newRow("wiped") << false << false;
        QTest::newRow("deleted-named-by-another-account") << true << true;
    }

    // Older builds gave the account a messaging account of another number,
    // which the mail store took over: its mail is the account's and goes
    // with it, on every road. One another account names too is not its alone.
    void messagingAccountOfAnOlderBuildGoesWithItsAccount()
    {
        QFETCH(bool, deleted);
        QFETCH(bool, namedByAnother);
        // Set well apart from the fixture's own account, so that the clean-up of one cannot pass
        // for that of the other.
        const quint64 olderAccount = mFixture->accountId() + 100;
        QMailAccount older;
        older.setMessageType(QMailMessage::Email);
        QVERIFY(mFixture->mailStore()->addAccount(&older, nullptr));
        // Makes sure that the two numbers differ. Were they equal, the messaging account could be
        // found by the account's own number and the entry in the database would not be tested.
        QVERIFY(older.id().toULongLong() != olderAccount);
        QMailFolder inbox(QStringLiteral("Inbox"), QMailFolderId(), older.id());
        QVERIFY(mFixture->mailStore()->addFolder(&inbox));
        QMailMessage mail;
        mail.setMessageType(QMailMessage::Email);
        mail.setParentAccountId(older.id());
        mail.setParentFolderId(inbox.id());
        mail.setSubject(QStringLiteral("Kept by an older build"));
        QVERIFY(mFixture->mailStore()->addMessage(&mail));
        // This entry is the one link from the engine account to its messaging account of another
        // number; the clean-up has to follow it.
        EasDatabase::instance()->setEmailAccountId(olderAccount, older.id().toULongLong());
        // A second engine account now names the same messaging account, so cleaning up the first
        // must leave both account and mail alone.
        if (namedByAnother)
            EasDatabase::instance()->setEmailAccountId(olderAccount + 1, older.id().toULongLong());

        if (deleted)
            QVERIFY(MailStorageImpl::cleanUpDeletedAccounts({olderAccount}));
        else
            QVERIFY(MailStorageImpl::cleanUpAccounts({olderAccount}));

        const QMailMessageKey mails = QMailMessageKey::parentAccountId(older.id());
        // Deleted: no mail and no account left. Wiped: no mail, but the account stays. Deleted
        // while another names it: the one mail and the account both stay.
        QCOMPARE(mFixture->mailStore()->countMessages(mails), namedByAnother ? 1 : 0);
        QCOMPARE(mFixture->mailStore()->account(older.id()).id().isValid(), namedByAnother || !deleted);
        // The engine account's own messaging account is another's business.
        QVERIFY(mFixture->mailStore()->account(QMailAccountId(mFixture->accountId())).id().isValid());
        // Two of the three rows leave this account behind, and it is removed here; in the other it
        // has already gone, so the result is not checked.
        mFixture->mailStore()->removeAccount(older.id());
    }

    void foldersToSynchronizeFollowTheAccountsChoice()
    {
        QMailAccount account(QMailAccountId(mFixture->accountId()));
        // One folder that exists and an id that is expected to belong to none.
        account.setFoldersToSync({mFixture->folderId(MailStoreFixture::kFolderId), QMailFolderId(9999)});
        QVERIFY(mFixture->mailStore()->updateAccount(&account));
        const QList<EasFolderItem> folders = mFixture->store()->foldersToSynchronize();
        // The unknown id is not dropped: it keeps its place in the list as an item with an empty
        // server id, so a caller has to expect such items.
        QCOMPARE(folders.size(), 2);
        QCOMPARE(folders.at(0).serverId(), MailStoreFixture::kFolderId);
        QVERIFY(folders.at(1).serverId().isEmpty());
    }

    void unboundStoreHasNothingToSynchronize()
    {
        // Takes the messaging account away while the engine account remains, so the store made
        // next finds nothing to bind to.
        QVERIFY(mFixture->mailStore()->removeAccount(QMailAccountId(mFixture->accountId())));
        MailStorageImpl unbound(mFixture->account());
        QVERIFY(!unbound.initialized());
        QVERIFY(unbound.foldersToSynchronize().isEmpty());
        // Without its messaging account the store must refuse a change with false; the id 1 is
        // merely a number to ask for.
        QVERIFY(!unbound.deleteEmailsByLocalIds({1}));
    }
};

// A core application without a display is enough, as the tests need an event loop for the notices
// but no windows.
QTEST_GUILESS_MAIN(tst_MailFolders)
#include "tst_mailfolders.moc"
