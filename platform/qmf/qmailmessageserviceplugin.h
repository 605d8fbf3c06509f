#ifndef QMAILMESSAGESERVICEPLUGIN_H
#define QMAILMESSAGESERVICEPLUGIN_H

#include "qmailaccountid.h"
#include "qmailmessagemetadatafwd.h"
#include "qmailmessageservicefactory.h"

#include <QObject>
#include <QStringList>
#include <QtPlugin>

class QMailMessageService;
class QMailMessageServiceConfigurator;

// The interface of a message-service plug-in, as the message server finds
// it by its interface id and its key.
class QMailMessageServicePluginInterface
{
public:
    virtual ~QMailMessageServicePluginInterface() = default;

    virtual QStringList keys() const = 0;
    virtual QString key() const = 0;
    virtual bool supports(QMailMessageServiceFactory::ServiceType type) const = 0;
    virtual bool supports(QMailMessageMetaDataFwd::MessageType type) const = 0;
    // The caller owns what these make.
    virtual QMailMessageService *createService(const QMailAccountId &id) = 0;
    virtual QMailMessageServiceConfigurator *createServiceConfigurator() = 0;
};

#define QMailMessageServicePluginInterface_iid "com.vorka.TessarilEasPluginHandlerFactoryInterface"
Q_DECLARE_INTERFACE(QMailMessageServicePluginInterface, QMailMessageServicePluginInterface_iid)

// The base of a plug-in's root object.
class QMailMessageServicePlugin : public QObject, public QMailMessageServicePluginInterface
{
    Q_OBJECT
    Q_INTERFACES(QMailMessageServicePluginInterface)
public:
    QMailMessageServicePlugin();
    ~QMailMessageServicePlugin() override;

    // The plug-in's one key.
    QStringList keys() const override;
};

#endif // QMAILMESSAGESERVICEPLUGIN_H
