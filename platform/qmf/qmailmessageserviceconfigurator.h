#ifndef QMAILMESSAGESERVICECONFIGURATOR_H
#define QMAILMESSAGESERVICECONFIGURATOR_H

#include "qmailmessageservicefactory.h"

#include <QString>
#include <QVariantMap>

// Names a service and its display name for the account settings.
class QMailMessageServiceConfigurator
{
public:
    QMailMessageServiceConfigurator();
    virtual ~QMailMessageServiceConfigurator();

    virtual QString service() const = 0;
    virtual QString displayName() const = 0;
    // What the service asks of an account's settings; none unless it says.
    virtual QVariantMap serviceConstraints(QMailMessageServiceFactory::ServiceType type) const;
};

#endif // QMAILMESSAGESERVICECONFIGURATOR_H
