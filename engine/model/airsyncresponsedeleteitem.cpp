/*
 * Clearing assigns a default-constructed answer, which also resets the inherited fields.
 */
#include "airsyncresponsedeleteitem.h"

void AirSyncResponseDeleteItem::clear()
{
    *this = AirSyncResponseDeleteItem();
}
