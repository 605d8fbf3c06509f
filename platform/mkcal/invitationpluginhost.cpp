/*
 * Loads the plug-ins of a folder once, at construction, and keeps each one under its plug-in name,
 * both as invitation handler and as plain QObject. Every send method finds its handler through
 * handlerOf() and passes back the handler's own result, or false when there is none.
 */
#include "invitationpluginhost.h"

#include "invitationhandlerinterface.h"
#include "serviceinterface.h"

#include <QDir>
#include <QLoggingCategory>
#include <QPluginLoader>

namespace mKCal {

namespace {
Q_LOGGING_CATEGORY(lcPlugins, "mkcal.plugins")
}

InvitationPluginHost::InvitationPluginHost(const QString &pluginDirectory, QObject *parent)
    : QObject(parent)
{
    const QDir folder(pluginDirectory);
    // Sorted by file name, so which of two plug-ins with the same name wins doesn't depend on
    // directory order.
    for (const QString &name : folder.entryList(QDir::Files, QDir::Name)) {
        QPluginLoader loader(folder.absoluteFilePath(name));
        // Null when the file can't be loaded; the cast below passes null on, so one check covers
        // both failures. Destroying the local loader does not unload the library, so the pointers
        // kept stay usable.
        QObject *instance = loader.instance();
        auto *handler = qobject_cast<InvitationHandlerInterface *>(instance);
        if (!handler) {
            qCWarning(lcPlugins) << "Not an invitation plug-in:" << name << loader.errorString();
            continue;
        }
        // The first plug-in of a name serves it.
        if (!mHandlers.contains(handler->pluginName())) {
            mHandlers.insert(handler->pluginName(), handler);
            // The handler interface is not a QObject, so service() needs this pointer to ask the
            // same instance for its other interface.
            mInstances.insert(handler->pluginName(), instance);
        }
    }
}

// The loader owns the instances: they live until the library is unloaded.
InvitationPluginHost::~InvitationPluginHost() = default;

ServiceInterface *InvitationPluginHost::service(const QString &pluginName) const
{
    return qobject_cast<ServiceInterface *>(mInstances.value(pluginName));
}

InvitationHandlerInterface *InvitationPluginHost::handlerOf(const Notebook::Ptr &notebook) const
{
    // A null notebook and an unknown plug-in name both end as a null handler, which callers turn
    // into false.
    InvitationHandlerInterface *handler = notebook ? mHandlers.value(notebook->pluginName()) : nullptr;
    if (!handler)
        qCWarning(lcPlugins) << "No invitation plug-in for notebook"
                             << (notebook ? notebook->pluginName() : QString());
    return handler;
}

bool InvitationPluginHost::sendInvitation(const Notebook::Ptr &notebook,
                                          const KCalendarCore::Incidence::Ptr &invitation, const QString &body)
{
    InvitationHandlerInterface *handler = handlerOf(notebook);
    return handler && handler->sendInvitation(notebook->account(), notebook->uid(), invitation, body);
}

bool InvitationPluginHost::sendUpdate(const Notebook::Ptr &notebook, const KCalendarCore::Incidence::Ptr &invitation,
                                      const QString &body)
{
    InvitationHandlerInterface *handler = handlerOf(notebook);
    return handler && handler->sendUpdate(notebook->account(), invitation, body);
}

bool InvitationPluginHost::sendResponse(const Notebook::Ptr &notebook,
                                        const KCalendarCore::Incidence::Ptr &invitation, const QString &body)
{
    InvitationHandlerInterface *handler = handlerOf(notebook);
    return handler && handler->sendResponse(notebook->account(), invitation, body);
}

} // namespace mKCal
