/*
 * Clearing assigns a default-constructed answer, which also resets the inherited fields.
 */
#include "airsyncresponsechangeitem.h"

void AirSyncResponseChangeItem::clear()
{
    *this = AirSyncResponseChangeItem();
}
