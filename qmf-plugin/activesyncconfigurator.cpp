/*
 * Identifies the service to account settings by two strings: the key, taken from the plugin class
 * so that both give the same value, and a display name that is translated at each call.
 */
#include "activesyncconfigurator.h"

#include "activesyncserviceplugin.h"
#include "exchangeactivesync_qlog.h"

#include <QCoreApplication>

ActiveSyncConfigurator::ActiveSyncConfigurator()
{
    EAS_QMF_LOG << "ActiveSyncConfigurator::ActiveSyncConfigurator()";
}

ActiveSyncConfigurator::~ActiveSyncConfigurator()
{
    EAS_QMF_LOG << Q_FUNC_INFO;
}

QString ActiveSyncConfigurator::service() const
{
    EAS_QMF_LOG << Q_FUNC_INFO;
    return ActiveSyncServicePlugin::serviceKey();
}

QString ActiveSyncConfigurator::displayName() const
{
    EAS_QMF_LOG << Q_FUNC_INFO;
    return QCoreApplication::translate("QMailMessageService", "Exchange ActiveSync");
}
