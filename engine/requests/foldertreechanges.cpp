#include "foldertreechanges.h"

#include "debugtools.h"
#include "easdatabase.h"
#include "eastags.h"

#include <QHash>
#include <QSet>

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

// A server may add one folder twice in a reply: the later Add updates the
// first, so that the device holds one folder for the server id.
QList<EasFolderItem> oneAddEach(const QList<EasFolderItem> &added)
{
    QList<EasFolderItem> adds;
    QHash<QString, int> at;
    for (const EasFolderItem &folder : added) {
        const auto first = at.constFind(folder.serverId());
        if (first == at.cend()) {
            at.insert(folder.serverId(), adds.size());
            adds.append(folder);
            continue;
        }
        qCInfo(eas) << "the server added folder" << folder.serverId() << "twice, taking the later as its update";
        EasFolderItem &kept = adds[*first];
        kept.setServerParentId(folder.serverParentId());
        kept.setDisplayName(folder.displayName());
        kept.setType(folder.type());
    }
    return adds;
}

} // namespace

QList<FolderTreeChanges::Step> FolderTreeChanges::ofReply(const QList<EasFolderItem> &held,
                                                          const QList<EasFolderItem> &added,
                                                          const QList<EasFolderItem> &updated,
                                                          const QStringList &deleted)
{
    QHash<QString, EasFolderItem> stored;
    Tree before;
    for (const EasFolderItem &folder : held) {
        stored.insert(folder.serverId(), folder);
        before.setParent(folder.serverId(), folder.serverParentId());
    }
    QStringList removed;
    for (const QString &serverId : deleted) {
        if (stored.contains(serverId))
            removed.append(serverId);
        else
            qCInfo(eas) << "the server removed folder" << serverId << "that the device does not hold";
    }
    const QSet<QString> removedIds(removed.cbegin(), removed.cend());

    // A folder the device holds that the reply adds again without removing
    // it is the same folder, the server's still: it keeps its local id, its
    // mail and what waits to go up in it. One its store never took is added
    // to it.
    QList<EasFolderItem> fresh;
    QList<EasFolderItem> changed = updated;
    for (const EasFolderItem &folder : oneAddEach(added)) {
        const auto known = stored.constFind(folder.serverId());
        if (known == stored.cend() || removedIds.contains(folder.serverId())
            || (known->localId().isEmpty() && storeOf(known->type()) != Store::None)) {
            fresh.append(folder);
            continue;
        }
        EasFolderItem kept = folder;
        for (unsigned int field : {EasTag::FolderHierarchyDisplayName, EasTag::FolderHierarchyParentId,
                                   EasTag::FolderHierarchyType}) {
            if (!changes(kept, field))
                kept.appendChangedField(field);
        }
        changed.append(kept);
    }
    Tree after = before;
    // Where each folder is once the reply is made.
    QHash<QString, QString> parents;
    for (const EasFolderItem &folder : held)
        parents.insert(folder.serverId(), folder.serverParentId());
    QSet<QString> named;
    QSet<QString> addedIds;
    for (const EasFolderItem &folder : qAsConst(fresh)) {
        named.insert(folder.serverId());
        addedIds.insert(folder.serverId());
        after.setParent(folder.serverId(), folder.serverParentId());
        parents.insert(folder.serverId(), folder.serverParentId());
    }
    QStringList otherStore;
    for (const EasFolderItem &folder : qAsConst(changed)) {
        named.insert(folder.serverId());
        if (changes(folder, EasTag::FolderHierarchyParentId)) {
            after.setParent(folder.serverId(), folder.serverParentId());
            parents.insert(folder.serverId(), folder.serverParentId());
        }
        const auto known = stored.constFind(folder.serverId());
        if (known != stored.cend() && changes(folder, EasTag::FolderHierarchyType)
            && storeOf(folder.type()) != storeOf(known->type())) {
            qCInfo(eas) << "folder" << folder.serverId() << "changes its type from" << known->type() << "to"
                        << folder.type() << ", moving it to the store of that type";
            otherStore.append(folder.serverId());
        }
    }

    // What the server removes, with what lies under it once the reply's
    // moves are made. The server keeps a folder the reply names again and
    // does not remove, also below one that goes or is made again.
    Tree moved = before;
    for (const QString &serverId : qAsConst(named)) {
        if (!stored.contains(serverId) || removedIds.contains(serverId))
            continue;
        const QString parent = parents.value(serverId);
        moved.setParent(serverId, removedIds.contains(parent) ? QStringLiteral("0") : parent);
    }
    const QStringList going = moved.subtrees(removed);
    const QSet<QString> goingIds(going.cbegin(), going.cend());
    // A folder removed and named again, or moved to another store, leaves
    // and comes again as a new folder.
    QSet<QString> again(otherStore.cbegin(), otherStore.cend());
    for (const QString &serverId : removed) {
        if (named.contains(serverId))
            again.insert(serverId);
    }

    Step step;
    step.added = fresh;
    for (const EasFolderItem &folder : qAsConst(changed)) {
        if (again.contains(folder.serverId()))
            step.added.append(asAdd(folder, stored.value(folder.serverId())));
        else if (stored.contains(folder.serverId()) || addedIds.contains(folder.serverId()))
            step.updated.append(folder);
        else {
            qCInfo(eas) << "the server changed folder" << folder.serverId() << "that the device does not hold, adding it";
            step.added.append(asAdd(folder, EasFolderItem()));
        }
    }
    // A kept folder whose parent leaves, or comes only now, is given its
    // parent again, for each store to place it anew: under the folder that
    // comes, else where it puts a folder without a parent of its kind.
    QHash<QString, int> updatedAt;
    for (int i = 0; i < step.updated.size(); ++i)
        updatedAt.insert(step.updated.at(i).serverId(), i);
    QSet<QString> arriving;
    for (const EasFolderItem &folder : qAsConst(step.added))
        arriving.insert(folder.serverId());
    for (const EasFolderItem &kept : held) {
        const QString serverId = kept.serverId();
        const QString parent = parents.value(serverId);
        if (goingIds.contains(serverId) || arriving.contains(serverId)
            || !(goingIds.contains(parent) || arriving.contains(parent)))
            continue;
        const auto at = updatedAt.constFind(serverId);
        if (at != updatedAt.cend()) {
            setParent(step.updated[*at], parent);
            continue;
        }
        EasFolderItem folder;
        folder.setServerId(serverId);
        folder.setDisplayName(kept.displayName());
        folder.setType(kept.type());
        setParent(folder, parent);
        step.updated.append(folder);
    }

    for (const QString &serverId : going)
        after.remove(serverId);
    for (const QString &serverId : qAsConst(otherStore))
        after.remove(serverId);
    for (const EasFolderItem &folder : qAsConst(step.added))
        after.setParent(folder.serverId(), folder.serverParentId());
    // The moves first: a folder the reply adds below one it moves is not the
    // one that makes the loop.
    refuseCycles(step.updated, after, stored);
    refuseCycles(step.added, after, stored);

    // What leaves and comes again leaves first, in a step of its own: the
    // stores and the database know a folder by its server id.
    if (again.isEmpty()) {
        step.deleted = going;
        return {step};
    }
    Step leaving;
    leaving.deleted = going;
    for (const QString &serverId : qAsConst(otherStore)) {
        if (!goingIds.contains(serverId))
            leaving.deleted.append(serverId);
    }
    return {leaving, step};
}

QStringList FolderTreeChanges::withSubtrees(quint64 accountId, const QStringList &serverIds)
{
    Tree tree;
    for (const EasFolderItem &folder : EasDatabase::instance()->accountFolderItems(accountId))
        tree.setParent(folder.serverId(), folder.serverParentId());
    return tree.subtrees(serverIds);
}
