#include "foldertreechanges.h"

#include "debugtools.h"
#include "easdatabase.h"
#include "eastags.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace {

enum class Store { None, Mail, Calendar, Contacts };

Store storeOf(EasFolderItem::FolderType type)
{
    EasFolderItem folder;
    folder.setType(type);
    return folder.isEmail() ? Store::Mail
            : folder.isCalendar() ? Store::Calendar
            : folder.isContacts() ? Store::Contacts
                                  : Store::None;
}

bool isTop(const QString &parentId)
{
    return parentId.isEmpty() || parentId == QLatin1String("0");
}

bool changes(const EasFolderItem &folder, unsigned int field)
{
    return folder.changedFields().contains(field);
}

void setParent(EasFolderItem &folder, const QString &parentId)
{
    folder.setServerParentId(parentId);
    if (!changes(folder, EasTag::FolderHierarchyParentId))
        folder.appendChangedField(EasTag::FolderHierarchyParentId);
}

// Folders by their parents' server ids.
class Tree
{
public:
    void setParent(const QString &serverId, const QString &parentId)
    {
        mParents.insert(serverId, parentId);
        mChildren.clear();
    }
    void remove(const QString &serverId)
    {
        mParents.remove(serverId);
        mChildren.clear();
    }

    // The roots and the folders under them, each once, roots first.
    QStringList subtrees(const QStringList &roots) const
    {
        if (mChildren.isEmpty()) {
            for (auto it = mParents.cbegin(); it != mParents.cend(); ++it)
                mChildren[it.value()].append(it.key());
        }
        QStringList all;
        QSet<QString> seen;
        for (const QString &root : roots) {
            if (!seen.contains(root)) {
                seen.insert(root);
                all.append(root);
            }
        }
        for (int i = 0; i < all.size(); ++i) {
            for (const QString &child : mChildren.value(all.at(i))) {
                if (!seen.contains(child)) {
                    seen.insert(child);
                    all.append(child);
                }
            }
        }
        return all;
    }

    // Whether the way up from the folder leads back to it; a cycle above it
    // ends the walk too.
    bool underItself(const QString &serverId) const
    {
        QSet<QString> passed;
        for (QString at = mParents.value(serverId); !isTop(at) && mParents.contains(at); at = mParents.value(at)) {
            if (at == serverId)
                return true;
            if (passed.contains(at))
                return false;
            passed.insert(at);
        }
        return false;
    }

private:
    QHash<QString, QString> mParents;
    mutable QHash<QString, QStringList> mChildren;
};

// A folder given whole, with what an update leaves out from the stored one.
EasFolderItem asAdd(const EasFolderItem &update, const EasFolderItem &stored)
{
    EasFolderItem folder;
    folder.setServerId(update.serverId());
    const bool known = !stored.serverId().isEmpty();
    const auto given = [&](unsigned int field) { return !known || changes(update, field); };
    folder.setServerParentId(given(EasTag::FolderHierarchyParentId) ? update.serverParentId() : stored.serverParentId());
    folder.setDisplayName(given(EasTag::FolderHierarchyDisplayName) ? update.displayName() : stored.displayName());
    folder.setType(given(EasTag::FolderHierarchyType) ? update.type() : stored.type());
    return folder;
}

// A move under the folder itself, or under one below it, is refused: the
// folder keeps the parent the database holds, else goes to the top.
void refuseCycles(QList<EasFolderItem> &changed, Tree &tree, const QHash<QString, EasFolderItem> &stored)
{
    for (bool refused = true; refused;) {
        refused = false;
        for (EasFolderItem &folder : changed) {
            if (!tree.underItself(folder.serverId()))
                continue;
            const QString kept = stored.value(folder.serverId()).serverParentId();
            qCWarning(eas) << "refusing to move folder" << folder.serverId() << "under" << folder.serverParentId()
                           << ": it would be below itself";
            tree.setParent(folder.serverId(), kept);
            if (tree.underItself(folder.serverId()) || kept.isEmpty()) {
                tree.setParent(folder.serverId(), QStringLiteral("0"));
                setParent(folder, QStringLiteral("0"));
            } else {
                setParent(folder, kept);
            }
            refused = true;
        }
    }
}

// Address books do not nest: one that would leave only with a folder above
// it, and that comes again as an address book, stays, with its contacts and
// the user's unsent changes; it gets the folder as it comes again, as an
// update. One the server itself removes or moves to another store leaves.
QHash<QString, EasFolderItem> addressBooksStaying(const QStringList &leaving,
                                                  const QHash<QString, EasFolderItem> &stored,
                                                  const QList<EasFolderItem> &added,
                                                  const QHash<QString, EasFolderItem> &updates,
                                                  const QSet<QString> &removedIds, const QSet<QString> &goingIds,
                                                  const QStringList &otherStore)
{
    QHash<QString, EasFolderItem> staying;
    for (const QString &serverId : leaving) {
        const auto known = stored.constFind(serverId);
        if (known == stored.cend() || storeOf(known->type()) != Store::Contacts || removedIds.contains(serverId)
            || otherStore.contains(serverId) || staying.contains(serverId))
            continue;
        EasFolderItem comes;
        const auto add = std::find_if(added.cbegin(), added.cend(),
                                      [&serverId](const EasFolderItem &folder) { return folder.serverId() == serverId; });
        if (add != added.cend())
            comes = asAdd(*add, EasFolderItem());
        else if (updates.contains(serverId))
            comes = asAdd(updates.value(serverId), *known);
        else if (!goingIds.contains(serverId))
            comes = asAdd(*known, *known);
        if (comes.serverId().isEmpty() || storeOf(comes.type()) != Store::Contacts)
            continue;
        for (unsigned int field : {EasTag::FolderHierarchyParentId, EasTag::FolderHierarchyDisplayName,
                                   EasTag::FolderHierarchyType}) {
            if (!changes(comes, field))
                comes.appendChangedField(field);
        }
        staying.insert(serverId, comes);
    }
    return staying;
}

} // namespace

QList<FolderTreeChanges::Step> FolderTreeChanges::ofReply(quint64 accountId, const QList<EasFolderItem> &added,
                                                          const QList<EasFolderItem> &updated,
                                                          const QStringList &deleted)
{
    QHash<QString, EasFolderItem> stored;
    Tree before;
    for (const EasFolderItem &folder : EasDatabase::instance()->accountFolderItems(accountId)) {
        stored.insert(folder.serverId(), folder);
        before.setParent(folder.serverId(), folder.serverParentId());
    }
    Tree after = before;
    QSet<QString> named;
    QSet<QString> addedIds;
    for (const EasFolderItem &folder : added) {
        named.insert(folder.serverId());
        addedIds.insert(folder.serverId());
        after.setParent(folder.serverId(), folder.serverParentId());
    }
    QHash<QString, EasFolderItem> updates;
    QStringList otherStore;
    for (const EasFolderItem &folder : updated) {
        named.insert(folder.serverId());
        updates.insert(folder.serverId(), folder);
        if (changes(folder, EasTag::FolderHierarchyParentId))
            after.setParent(folder.serverId(), folder.serverParentId());
        const auto known = stored.constFind(folder.serverId());
        if (known != stored.cend() && changes(folder, EasTag::FolderHierarchyType)
            && storeOf(folder.type()) != storeOf(known->type())) {
            qCInfo(eas) << "folder" << folder.serverId() << "changes its type from" << known->type() << "to"
                        << folder.type() << ", moving it to the store of that type";
            otherStore.append(folder.serverId());
        }
    }

    // What the server removes, with what lies under it once the reply's moves
    // are made; what it keeps of that subtree it names again in the reply. A
    // folder the reply moves under one it makes again under a removed id is
    // under the new one.
    QStringList removed;
    for (const QString &serverId : deleted) {
        if (stored.contains(serverId))
            removed.append(serverId);
        else
            qCInfo(eas) << "the server removed folder" << serverId << "that the device does not hold";
    }
    const QSet<QString> removedIds(removed.cbegin(), removed.cend());
    Tree moved = before;
    for (const EasFolderItem &folder : updated) {
        if (changes(folder, EasTag::FolderHierarchyParentId)) {
            const QString parent = folder.serverParentId();
            const bool madeAgain = addedIds.contains(parent) && removedIds.contains(parent);
            moved.setParent(folder.serverId(), madeAgain ? QStringLiteral("0") : parent);
        }
    }
    const QStringList going = moved.subtrees(removed) + otherStore;
    const QSet<QString> goingIds(going.cbegin(), going.cend());
    // A folder that leaves and comes again in one reply leaves first, and the
    // stores take its subtree with it as it stands now.
    QStringList again;
    for (const QString &serverId : going) {
        if (named.contains(serverId))
            again.append(serverId);
    }
    const QHash<QString, EasFolderItem> staying = addressBooksStaying(before.subtrees(again) + going, stored, added,
                                                                      updates, removedIds, goingIds, otherStore);
    QStringList first = before.subtrees(again);
    for (int i = first.size() - 1; i >= 0; --i) {
        if (staying.contains(first.at(i)))
            first.removeAt(i);
    }
    const QSet<QString> firstIds(first.cbegin(), first.cend());

    Step step;
    for (const EasFolderItem &folder : added) {
        if (!staying.contains(folder.serverId()))
            step.added.append(folder);
    }
    for (const QString &serverId : going) {
        if (!firstIds.contains(serverId) && !staying.contains(serverId))
            step.deleted.append(serverId);
    }
    for (const QString &serverId : first) {
        if (addedIds.contains(serverId))
            continue;
        if (updates.contains(serverId))
            step.added.append(asAdd(updates.value(serverId), stored.value(serverId)));
        else if (!goingIds.contains(serverId))
            step.added.append(asAdd(stored.value(serverId), stored.value(serverId)));
    }
    step.updated = staying.values();
    for (const EasFolderItem &folder : updated) {
        if (firstIds.contains(folder.serverId()) || staying.contains(folder.serverId()))
            continue;
        if (stored.contains(folder.serverId()) || addedIds.contains(folder.serverId())) {
            step.updated.append(folder);
            continue;
        }
        qCInfo(eas) << "the server changed folder" << folder.serverId() << "that the device does not hold, adding it";
        step.added.append(asAdd(folder, EasFolderItem()));
    }

    for (const QString &serverId : going)
        after.remove(serverId);
    for (const EasFolderItem &folder : qAsConst(step.added))
        after.setParent(folder.serverId(), folder.serverParentId());
    for (const EasFolderItem &folder : staying)
        after.setParent(folder.serverId(), folder.serverParentId());
    // The moves first: a folder the reply adds below one it moves is not the
    // one that makes the loop.
    refuseCycles(step.updated, after, stored);
    refuseCycles(step.added, after, stored);

    if (first.isEmpty())
        return {step};
    Step leaving;
    leaving.deleted = first;
    return {leaving, step};
}

QStringList FolderTreeChanges::withSubtrees(quint64 accountId, const QStringList &serverIds)
{
    Tree tree;
    for (const EasFolderItem &folder : EasDatabase::instance()->accountFolderItems(accountId))
        tree.setParent(folder.serverId(), folder.serverParentId());
    return tree.subtrees(serverIds);
}
