/*
 * Resets the item root by making its server id null.
 */
#include "eascommonbase.h"

void EasCommonBase::clear()
{
    mServerId = QString();
}
