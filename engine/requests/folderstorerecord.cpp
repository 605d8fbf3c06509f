/*
 * Remembers in memory, per account, which folder changes the stores carried out ahead of the
 * database. record() fills an account's entry, takeMade() only reads it and forget() clears it, so
 * a FolderSync that fails before forget() finds the same changes again on the next try.
 */
#include "folderstorerecord.h"

#include <QHash>
#include <QSet>

namespace {
struct AccountRecord
{
    QHash<QString, EasFolderItem> made; // by server id
    QSet<QString> removed;
};

QHash<quint64, AccountRecord> &records()
{
    static QHash<quint64, AccountRecord> all;
    return all;
}
} // namespace

void FolderStoreRecord::record(quint64 accountId, const QList<EasFolderItem> &added, const QStringList &deleted)
{
    AccountRecord &record = records()[accountId];
    for (const EasFolderItem &folder : added) {
        // Without a local id there is nothing to carry over, so the folder stays in added and goes
        // to the stores as usual.
        if (!folder.localId().isEmpty())
            record.made.insert(folder.serverId(), folder);
    }
    for (const QString &serverId : deleted) {
        // A folder made and then removed must not be matched later with a local id that is gone.
        record.made.remove(serverId);
        record.removed.insert(serverId);
    }
    if (record.made.isEmpty() && record.removed.isEmpty())
        records().remove(accountId);
}

void FolderStoreRecord::takeMade(quint64 accountId, QList<EasFolderItem> &added, QStringList &deleted,
                                 QList<EasFolderItem> &made, QStringList &removed)
{
    const auto found = records().constFind(accountId);
    if (found == records().constEnd())
        return;
    // With A and B added and only B recorded, added ends as A and made gains B; erase() already
    // returns the next position.
    for (auto it = added.begin(); it != added.end();) {
        const auto stored = found->made.constFind(it->serverId());
        if (stored == found->made.constEnd()) {
            ++it;
            continue;
        }
        // The server's view of the folder, in the place the stores gave it.
        EasFolderItem folder = *it;
        folder.setLocalId(stored->localId());
        folder.setLocalParentId(stored->localParentId());
        folder.setSavedInStorage(stored->savedInStorage());
        made.append(folder);
        it = added.erase(it);
    }
    for (auto it = deleted.begin(); it != deleted.end();) {
        if (found->removed.contains(*it)) {
            removed.append(*it);
            it = deleted.erase(it);
        } else {
            ++it;
        }
    }
}

void FolderStoreRecord::forget(quint64 accountId, const QList<EasFolderItem> &made, const QStringList &removed)
{
    const auto found = records().find(accountId);
    if (found == records().end())
        return;
    for (const EasFolderItem &folder : made)
        found->made.remove(folder.serverId());
    for (const QString &serverId : removed)
        found->removed.remove(serverId);
    // Dropping the emptied entry lets takeMade() return early for this account.
    if (found->made.isEmpty() && found->removed.isEmpty())
        records().erase(found);
}
