/*
 * Moves messages to another folder in the local store by reading their metadata, changing the
 * folder ids and writing all changes back in one update.
 */
#include "qmaildisconnected.h"

#include "qmailmessage.h"
#include "qmailstore.h"

void QMailDisconnected::moveToFolder(const QMailMessageIdList &ids, const QMailFolderId &folderId)
{
    QMailStore *store = QMailStore::instance();
    if (!folderId.isValid() || !store)
        return;
    QList<QMailMessageMetaData> moved;
    for (const QMailMessageId &id : ids) {
        QMailMessageMetaData message = store->messageMetaData(id);
        if (!message.id().isValid() || message.parentFolderId() == folderId)
            continue;
        // Moved from folder 5 to 7 and on to 9, a message keeps 5 as its previous folder; moved
        // back to 5, it has none again.
        if (!message.previousParentFolderId().isValid())
            message.setPreviousParentFolderId(message.parentFolderId());
        else if (message.previousParentFolderId() == folderId)
            message.setPreviousParentFolderId(QMailFolderId());
        message.setParentFolderId(folderId);
        moved.append(message);
    }
    QList<QMailMessageMetaData *> changes;
    // The pointers refer to elements of moved, so that list must not change until the update is
    // done.
    for (QMailMessageMetaData &message : moved)
        changes.append(&message);
    if (!changes.isEmpty())
        store->updateMessages(changes);
}
