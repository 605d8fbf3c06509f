#ifndef ACTIVESYNCCONFIGURATOR_H
#define ACTIVESYNCCONFIGURATOR_H

#include <qmailmessageserviceconfigurator.h>

// Names the service for the framework's account settings.
class ActiveSyncConfigurator : public QMailMessageServiceConfigurator
{
public:
    ActiveSyncConfigurator();
    ~ActiveSyncConfigurator() override;

    QString service() const override;
    QString displayName() const override;
};

#endif // ACTIVESYNCCONFIGURATOR_H
