#ifndef SYNCPLUGINLOADER_H
#define SYNCPLUGINLOADER_H

#include <QObject>
#include <QString>

namespace Buteo {

class ClientPlugin;
class PluginCbInterface;
class SyncProfile;

// The object a plug-in file exports: the framework loads the file, takes this
// object by its interface id and asks it for plug-ins.
class SyncPluginLoader : public QObject
{
    Q_OBJECT
public:
    explicit SyncPluginLoader(QObject *parent = nullptr);
    ~SyncPluginLoader() override;

    // A new client plug-in for the profile, owned by the caller; null when the
    // file holds none.
    virtual ClientPlugin *createClientPlugin(const QString &pluginName, const SyncProfile &profile,
                                             PluginCbInterface *cbInterface);
};

} // namespace Buteo

#define SyncPluginLoaderIid "com.buteo.msyncd.SyncPluginLoader/1.0"
Q_DECLARE_INTERFACE(Buteo::SyncPluginLoader, SyncPluginLoaderIid)

#endif // SYNCPLUGINLOADER_H
