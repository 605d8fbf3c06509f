/*
 * Resets a result by assigning a default-constructed object over it.
 */
#include "itemoperationsemptyfoldercontentsitem.h"

void ItemOperationsEmptyFolderContentsItem::clear()
{
    *this = ItemOperationsEmptyFolderContentsItem();
}
