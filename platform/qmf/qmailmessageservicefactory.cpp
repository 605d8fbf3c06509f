/*
 * Finds message-service plug-ins in one folder and creates services and configurators from them by
 * key. The static methods share one table, which the first lookup fills and later ones reuse, so
 * setPluginDirectory must come before any other call. An unknown key gives null or false and no
 * error.
 */
#include "qmailmessageservicefactory.h"

#include "qmailmessageserviceplugin.h"

#include <QDir>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QMap>
#include <QPluginLoader>

namespace {
struct Plugins
{
    QString directory;
    bool loaded = false;
    QMap<QString, QMailMessageServicePluginInterface *> byKey;

    void load()
    {
        if (loaded)
            return;
        // Set before the scan, so a folder that is missing or has faulty plug-ins is not scanned
        // again in this process.
        loaded = true;
        if (directory.isEmpty())
            directory = QLibraryInfo::location(QLibraryInfo::PluginsPath) + QStringLiteral("/messageservices");
        const QDir dir(directory);
        for (const QString &name : dir.entryList(QDir::Files, QDir::Name)) {
            QPluginLoader loader(dir.filePath(name));
            // The metadata can be read without loading the library, so code from files with
            // another interface id is not run.
            if (loader.metaData().value(QStringLiteral("IID")).toString()
                != QLatin1String(QMailMessageServicePluginInterface_iid))
                continue;
            // The plug-in outlives the local loader: QPluginLoader's destructor does not unload
            // the library, so the pointers in byKey stay valid.
            auto *plugin = qobject_cast<QMailMessageServicePluginInterface *>(loader.instance());
            if (!plugin) {
                qWarning() << "Message-service plug-in" << name << "does not load:" << loader.errorString();
                continue;
            }
            // Files come in name order and insert replaces, so when two plug-ins share a key the
            // later file name wins.
            for (const QString &key : plugin->keys())
                byKey.insert(key, plugin);
        }
    }
};

Plugins &plugins()
{
    static Plugins p;
    return p;
}
} // namespace

// Only stores the path; load reads it once, and an empty path selects the default folder.
void QMailMessageServiceFactory::setPluginDirectory(const QString &path)
{
    plugins().directory = path;
}

QMailMessageServicePluginInterface *QMailMessageServiceFactory::plugin(const QString &key)
{
    plugins().load();
    return plugins().byKey.value(key);
}

// The keys come out sorted, as QMap iterates in key order; Any lists every plug-in without asking
// what it supports.
QStringList QMailMessageServiceFactory::keys(ServiceType type)
{
    plugins().load();
    QStringList keys;
    for (auto it = plugins().byKey.cbegin(); it != plugins().byKey.cend(); ++it) {
        if (type == Any || it.value()->supports(type))
            keys.append(it.key());
    }
    return keys;
}

bool QMailMessageServiceFactory::supports(const QString &key, ServiceType type)
{
    QMailMessageServicePluginInterface *p = plugin(key);
    return p && (type == Any || p->supports(type));
}

QMailMessageService *QMailMessageServiceFactory::createService(const QString &key, const QMailAccountId &id)
{
    QMailMessageServicePluginInterface *p = plugin(key);
    return p ? p->createService(id) : nullptr;
}

QMailMessageServiceConfigurator *QMailMessageServiceFactory::createServiceConfigurator(const QString &key)
{
    QMailMessageServicePluginInterface *p = plugin(key);
    return p ? p->createServiceConfigurator() : nullptr;
}
