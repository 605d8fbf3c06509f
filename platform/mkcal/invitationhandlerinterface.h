#ifndef MKCAL_INVITATIONHANDLERINTERFACE_H
#define MKCAL_INVITATIONHANDLERINTERFACE_H

#include <KCalendarCore/Incidence>

#include <QString>
#include <QtPlugin>

// What a plug-in of the calendar storage implements to send a notebook's
// scheduling mails: invitations, updates (a cancellation included) and the
// user's answers. The storage picks the plug-in whose pluginName() equals
// the notebook's plug-in name and passes the notebook's account.
class InvitationHandlerInterface
{
public:
    virtual ~InvitationHandlerInterface() = default;

    virtual bool sendInvitation(const QString &accountId, const QString &notebookUid,
                                const KCalendarCore::Incidence::Ptr &invitation, const QString &body) = 0;
    virtual bool sendUpdate(const QString &accountId, const KCalendarCore::Incidence::Ptr &invitation,
                            const QString &body) = 0;
    virtual bool sendResponse(const QString &accountId, const KCalendarCore::Incidence::Ptr &invitation,
                              const QString &body) = 0;
    virtual QString pluginName() const = 0;
};

// The library spells its interface id so.
Q_DECLARE_INTERFACE(InvitationHandlerInterface, "org.kde.Organizer.InvitationHanderInterface/1.0")

#endif // MKCAL_INVITATIONHANDLERINTERFACE_H
