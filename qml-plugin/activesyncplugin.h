#ifndef ACTIVESYNCPLUGIN_H
#define ACTIVESYNCPLUGIN_H

#include <QQmlExtensionPlugin>

// The account set-up and settings screens' types, under the URI the engine
// gives, version 1.0.
class ActiveSyncPlugin : public QQmlExtensionPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "com.vorka.tessarileas")

public:
    void registerTypes(const char *uri) override;
    void initializeEngine(QQmlEngine *engine, const char *uri) override;
};

#endif // ACTIVESYNCPLUGIN_H
