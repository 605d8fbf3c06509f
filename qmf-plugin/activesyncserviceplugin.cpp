/*
 * Answers the message server's questions about what this plugin offers and creates its objects on
 * request. The key defined here also reaches the service and the configurator through
 * serviceKey(), so a change to it alters all three together.
 */
#include "activesyncserviceplugin.h"

#include "activesyncconfigurator.h"
#include "activesyncservice.h"
#include "exchangeactivesync_qlog.h"

namespace {
const QString kServiceKey = QStringLiteral("tessarileas-email");
} // namespace

ActiveSyncServicePlugin::ActiveSyncServicePlugin()
{
    EAS_QMF_LOG << "ActiveSyncServicePlugin::ActiveSyncServicePlugin()";
}

const QString &ActiveSyncServicePlugin::serviceKey()
{
    return kServiceKey;
}

QString ActiveSyncServicePlugin::key() const
{
    EAS_QMF_LOG << Q_FUNC_INFO;
    return kServiceKey;
}

bool ActiveSyncServicePlugin::supports(QMailMessageServiceFactory::ServiceType type) const
{
    EAS_QMF_LOG << Q_FUNC_INFO;
    // Exact comparison: Source and Sink each give true, while another type such as Storage gives
    // false.
    return type == QMailMessageServiceFactory::Source || type == QMailMessageServiceFactory::Sink;
}

bool ActiveSyncServicePlugin::supports(QMailMessageMetaDataFwd::MessageType type) const
{
    EAS_QMF_LOG << Q_FUNC_INFO;
    return type == QMailMessageMetaDataFwd::Email;
}

QMailMessageService *ActiveSyncServicePlugin::createService(const QMailAccountId &id)
{
    EAS_QMF_LOG << Q_FUNC_INFO;
    // Each call makes a new object and keeps no pointer to it here.
    return new ActiveSyncService(id);
}

QMailMessageServiceConfigurator *ActiveSyncServicePlugin::createServiceConfigurator()
{
    EAS_QMF_LOG << Q_FUNC_INFO;
    return new ActiveSyncConfigurator();
}
