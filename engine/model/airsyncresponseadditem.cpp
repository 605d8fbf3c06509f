/*
 * Clearing assigns a default-constructed answer, which also resets the inherited fields.
 */
#include "airsyncresponseadditem.h"

void AirSyncResponseAddItem::clear()
{
    *this = AirSyncResponseAddItem();
}
