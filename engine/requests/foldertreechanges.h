#ifndef FOLDERTREECHANGES_H
#define FOLDERTREECHANGES_H

#include "easfolderitem.h"

#include <QList>
#include <QStringList>

// Folder hierarchy changes as the stores and the engine database must take
// them for the folder tree on the device to stay the server's. A server
// lists the changes of one reply in no useful order, names a folder's
// removal alone though its subfolders go with it, and may send what no tree
// can hold (a folder under itself): each store applies its adds, then its
// updates, then its removals, so the changes are put in that shape here,
// once, over the folders the engine database holds.
//
// Every walk over the tree here visits each folder once, whatever the
// stored parents say.
class FolderTreeChanges
{
public:
    // One round of changes for the stores and the database.
    struct Step
    {
        QList<EasFolderItem> added;
        QList<EasFolderItem> updated;
        QStringList deleted;
    };

    // The changes of one FolderSync reply over the folders held, to apply
    // step by step:
    // - a removed folder goes with the folders under it, but those the
    //   reply names again (added or updated) and does not remove: the
    //   server keeps them, and so does the device, never removed and made
    //   again, with their local ids, mail and waiting changes;
    // - a folder the reply adds twice is one folder: the later add is an
    //   update of the first;
    // - an add of a folder the device holds and the reply does not remove
    //   is an update of it;
    // - a folder removed and added again, or moved to another store by a
    //   type change, leaves in a first step and comes again in the next;
    //   the folders kept under it take their parent again there;
    // - a folder the device holds whose parent only this reply adds takes
    //   its parent again, for the stores to put it under it;
    // - an update of a folder the device never had adds it;
    // - a move that would put a folder under itself is refused for that
    //   folder (logged), which keeps its parent.
    // held is what the database holds, read before: the work touches no
    // database, and may run off the main thread.
    static QList<Step> ofReply(const QList<EasFolderItem> &held, const QList<EasFolderItem> &added,
                               const QList<EasFolderItem> &updated, const QStringList &deleted);

    // These folders and every folder the database holds under them.
    static QStringList withSubtrees(quint64 accountId, const QStringList &serverIds);
};

#endif // FOLDERTREECHANGES_H
