#ifndef QMAILMESSAGESERVICEFACTORY_H
#define QMAILMESSAGESERVICEFACTORY_H

#include "qmailaccountid.h"

#include <QString>
#include <QStringList>

class QMailMessageService;
class QMailMessageServiceConfigurator;
class QMailMessageServicePluginInterface;

// The message-service plug-ins of a folder, found by their interface id and
// told apart by their keys. Loaded once per process.
class QMailMessageServiceFactory
{
public:
    enum ServiceType { Any = 0, Source = 1, Sink = 2, Storage = 3 };

    // The folder to load from, before the first use; else "messageservices"
    // in Qt's plug-in folder.
    static void setPluginDirectory(const QString &path);
    static QStringList keys(ServiceType type = Any);
    static bool supports(const QString &key, ServiceType type);
    // Null when no plug-in has the key; the caller owns what it gets.
    static QMailMessageService *createService(const QString &key, const QMailAccountId &id);
    static QMailMessageServiceConfigurator *createServiceConfigurator(const QString &key);

private:
    static QMailMessageServicePluginInterface *plugin(const QString &key);
};

#endif // QMAILMESSAGESERVICEFACTORY_H
