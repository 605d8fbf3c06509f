/*
 * Deletion adds only its type; SyncCommandBasic::encode writes the Delete elements.
 */
#include "synccommanddelete.h"

SyncCommandDelete::SyncCommandDelete(QObject *parent)
    : SyncCommandBasic(parent)
{
}

SyncCommandDelete::~SyncCommandDelete() = default;
