/*
 * Holds the status and collection id of one emptied folder; the reply parser fills one instance,
 * copies it into a list at the end tag and clears it for reuse.
 */
#ifndef ITEMOPERATIONSEMPTYFOLDERCONTENTSITEM_H
#define ITEMOPERATIONSEMPTYFOLDERCONTENTSITEM_H

#include <QString>

// The result of one EmptyFolderContents of an ItemOperations reply.
class ItemOperationsEmptyFolderContentsItem
{
public:
    int status() const { return mStatus; }
    void setStatus(int status) { mStatus = status; }
    QString collectionId() const { return mCollectionId; }
    void setCollectionId(const QString &collectionId) { mCollectionId = collectionId; }

    void clear();

private:
    int mStatus = 0;
    QString mCollectionId;
};

#endif // ITEMOPERATIONSEMPTYFOLDERCONTENTSITEM_H
