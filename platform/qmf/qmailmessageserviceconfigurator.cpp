/*
 * Supplies the default for a service that asks nothing of an account's settings: an empty map.
 */
#include "qmailmessageserviceconfigurator.h"

QMailMessageServiceConfigurator::QMailMessageServiceConfigurator() = default;

QMailMessageServiceConfigurator::~QMailMessageServiceConfigurator() = default;

QVariantMap QMailMessageServiceConfigurator::serviceConstraints(QMailMessageServiceFactory::ServiceType) const
{
    return QVariantMap();
}
