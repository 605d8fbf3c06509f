/*
 * Runs the client engine against a loopback server and lets a test look at the outcome from both
 * ends. start() has to succeed first: it makes the account inside the engine fixture and keeps the
 * server, the user and the account pointer that the later calls rely on. Local results are then
 * read from the mail store, and the server's own state over IMAP through RealServer.
 */
#include "realserverengine.h"

#include "alwaysonmanager.h"
#include "commandfixture.h"
#include "easaccount.h"
#include "exchangeactivesync.h"
#include "localstores.h"
#include "pingrequest.h"
#include "realserver.h"
#include "requestfixture.h"
#include "syncrequest.h"

#include <QDebug>
#include <QRandomGenerator>
#include <climits>
#include <qmailstore.h>

namespace {
// The protocol's FilterTypes for every mail and for one day back.
const int kAllMail = 0;
const int kOneDay = 1;
// The fixed share of a synchronisation's time limit, granted even when no items are expected.
const int kSyncBaseMs = 120000;
// A loaded machine's honest synchronisation of an item, with room to spare.
const int kSyncItemMs = 250;
} // namespace

RealServerEngine::RealServerEngine() = default;

RealServerEngine::~RealServerEngine()
{
    // The account was handed out by the engine, so the pointer is dropped before the engine is
    // destroyed.
    mAccount = nullptr;
    mEngine.reset();
}

bool RealServerEngine::start(const RealServer &server, quint16 port, QString *why, const QString &userNumber,
                             Mail mail)
{
    mUser = server.user(userNumber);
    // An unknown number gives a user with an empty name; it is caught here, before any device or
    // account is made.
    if (mUser.name.isEmpty()) {
        *why = QStringLiteral("no user %1 in the server's settings").arg(userNumber);
        return false;
    }
    // Only the address is kept, so the server object must outlive the use of this one.
    mServer = &server;
    EasTest::becomeNewDevice();
    qputenv("EAS_NETWORK_ONLINE", "1");
    mEngine.reset(new EngineFixture);
    const quint64 id = EasTest::addServerAccount(mEngine->accounts(), QStringLiteral("127.0.0.1"), port, mUser.name,
                                                 mUser.password);
    if (!id) {
        *why = QStringLiteral("the account, its identity or its messaging account cannot be made");
        return false;
    }
    const QString provider = QStringLiteral("tessarileas");
    // The services are set up before the engine starts. WithoutMail switches mail off; otherwise
    // WithAllMail stores 0 and WithMail 1 as the mail age.
    if (mail == WithoutMail)
        mEngine->accounts().setServiceEnabled(id, ExchangeActiveSync::emailServiceName(provider), false);
    else
        mEngine->accounts().setValues(id, ExchangeActiveSync::emailServiceName(provider),
                                      {{QStringLiteral("sync_past_time"), mail == WithAllMail ? kAllMail : kOneDay}});
    mEngine->accounts().setValues(id, ExchangeActiveSync::contactsServiceName(provider),
                                  {{QStringLiteral("sync_local"), true}});
    if (!mEngine->start()) {
        *why = QStringLiteral("the engine does not start");
        return false;
    }
    mAccount = mEngine->account(id);
    if (!mAccount)
        *why = QStringLiteral("the engine has no account %1").arg(id);
    return mAccount != nullptr;
}

EasAccount *RealServerEngine::account() const
{
    return mAccount;
}

int RealServerEngine::sync(int items)
{
    SyncRequest request(mAccount->id(), 1);
    // Blocks until the request ends. With 1000 items the limit is 120000 + 1000 * 250 = 370000 ms;
    // the sum is made in 64 bits and capped, so a huge count cannot overflow int.
    return EasTest::runRequest(request, int(qMin<qint64>(kSyncBaseMs + qint64(items) * kSyncItemMs, INT_MAX)));
}

bool RealServerEngine::chooseInbox()
{
    const QMailFolderId inbox =
            QMailStore::instance()->account(QMailAccountId(mAccount->id())).standardFolder(QMailFolder::InboxFolder);
    // The Inbox becomes the whole list of chosen folders, not an addition to it.
    return inbox.isValid() && LocalStores::setFoldersToSync(mAccount->id(), {inbox});
}

QString RealServerEngine::defaultFolderLocalId(EasFolderItem::FolderType type) const
{
    return LocalStores::folderLocalId(mAccount->id(), type);
}

void RealServerEngine::setAccountEnabled(bool enabled)
{
    mEngine->accounts().setEnabled(mAccount->id(), enabled);
}

bool RealServerEngine::pinging() const
{
    AlwaysOnManager *manager = mAccount ? mAccount->alwaysOnManager() : nullptr;
    if (!manager)
        return false;
    // A finished Ping may still be a child of the manager, so finding one is not enough: it must
    // also be incomplete.
    for (const PingRequest *request : manager->findChildren<PingRequest *>()) {
        if (!request->isCompleted())
            return true;
    }
    return false;
}

bool RealServerEngine::deliverMail(const QString &subject, QString *why) const
{
    const QString from = mServer->value(QStringLiteral("EAS_EMAIL2"));
    const QString &to = mUser.address;
    // The random Message-ID keeps two mails with the same subject distinct. The subject goes into
    // the header as it is, so it must hold no line break.
    const QByteArray message = "From: " + from.toUtf8() + "\r\nTo: " + to.toUtf8() + "\r\nSubject: "
            + subject.toUtf8() + "\r\nDate: " + QDateTime::currentDateTimeUtc().toString(Qt::RFC2822Date).toUtf8()
            + "\r\nMessage-ID: <" + QByteArray::number(QRandomGenerator::global()->generate64(), 16)
            + "@example.test>\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nDelivered while the phone waits.\r\n";
    return mServer->sendMail(from, to, message, why);
}

int RealServerEngine::storedMails(const QString &subject) const
{
    // Matches the whole subject, in whichever folder of the account, whereas the IMAP queries
    // below accept a subject that merely holds the text.
    return QMailStore::instance()->countMessages(QMailMessageKey::parentAccountId(QMailAccountId(mAccount->id()))
                                                 & QMailMessageKey::subject(subject));
}

int RealServerEngine::imapCount(const QString &mailbox, const QString &subject) const
{
    int count = -1;
    QString why;
    if (!mServer->imapCount(mUser.name, mUser.password, mailbox, subject, &count, &why))
        qWarning() << why;
    return count;
}

QList<QStringList> RealServerEngine::imapFlags(const QString &mailbox, const QString &subject) const
{
    // An empty list means no match or a failed query; only the warning tells them apart.
    QList<QStringList> flags;
    QString why;
    if (!mServer->imapFlags(mUser.name, mUser.password, mailbox, subject, &flags, &why))
        qWarning() << why;
    return flags;
}

// Messages flagged (\Seen), (\Seen \Deleted) and () count as 2. A failed query gives 0 too, with a
// warning.
int RealServerEngine::liveOnServer(const QString &mailbox, const QString &subject) const
{
    int live = 0;
    for (const QStringList &flags : imapFlags(mailbox, subject))
        live += flags.contains(QStringLiteral("\\Deleted")) ? 0 : 1;
    return live;
}
