#include "alwaysonmanager.h"

#include "debugtools.h"

AlwaysOnManager::AlwaysOnManager(quint64 accountId, QObject *parent)
    : QObject(parent)
    , mAccountId(accountId)
{
}

void AlwaysOnManager::setAlwaysOnScheduling(bool on)
{
    qCInfo(eas) << "start, enabledAlwaysOn:" << (on ? "true" : "false");
    mAlwaysOn = on;
}

bool AlwaysOnManager::alwaysOnScheduling() const
{
    return mAlwaysOn;
}
