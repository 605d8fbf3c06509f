/*
 * Makes sort keys for folder queries from the property numbers of QMailFolderKey, so conditions
 * and ordering share one column mapping.
 */
#ifndef QMAILFOLDERSORTKEY_H
#define QMAILFOLDERSORTKEY_H

#include "qmailfolderkey.h"
#include "qmailsortkey.h"

class QMailFolderSortKey : public QMailSortKey<QMailFolderSortKey>
{
public:
    static QMailFolderSortKey id(Qt::SortOrder order = Qt::AscendingOrder) { return sortBy(QMailFolderKey::Id, order); }
    static QMailFolderSortKey path(Qt::SortOrder order = Qt::AscendingOrder) { return sortBy(QMailFolderKey::Path, order); }
    // Sorts by the name as shown, which is the path for a folder without a display name.
    static QMailFolderSortKey displayName(Qt::SortOrder order = Qt::AscendingOrder) { return sortBy(QMailFolderKey::DisplayName, order); }
};

#endif // QMAILFOLDERSORTKEY_H
