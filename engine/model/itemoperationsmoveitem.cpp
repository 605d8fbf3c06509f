/*
 * Empties a move result by assigning a fresh default object.
 */
#include "itemoperationsmoveitem.h"

void ItemOperationsMoveItem::clear()
{
    *this = ItemOperationsMoveItem();
}
