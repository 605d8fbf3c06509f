#ifndef ACTIVESYNCSERVICEPLUGIN_H
#define ACTIVESYNCSERVICEPLUGIN_H

#include <qmailmessageserviceplugin.h>

// The message server's entry to the service: makes one service per account
// whose configuration names the key "tessarileas-email".
class ActiveSyncServicePlugin : public QMailMessageServicePlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "com.vorka.TessarilEasPluginHandlerFactoryInterface")
public:
    ActiveSyncServicePlugin();

    // "tessarileas-email".
    static const QString &serviceKey();

    QString key() const override;
    bool supports(QMailMessageServiceFactory::ServiceType type) const override;
    bool supports(QMailMessageMetaDataFwd::MessageType type) const override;
    QMailMessageService *createService(const QMailAccountId &id) override;
    QMailMessageServiceConfigurator *createServiceConfigurator() override;
};

#endif // ACTIVESYNCSERVICEPLUGIN_H
