/*
 * Sends the folder sync key and takes the changes that the server lists in return. Control passes
 * from start() to handleFinished(), which hands the reply body to parse() on a pool thread; the
 * result returns through a future watcher to takeParsed(), which alone writes the result members.
 * The member mParse names the parse that is still wanted, so clearing or replacing it is enough to
 * discard an older one.
 */
#include "foldersynccommand.h"

#include "debugtools.h"
#include "eastags.h"
#include "foldersyncresponseparser.h"
#include "protocolutils.h"
#include "requestwriter.h"
#include "wbxmlencoder.h"

#include <QFutureWatcher>
#include <QNetworkRequest>
#include <QtConcurrent>

namespace {
// For the log: a folder with id 5 named Inbox becomes "5 Inbox".
QStringList folderNames(const QList<EasFolderItem> &folders)
{
    QStringList names;
    for (const EasFolderItem &folder : folders)
        names.append(folder.serverId() + QLatin1Char(' ') + folder.displayName());
    return names;
}
} // namespace

FolderSyncCommand::FolderSyncCommand(quint64 accountId, QObject *parent)
    : BaseProtocolCommand(accountId, parent)
{
}

void FolderSyncCommand::setSyncKey(const QString &syncKey)
{
    mSyncKey = syncKey;
}

QString FolderSyncCommand::syncKey() const
{
    return mSyncKey;
}

QList<EasFolderItem> FolderSyncCommand::addedItems() const
{
    return mAddedItems;
}

QList<EasFolderItem> FolderSyncCommand::updatedItems() const
{
    return mUpdatedItems;
}

QStringList FolderSyncCommand::deletedItems() const
{
    return mDeletedItems;
}

void FolderSyncCommand::start()
{
    QNetworkRequest request;
    if (!beginRequest(request, QLatin1String(ProtocolUtils::CommandFolderSync)))
        return;
    if (mSyncKey.isEmpty()) {
        qCCritical(eas) << "No sync key";
        endUnsent();
        return;
    }
    postBody(request, encodeBody(mSyncKey), "Sending folder sync command via POST:");
}

QByteArray FolderSyncCommand::encodeBody(const QString &syncKey)
{
    WbxmlEncoder encoder;
    RequestWriter writer(encoder);
    writer.open(EasTag::FolderHierarchyFolderSync);
    writer.text(EasTag::FolderHierarchySyncKey, syncKey);
    return encoder.encoded();
}

// Carries everything from the pool thread back by value, so the two threads share no parser and no
// member of the command.
struct FolderSyncCommand::Parsed
{
    bool ready = false;
    int status = 0;
    QString syncKey;
    QList<EasFolderItem> added;
    QList<EasFolderItem> updated;
    QStringList deleted;
};

// Runs on a pool thread: touches nothing but the body it was given.
FolderSyncCommand::Parsed FolderSyncCommand::parse(const QByteArray &body)
{
    Parsed parsed;
    // An empty body counts as a good reply without changes: status 0, empty lists and no key, so
    // takeParsed() keeps the key that was sent.
    if (body.isEmpty()) {
        parsed.ready = true;
        return parsed;
    }
    FolderSyncResponseParser parser;
    parser.parse(body);
    parsed.ready = parser.ready();
    parsed.status = parser.status();
    parsed.syncKey = parser.syncKey();
    parsed.added = parser.addedItems();
    parsed.updated = parser.updatedItems();
    parsed.deleted = parser.deletedItems();
    return parsed;
}

void FolderSyncCommand::handleFinished(QNetworkReply *reply)
{
    QByteArray body;
    if (!takeReplyBody(reply, "Received folder sync command reply:", body))
        return;
    auto *watcher = new QFutureWatcher<Parsed>(this);
    mParse = watcher;
    // Connected before setFuture(), so that a parse that finishes at once is not missed. The
    // watcher's deleteLater() takes effect when control is back in the event loop, so result() can
    // still be read below.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher]() {
        watcher->deleteLater();
        // A stop, or a later run, left this parse behind.
        if (mParse != watcher)
            return;
        mParse.clear();
        takeParsed(watcher->result());
    });
    // The body is copied into the call, so the parse does not depend on this command or the reply
    // staying alive.
    watcher->setFuture(QtConcurrent::run(&FolderSyncCommand::parse, body));
}

void FolderSyncCommand::takeParsed(const Parsed &parsed)
{
    if (!replyParsed(parsed.ready))
        return;
    mStatus = parsed.status;
    // An empty key would block every later FolderSync of the account: the
    // key sent stays the valid one.
    if (!parsed.syncKey.isEmpty())
        mSyncKey = parsed.syncKey;
    // The lists are replaced, not appended to, so they describe the latest parsed reply alone.
    mAddedItems = parsed.added;
    mUpdatedItems = parsed.updated;
    mDeletedItems = parsed.deleted;
    qCInfo(eas) << "Status:" << mStatus << "SyncKey:" << mSyncKey << "added:" << folderNames(mAddedItems)
                << "updated:" << folderNames(mUpdatedItems) << "deleted:" << mDeletedItems;
    end(true);
}

void FolderSyncCommand::stop()
{
    // The pool thread cannot be interrupted and runs to its end. Clearing mParse makes the
    // finished handler drop the result, should it still be called before the watcher is deleted.
    if (mParse) {
        mParse->deleteLater();
        mParse.clear();
    }
    BaseProtocolCommand::stop();
}

bool FolderSyncCommand::sendsOnce() const
{
    // The initial key "0" asks for the whole hierarchy, so such a request can be repeated without
    // losing changes; under a later key, such as "7", this returns true.
    return !mSyncKey.isEmpty() && mSyncKey != QLatin1String(ProtocolUtils::InitialSyncKey);
}
