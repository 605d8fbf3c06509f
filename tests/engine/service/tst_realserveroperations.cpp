#include "airsyncbasepreference.h"
#include "commandfixture.h"
#include "easaccount.h"
#include "eastags.h"
#include "enginefixture.h"
#include "foldercreatecommand.h"
#include "folderdeletecommand.h"
#include "foldersynccommand.h"
#include "folderupdatecommand.h"
#include "oofcommand.h"
#include "realserver.h"
#include "searchcommand.h"

#include <QtTest>

// Search, out-of-office and folder changes against the loopback ActiveSync
// server, as carol. Other tests send mail to carol and seed her inbox: this
// one looks only for its own token, removes the mail it sends her, makes
// folders of its own name, and leaves her out-of-office off.
class tst_RealServerOperations : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void mailboxSearchFindsOwnMail();
    void addressBookSearchFindsCarol();
    void outOfOfficeRoundTrip();
    void outOfOfficeTextsSavedWhileOff();
    void folderCreateRenameDelete_data();
    void folderCreateRenameDelete();

private:
    // Runs the command to its end; false when it did not end once.
    bool run(BaseProtocolCommand &command, bool *success);
    // A FolderSync from scratch: the folders by server id, and the key.
    QMap<QString, EasFolderItem> folders(QString *syncKey);
    // Sets the state, or reads it into *read: true when the server took
    // the request (status 1).
    bool oof(OofCommand::Action action, const EasOofContainer &state, EasOofContainer *read = nullptr);
    bool setOofOff();

    RealServer mServer;
    QString mUser;
    QString mToken;
    // The subjects of the mails sent to carol, for the clean-up.
    QStringList mSubjects;
    QScopedPointer<EngineFixture> mEngine;
    EasAccount *mAccount = nullptr;
};

void tst_RealServerOperations::initTestCase()
{
    EAS_REQUIRE_REAL_SERVER(mServer);
    mUser = mServer.value(QStringLiteral("EAS_USER3"));
    QVERIFY(!mUser.isEmpty());
    mToken = RealServer::newToken("tsof");
}

void tst_RealServerOperations::init()
{
    // A device the server has never seen.
    EasTest::becomeNewDevice();
    mEngine.reset(new EngineFixture);
    const QUrl url = mServer.url();
    mAccount = EasTest::startServerAccount(*mEngine, url.host(), url.port(80), false, mUser,
                                           mServer.value(QStringLiteral("EAS_PASSWORD3")));
    QVERIFY(mAccount);
    mAccount->setProtocolVersion(EasAccount::ProtocolVersion14_1);
}

void tst_RealServerOperations::cleanup()
{
    // Folders a failed test left behind go.
    QString syncKey;
    const QMap<QString, EasFolderItem> all = mAccount ? folders(&syncKey) : QMap<QString, EasFolderItem>();
    for (const EasFolderItem &folder : all) {
        if (!folder.displayName().startsWith(mToken))
            continue;
        FolderDeleteCommand remove(mAccount->id(), folder.serverId(), nullptr);
        remove.setSyncKey(syncKey);
        bool success = false;
        run(remove, &success);
        syncKey = remove.syncKey();
    }
    mAccount = nullptr;
    mEngine.reset();
    mServer.deleteMail({mUser}, mSubjects, {QStringLiteral("INBOX")});
    mSubjects.clear();
}

void tst_RealServerOperations::cleanupTestCase()
{
    // Whatever a failed test left, carol is back in the office.
    if (mUser.isEmpty())
        return;
    init();
    if (mAccount)
        QVERIFY(setOofOff());
    cleanup();
}

bool tst_RealServerOperations::run(BaseProtocolCommand &command, bool *success)
{
    FinishedSpy finished(&command);
    command.start();
    const bool endedOnce = finished.waitForEnd();
    *success = finished.success();
    return endedOnce;
}

QMap<QString, EasFolderItem> tst_RealServerOperations::folders(QString *syncKey)
{
    FolderSyncCommand command(mAccount->id(), nullptr);
    command.setSyncKey(QStringLiteral("0"));
    bool success = false;
    QMap<QString, EasFolderItem> found;
    if (!run(command, &success) || !success || command.status() != 1)
        return found;
    for (const EasFolderItem &folder : command.addedItems())
        found.insert(folder.serverId(), folder);
    *syncKey = command.syncKey();
    return found;
}

bool tst_RealServerOperations::oof(OofCommand::Action action, const EasOofContainer &state, EasOofContainer *read)
{
    OofCommand command(mAccount->id(), action, nullptr);
    command.setOofState(state);
    bool success = false;
    if (!run(command, &success) || !success || command.status() != 1)
        return false;
    if (read)
        *read = command.getOofState();
    return true;
}

bool tst_RealServerOperations::setOofOff()
{
    return oof(OofCommand::Set, EasOofContainer());
}

void tst_RealServerOperations::mailboxSearchFindsOwnMail()
{
    // This server searches only the folders a device has synchronised.
    QString syncKey;
    QVERIFY(!folders(&syncKey).isEmpty());

    const QString subject = mToken + QStringLiteral(" search subject");
    mSubjects.append(subject);
    QString output;
    QVERIFY2(mServer.change({QStringLiteral("mail-send"), QStringLiteral("--from"), QStringLiteral("alice"),
                             QStringLiteral("--to"), mUser, QStringLiteral("--subject"), subject,
                             QStringLiteral("--body"), QStringLiteral("The body holds ") + mToken},
                            &output),
             qPrintable(output));

    // As the mailbox search asks: free text, mails only, first 10.
    SearchQuery query;
    query.setFreeText(mToken);
    query.appendClass(QStringLiteral("Email"));
    SearchOptions options;
    options.setDeepTraversal(true);
    options.setLowIndexRange(0);
    options.setHighIndexRange(9);
    options.setMimeSupport(SearchOptions::MimeSupportSmimeOnly);
    auto *plain = new AirSyncBasePreference(EasTag::token(EasTag::AirSyncBaseBodyPreference));
    plain->setType(EasBodyContainer::PlainTextBody);
    plain->setTruncationSize(255);
    options.appendBodyPreference(plain);

    // Delivery over SMTP takes a moment.
    QScopedPointer<SearchCommand> command;
    for (int attempt = 0; attempt < 50; ++attempt) {
        command.reset(new SearchCommand(mAccount->id(), nullptr, query, options, SearchCommand::Mailbox));
        bool success = false;
        QVERIFY(run(*command, &success));
        QVERIFY2(success, qPrintable(QString::number(command->status())));
        if (!command->emailItems().isEmpty())
            break;
        QTest::qWait(200);
    }
    QCOMPARE(command->status(), 1);
    QCOMPARE(command->storeStatus(), 1);
    QCOMPARE(command->totalCount(), 1);
    QCOMPARE(command->emailItems().size(), 1);
    const EasEmailItem mail = command->emailItems().first();
    QCOMPARE(mail.subject(), subject);
    QVERIFY(!mail.longId().isEmpty());
    QVERIFY(!mail.collectionId().isEmpty());
    QCOMPARE(command->totalCount(), 1);
    QCOMPARE(command->remainingCount(), 0);
}

void tst_RealServerOperations::addressBookSearchFindsCarol()
{
    SearchQuery query;
    query.setGalQuery(mUser);
    SearchOptions options;
    options.setLowIndexRange(0);
    options.setHighIndexRange(4);
    SearchCommand command(mAccount->id(), nullptr, query, options, SearchCommand::GAL);
    bool success = false;
    QVERIFY(run(command, &success));
    QVERIFY(success);
    QCOMPARE(command.status(), 1);
    QCOMPARE(command.storeStatus(), 1);
    QVERIFY(command.totalCount() >= 1);
    QCOMPARE(command.remainingCount(), qMax(0, command.totalCount() - 5));
    QStringList addresses;
    for (const EasGalItem &entry : command.galItems())
        addresses.append(entry.emailAddress());
    QVERIFY2(addresses.contains(mServer.value(QStringLiteral("EAS_EMAIL3"))), qPrintable(addresses.join(QLatin1Char(','))));

    // Nothing matches a text no one has.
    query.setGalQuery(mToken);
    SearchCommand nothing(mAccount->id(), nullptr, query, options, SearchCommand::GAL);
    QVERIFY(run(nothing, &success));
    QVERIFY(success);
    QCOMPARE(nothing.totalCount(), 0);
    QVERIFY(nothing.galItems().isEmpty());
}

void tst_RealServerOperations::outOfOfficeRoundTrip()
{
    // A week from tomorrow, in whole seconds: the server keeps no more.
    const QDateTime start = QDateTime(QDate::currentDate().addDays(1), QTime(8, 0), Qt::UTC);
    EasOofContainer away;
    away.setOofEnabled(true);
    away.setTimeRangeEnabled(true);
    away.setStartTime(start);
    away.setEndTime(start.addDays(7));
    away.setInternalMessage(mToken + QStringLiteral(" is away"));
    away.setExternalMessageEnabled(true);
    away.setExternalMessage(QStringLiteral("Away"));

    QVERIFY(oof(OofCommand::Set, away));
    EasOofContainer read;
    QVERIFY(oof(OofCommand::Get, EasOofContainer(), &read));
    QVERIFY(read.oofEnabled());
    QVERIFY(read.timeRangeEnabled());
    QCOMPARE(read.startTime(), away.startTime());
    QCOMPARE(read.endTime(), away.endTime());
    QVERIFY(read.internalMessageEnabled());
    QCOMPARE(read.internalMessage(), away.internalMessage());

    QVERIFY(setOofOff());
    EasOofContainer again;
    QVERIFY(oof(OofCommand::Get, EasOofContainer(), &again));
    QVERIFY(!again.oofEnabled());
    QVERIFY(!again.timeRangeEnabled());
}

// Texts edited for next time while out-of-office stays off are taken, and
// kept by a server that can.
void tst_RealServerOperations::outOfOfficeTextsSavedWhileOff()
{
    EasOofContainer later;
    later.setInternalMessage(mToken + QStringLiteral(" away next week"));
    later.setExternalMessageEnabled(true);
    later.setExternalMessage(mToken + QStringLiteral(" back on the 12th"));

    QVERIFY(oof(OofCommand::Set, later));
    EasOofContainer read;
    QVERIFY(oof(OofCommand::Get, EasOofContainer(), &read));
    QVERIFY(!read.oofEnabled());
    EAS_SKIP_ON_SERVER(mServer, RealServer::Horde, "takes the texts of a state that is off, and keeps none");
    // The server keeps one text for all senders.
    QCOMPARE(read.internalMessage(), later.internalMessage());
}

void tst_RealServerOperations::folderCreateRenameDelete_data()
{
    QTest::addColumn<unsigned int>("type");
    QTest::newRow("mail") << unsigned(EasFolderItem::UserCreatedMailFolder);
    QTest::newRow("calendar") << unsigned(EasFolderItem::UserCreatedCalendarFolder);
}

void tst_RealServerOperations::folderCreateRenameDelete()
{
    QFETCH(unsigned int, type);
    if (type == EasFolderItem::UserCreatedCalendarFolder)
        EAS_SKIP_ON_SERVER(mServer, RealServer::Horde,
                           "shows a device it does not know all calendars as one folder and refuses to create "
                           "another (Status 147)");
    QString syncKey;
    QVERIFY(!folders(&syncKey).isEmpty());

    const QString name = mToken + QStringLiteral(" folder");
    FolderCreateCommand create(mAccount->id(), QStringLiteral("0"), name, type, nullptr);
    create.setSyncKey(syncKey);
    bool success = false;
    QVERIFY(run(create, &success));
    QVERIFY(success);
    QCOMPARE(create.status(), 1);
    QVERIFY(!create.serverId().isEmpty());
    QVERIFY(!create.syncKey().isEmpty());
    QVERIFY(create.syncKey() != syncKey);
    QString serverId = create.serverId();

    // A FolderSync from scratch starts the device's folders anew: SOGo keeps
    // their ids, Horde gives them new ones; the name tells.
    QMap<QString, EasFolderItem> after = folders(&syncKey);
    if (mServer.kind() == RealServer::Horde) {
        for (const EasFolderItem &folder : after) {
            if (folder.displayName() == name)
                serverId = folder.serverId();
        }
    }
    QVERIFY2(after.contains(serverId), qPrintable(serverId));
    QCOMPARE(after.value(serverId).displayName(), name);
    QCOMPARE(int(after.value(serverId).type()), int(type));
    // Mail folders stand at the top as asked; this server files calendars
    // and address books below its personal ones.
    const QString parentId = after.value(serverId).serverParentId();
    if (type == EasFolderItem::UserCreatedMailFolder)
        QCOMPARE(parentId, QStringLiteral("0"));

    const QString renamed = mToken + QStringLiteral(" renamed");
    FolderUpdateCommand update(mAccount->id(), serverId, parentId, renamed, nullptr);
    update.setSyncKey(syncKey);
    QVERIFY(run(update, &success));
    QVERIFY(success);
    QCOMPARE(update.status(), 1);
    QVERIFY(!update.syncKey().isEmpty());

    // The server may give a renamed mail folder a new id; the name tells.
    after = folders(&syncKey);
    QString renamedId;
    for (const EasFolderItem &folder : after) {
        QVERIFY(folder.displayName() != name);
        if (folder.displayName() == renamed)
            renamedId = folder.serverId();
    }
    QVERIFY(!renamedId.isEmpty());

    FolderDeleteCommand remove(mAccount->id(), renamedId, nullptr);
    remove.setSyncKey(syncKey);
    QVERIFY(run(remove, &success));
    QVERIFY(success);
    QCOMPARE(remove.status(), 1);
    QVERIFY(!remove.syncKey().isEmpty());

    after = folders(&syncKey);
    QVERIFY(!after.contains(renamedId));
    for (const EasFolderItem &folder : after)
        QVERIFY(!folder.displayName().startsWith(mToken));
}

QTEST_GUILESS_MAIN(tst_RealServerOperations)
#include "tst_realserveroperations.moc"
