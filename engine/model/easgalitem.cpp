/*
 * Resets a search result by assigning a default-constructed one, which puts the picture status
 * back to 0.
 */
#include "easgalitem.h"

void EasGalItem::clear()
{
    *this = EasGalItem();
}
