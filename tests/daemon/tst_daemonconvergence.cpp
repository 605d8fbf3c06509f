#include "contactstorageimpl.h"
#include "convergencemodel.h"
#include "convergenceoperations.h"
#include "cuttingproxy.h"
#include "daemonprocess.h"
#include "easdbusinterfaceproxy.h"
#include "localstores.h"
#include "realserver.h"
#include "realserverdaemon.h"
#include "servicesignals.h"

#include <QContactManager>
#include <QRandomGenerator>
#include <QSettings>
#include <QtTest>
#include <qmaildisconnected.h>
#include <qmailstore.h>

QTCONTACTS_USE_NAMESPACE

// Random changes on the phone and on the server, round after round, each
// round's synchronisation through the daemon maybe broken: a reply cut, a
// 503, a reply held, then lost, the daemon killed, the folder list
// started again or its reply cut, the collections' sync keys refused, the
// calendar, contacts or mail switched off during it and on again. Then
// clean synchronisations, and each side compared with a model of what both
// must hold: mails read, unread, moved and deleted, events and contacts
// added, edited and deleted, an occurrence of a series changed, server
// folders made and removed; and what the phone alone holds kept there,
// also through the server's Change and Delete of a contact holding it:
// drafts, downloaded attachments, contact details past the protocol's
// slots or of kinds it has no field for (a picture among them), folders
// the user made, events taken into the phone's own calendar or of a rule
// the server cannot carry; the mailbox searched twice, its results
// replaced. The web deletes contacts holding what only the phone has, which
// goes with them, and removes e-mails the phone uploaded; it deletes events
// the phone holds on a rule the server cannot carry, which go on the phone
// too; it writes identical contacts and gives them new uids at once, which
// stay two, each under its local id. The phone changes an item while a
// restarted folder list or refused keys are written. No fault gives a mail
// the phone shows a new local id.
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

private:
    // One round: changes on both sides, a fault maybe, a synchronisation.
    void round(int number);
    int sync();
    // A synchronisation during which, after the time given, the phone
    // makes a change of the kind, as a road may be writing then.
    int syncWithPhoneChange(int afterMs, ConvergenceModel::Kind kind);
    void chooseFoldersAgain();
    void waitOutSyncSecond();
    // The mail folders the app synchronises: the Inbox, the Trash and the
    // Drafts.
    bool chooseFolders();

    RealServer mServer;
    RealServerDaemon mDaemon;
    QScopedPointer<CuttingProxy> mProxy;
    QScopedPointer<QContactManager> mAddressBook;
    QScopedPointer<ConvergenceModel> mModel;
    QScopedPointer<ConvergenceOperations> mOperations;
    QRandomGenerator mRandom;
    quint64 mSeed = 0;
    int mRounds = 0;
    quint64 mAccount = 0;
    qint64 mLastSyncSecond = 0;
    qint64 mLastSyncMs = 1000;
    QMap<QString, int> mFaults;
    // The phone's mails before the last round's fault, to be compared once
    // more after the next synchronisation.
    QMultiHash<QString, QPair<quint64, quint64>> mIdsBefore;
    int mIdsSince = 0;
    QString mIdsRoad;
    // What the daemons that ended wrote.
    QString mLog;
};

namespace {
const int kSyncTimeout = 120000;
// The server keeps its whole time to answer, so a held reply that must not
// come is lost by the proxy rather than outwaited.
const int kHeldMs = 5000;
} // namespace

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
    mModel.reset(new ConvergenceModel(QStringLiteral("Cv%1").arg(QRandomGenerator::global()->generate(), 0, 36)));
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
    // The back-off after a broken exchange waited out in a hundredth.
    options.timeScale = QStringLiteral("0.01");
    // Contacts made on the phone go up.
    options.contactsSettings.insert(QStringLiteral("sync_local"), true);
    QString why;
    QVERIFY2(mDaemon.start(mServer, QStringLiteral("4"), &why, options), qPrintable(why));
    mAccount = mDaemon.accountId();
    mAddressBook.reset(new QContactManager(ContactStorageImpl::EngineName));
    mOperations.reset(new ConvergenceOperations(*mModel, mServer, mDaemon, *mAddressBook, mRandom));
    mOperations->setUp();
    QCOMPARE(sync(), 0);
    QVERIFY(chooseFolders());
    QCOMPARE(sync(), 0);
}

bool tst_DaemonConvergence::chooseFolders()
{
    QMailFolderIdList folders;
    for (const EasFolderItem::FolderType type : {EasFolderItem::DefaultInboxFolder,
                                                 EasFolderItem::DefaultDeletedItemsFolder,
                                                 EasFolderItem::DefaultDraftsFolder}) {
        folders.append(LocalStores::mailFolder(mAccount, type));
        if (!folders.last().isValid())
            return false;
    }
    return LocalStores::setFoldersToSync(mAccount, folders);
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
    if (mOperations)
        mOperations->cleanUp();
}

void tst_DaemonConvergence::chooseFoldersAgain()
{
    // The app chooses the folders again when a hierarchy started again
    // brought them under new ids.
    QMailAccount account = QMailStore::instance()->account(QMailAccountId(mAccount));
    if (!account.foldersToSync().isEmpty()
        && !account.foldersToSync().contains(LocalStores::mailFolder(mAccount, EasFolderItem::DefaultInboxFolder)))
        chooseFolders();
}

int tst_DaemonConvergence::syncWithPhoneChange(int afterMs, ConvergenceModel::Kind kind)
{
    chooseFoldersAgain();
    ServiceSignals &service = *mDaemon.service();
    const qulonglong request = ServiceSignals::idOf(service.proxy()->sync(mAccount));
    QTest::qWait(afterMs);
    mOperations->phoneChange(kind);
    service.waitForEnd(request, kSyncTimeout);
    mLastSyncSecond = QDateTime::currentSecsSinceEpoch();
    return service.endStatus(request);
}

int tst_DaemonConvergence::sync()
{
    chooseFoldersAgain();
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

void tst_DaemonConvergence::round(int number)
{
    // Changes of the synchronisation's second on either side would wait
    // for the next one.
    waitOutSyncSecond();
    const ConvergenceModel::Kind kinds[] = {ConvergenceModel::Mail, ConvergenceModel::Event,
                                            ConvergenceModel::Contact};
    const int phoneChanges = 1 + int(mRandom.bounded(4u));
    for (int i = 0; i < phoneChanges; ++i) {
        // One change in four makes what the phone alone holds.
        if (mRandom.bounded(4u) == 0)
            mOperations->phoneOnlyChange();
        else
            mOperations->phoneChange(kinds[mRandom.bounded(3u)]);
        if (QTest::currentTestFailed())
            return;
    }
    const int serverChanges = 1 + int(mRandom.bounded(3u));
    for (int i = 0; i < serverChanges; ++i) {
        const int which = int(mRandom.bounded(9u));
        if (which == 0)
            mOperations->serverFolderChange();
        else if (which == 1)
            mOperations->serverDraftChange();
        else if (which == 2)
            mOperations->serverTwinsChange();
        else
            mOperations->serverChange(kinds[mRandom.bounded(3u)]);
        if (QTest::currentTestFailed())
            return;
    }

    // A fault in about a third of the rounds.
    int fault = mRandom.bounded(3u) == 0 ? 1 + int(mRandom.bounded(8u)) : 0;
    // Drawn whether used or not, so that a seed's draws do not hang on the
    // timings.
    const qint64 cutBytes = qint64(mRandom.bounded(1500u));
    const double killShare = mRandom.generateDouble() * 1.2;
    const ConvergenceModel::Kind switched = kinds[mRandom.bounded(3u)];
    // The folder list restarted or the keys refused, the phone changes an
    // item while the road writes, in half of those rounds.
    const bool changeDuring = mRandom.bounded(2u) == 0;
    if (mOperations->takeRenumbered())
        fault = cutBytes % 2 ? 5 : 6;
    const QString serviceName = switched == ConvergenceModel::Mail ? QStringLiteral("mail")
            : switched == ConvergenceModel::Event                  ? QStringLiteral("calendar")
                                                                  : QStringLiteral("contacts");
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
        mProxy->loseNextReply(QStringLiteral("Sync"), kHeldMs);
        faultName = QStringLiteral("reply held, then lost");
        break;
    case 4:
        faultName = QStringLiteral("daemon killed");
        break;
    case 5:
        mProxy->replaceNextReply(QStringLiteral("FolderSync"), ConvergenceOperations::hierarchyRestartReply());
        faultName = QStringLiteral("folder list restarted");
        break;
    case 6:
        // The server takes none of the phone's changes.
        mProxy->answerNext(QStringLiteral("Sync"), 200, mOperations->refusedKeysReply());
        faultName = QStringLiteral("sync keys refused");
        break;
    case 7:
        // The changes not yet gone up stay and go up once the service is
        // back. Switched on again at once, the collection is taken again
        // while the reply to the old key is on its way.
        if (cutBytes % 2)
            faultName = QStringLiteral("%1 switched off and on during the synchronisation").arg(serviceName);
        else
            faultName = QStringLiteral("%1 switched off during the synchronisation, on when it ended").arg(serviceName);
        break;
    case 8:
        // The folder list is sent for again, never taken from the start at
        // the cost of what the phone shows.
        mProxy->cutNextReply(QStringLiteral("FolderSync"), cutBytes % 200);
        faultName = QStringLiteral("folder list reply cut");
        break;
    default:
        break;
    }
    // No road gives a mail the phone shows a new local id.
    const QMultiHash<QString, QPair<quint64, quint64>> idsBefore = mOperations->phoneMailIds();
    if (fault == 4 || fault == 7) {
        ServiceSignals &service = *mDaemon.service();
        const qint64 after = qint64(killShare * mLastSyncMs);
        const qulonglong request = ServiceSignals::idOf(service.proxy()->sync(mAccount));
        QTest::qWait(int(after));
        faultName += QStringLiteral(" after %1 ms").arg(after);
        if (fault == 7) {
            const bool onAtOnce = cutBytes % 2;
            mOperations->switchService(switched, false);
            if (onAtOnce && !QTest::currentTestFailed())
                mOperations->switchService(switched, true);
            service.waitForEnd(request, kSyncTimeout);
            status = service.endStatus(request);
            if (!onAtOnce && !QTest::currentTestFailed())
                mOperations->switchService(switched, true);
            if (QTest::currentTestFailed())
                return;
            mLastSyncSecond = QDateTime::currentSecsSinceEpoch();
        }
    }
    if (fault == 4) {
        mDaemon.process()->kill();
        mLog += mDaemon.process()->errorOutput() + QStringLiteral("\n--- killed and started again\n");
        QString why;
        QVERIFY2(mDaemon.restart(&why, QStringLiteral("0.01")), qPrintable(why));
        mLastSyncSecond = QDateTime::currentSecsSinceEpoch();
        status = -1;
    } else if ((fault == 5 || fault == 6) && changeDuring) {
        const int after = int(killShare * mLastSyncMs);
        status = syncWithPhoneChange(after, switched);
        if (QTest::currentTestFailed())
            return;
        faultName += QStringLiteral(", a phone change %1 ms into it").arg(after);
    } else if (fault != 7) {
        status = sync();
    }
    if (fault && fault != 4 && fault != 7) {
        if (!mProxy->applied())
            faultName += QStringLiteral(" (no exchange met it)");
        mProxy->disarm();
    }
    if (fault)
        mFaults[faultName.section(QLatin1String(" after"), 0, 0)
                        .section(QLatin1String(" ("), 0, 0)
                        .section(QLatin1String(" ms into"), 0, 0)
                        .remove(QRegularExpression(QStringLiteral(" \\d+$")))]++;
    // The road's retake may end in the next round's synchronisation.
    if (!mIdsRoad.isEmpty())
        mOperations->compareMailIds(mIdsBefore, mIdsSince, mIdsRoad);
    mIdsRoad.clear();
    if (fault) {
        mOperations->compareMailIds(idsBefore, mModel->seenThrough(), faultName);
        mIdsBefore = idsBefore;
        mIdsSince = mModel->seenThrough();
        mIdsRoad = faultName;
    }
    const QStringList operations = mOperations->takeRoundOperations();
    qInfo().noquote() << QStringLiteral("round %1: %2; %3, synchronisation %4")
                                 .arg(number)
                                 .arg(operations.isEmpty() ? QStringLiteral("no change")
                                                           : operations.join(QStringLiteral(", ")))
                                 .arg(faultName.isEmpty() ? QStringLiteral("no fault") : faultName)
                                 .arg(status);
    mModel->roundEnded(!fault && status == 0);
}

// The phone moves a mail to the Trash; the server moves it and the daemon is
// killed before the answer comes. Then the phone deletes the mail, whose
// deletion goes up under the id before the move (Horde answers "not found",
// SOGo "done"): it follows the mail to the Trash, and the mail is gone on
// both sides.
void tst_DaemonConvergence::deletionAfterLostMoveAnswer()
{
    ConvergenceModel::Item item;
    item.number = mModel->takeNumber();
    mModel->mails().append(item);
    const QString subject = mModel->mailSubject(item.number);
    QVERIFY(mServer.change({QStringLiteral("mail-send"), QStringLiteral("--from"), QStringLiteral("bob"),
                            QStringLiteral("--to"), mDaemon.user().name, QStringLiteral("--subject"), subject}));
    QTRY_VERIFY_WITH_TIMEOUT(sync() == 0 && mOperations->phoneMails(subject).size() == 1, kSyncTimeout);

    // Armed first: the daemon may go on its own once the mail moves. The
    // proxy counts the rounds' faults too.
    const int applied = mProxy->applied();
    mProxy->delayNext(QStringLiteral("MoveItems"), kSyncTimeout);
    QMailDisconnected::moveToFolder({mOperations->phoneMails(subject).first().id()},
                                    LocalStores::mailFolder(mAccount, EasFolderItem::DefaultDeletedItemsFolder));
    mDaemon.service()->proxy()->sync(mAccount);
    QTRY_VERIFY_WITH_TIMEOUT(mProxy->applied() > applied
                                     && mOperations->liveOnServer(QStringLiteral("Trash"), subject) == 1,
                             kSyncTimeout);
    mDaemon.process()->kill();
    mLog += mDaemon.process()->errorOutput() + QStringLiteral("\n--- killed and started again\n");
    mProxy->disarm();
    QString why;
    QVERIFY2(mDaemon.restart(&why, QStringLiteral("0.01")), qPrintable(why));

    const QList<QMailMessageMetaData> moved = mOperations->phoneMails(subject);
    QCOMPARE(moved.size(), 1);
    QVERIFY(QMailStore::instance()->removeMessage(moved.first().id(), QMailStore::CreateRemovalRecord));
    QCOMPARE(sync(), 0);
    QCOMPARE(sync(), 0);
    const int inbox = mOperations->liveOnServer(QStringLiteral("INBOX"), subject);
    const int trash = mOperations->liveOnServer(QStringLiteral("Trash"), subject);
    qInfo() << "the mail on the server: Inbox" << inbox << "Trash" << trash << "- on the phone"
            << mOperations->phoneMails(subject).size();
    QCOMPARE(inbox, 0);
    QCOMPARE(trash, 0);
    QVERIFY(mOperations->phoneMails(subject).isEmpty());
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
    mOperations->compareAll(mLog + mDaemon.process()->errorOutput());

    int operations = 0;
    for (int count : mOperations->operations())
        operations += count;
    int faults = 0;
    for (int count : qAsConst(mFaults))
        faults += count;
    const QStringList found = mModel->foundTexts();
    qInfo().noquote() << QStringLiteral("seed %1 on %2: %3 rounds, %4 operations, %5 faults, %6 divergences")
                                 .arg(mSeed)
                                 .arg(mServer.name())
                                 .arg(mRounds)
                                 .arg(operations)
                                 .arg(faults)
                                 .arg(found.size());
    for (auto it = mOperations->operations().cbegin(); it != mOperations->operations().cend(); ++it)
        qInfo().noquote() << "  operation" << it.key() << it.value();
    for (auto it = mFaults.cbegin(); it != mFaults.cend(); ++it)
        qInfo().noquote() << "  fault" << it.key() << it.value();
    for (auto it = mModel->divergences().cbegin(); it != mModel->divergences().cend(); ++it)
        qInfo().noquote() << "  divergence" << it.key() << it.value();
    for (auto it = mModel->accepted().cbegin(); it != mModel->accepted().cend(); ++it)
        qInfo().noquote() << "  accepted" << it.key() << it.value();
    QVERIFY2(found.isEmpty(), qPrintable(QStringLiteral("seed %1: ").arg(mSeed) + found.join(QLatin1Char('\n'))));
}

QTEST_GUILESS_MAIN(tst_DaemonConvergence)
#include "tst_daemonconvergence.moc"
