#ifndef FOLDERSTORERECORD_H
#define FOLDERSTORERECORD_H

#include "easfolderitem.h"

#include <QList>
#include <QStringList>

// Folders the local stores made or removed for a change the server accepted
// while the engine database could not take it. The FolderSync key stays the
// one before the change, so the next FolderSync reports the change again;
// the record lets it reach the database without the stores making it twice.
// Kept while the process runs; main thread only.
class FolderStoreRecord
{
public:
    // The stores made these folders (with the local ids they gave) and
    // removed the folders of these server ids.
    static void record(quint64 accountId, const QList<EasFolderItem> &added, const QStringList &deleted);

    // Moves the changes of a FolderSync result that the stores already made
    // out of added and deleted into made and removed; the folders of made
    // carry the local ids the stores gave them.
    static void takeMade(quint64 accountId, QList<EasFolderItem> &added, QStringList &deleted,
                         QList<EasFolderItem> &made, QStringList &removed);
    // The engine database now holds these changes.
    static void forget(quint64 accountId, const QList<EasFolderItem> &made, const QStringList &removed);
};

#endif // FOLDERSTORERECORD_H
