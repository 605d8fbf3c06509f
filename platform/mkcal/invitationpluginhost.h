#ifndef MKCAL_INVITATIONPLUGINHOST_H
#define MKCAL_INVITATIONPLUGINHOST_H

#include "notebook.h"

#include <KCalendarCore/Incidence>

#include <QHash>
#include <QObject>
#include <QStringList>

class InvitationHandlerInterface;
class ServiceInterface;

namespace mKCal {

// The calendar's side of its scheduling plug-ins: loads every plug-in of a
// folder that implements the invitation-handler interface and hands a
// notebook's invitations, updates and answers to the one whose plug-in name
// is the notebook's, with the notebook's account. A notebook no plug-in
// serves is refused (false).
class InvitationPluginHost : public QObject
{
    Q_OBJECT
public:
    explicit InvitationPluginHost(const QString &pluginDirectory, QObject *parent = nullptr);
    ~InvitationPluginHost() override;

    // The names of the plug-ins loaded.
    QStringList pluginNames() const { return mHandlers.keys(); }
    InvitationHandlerInterface *handler(const QString &pluginName) const { return mHandlers.value(pluginName); }
    // Null when that plug-in answers no service questions.
    ServiceInterface *service(const QString &pluginName) const;

    bool sendInvitation(const Notebook::Ptr &notebook, const KCalendarCore::Incidence::Ptr &invitation,
                        const QString &body = QString());
    bool sendUpdate(const Notebook::Ptr &notebook, const KCalendarCore::Incidence::Ptr &invitation,
                    const QString &body = QString());
    bool sendResponse(const Notebook::Ptr &notebook, const KCalendarCore::Incidence::Ptr &invitation,
                      const QString &body = QString());

private:
    InvitationHandlerInterface *handlerOf(const Notebook::Ptr &notebook) const;

    QHash<QString, InvitationHandlerInterface *> mHandlers;
    QHash<QString, QObject *> mInstances;
};

} // namespace mKCal

#endif // MKCAL_INVITATIONPLUGINHOST_H
