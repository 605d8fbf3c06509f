/*
 * Fetching adds only its type; SyncCommandBasic::encode writes the Fetch elements.
 */
#include "synccommandfetch.h"

SyncCommandFetch::SyncCommandFetch(QObject *parent)
    : SyncCommandBasic(parent)
{
}

SyncCommandFetch::~SyncCommandFetch() = default;
