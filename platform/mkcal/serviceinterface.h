/*
 * Declares the questions a calendar plug-in can answer about its notebooks, such as names,
 * attachments and sharing. InvitationPluginHost::service() obtains it by casting the plug-in's
 * root object, so one object can implement it beside the invitation handler.
 */
#ifndef MKCAL_SERVICEINTERFACE_H
#define MKCAL_SERVICEINTERFACE_H

#include "notebook.h"

#include <KCalendarCore/Incidence>

#include <QString>
#include <QStringList>
#include <QtPlugin>

// What the calendar asks a plug-in about the notebooks it serves. Operations
// a service does not offer answer false or empty and set error().
class ServiceInterface
{
public:
    enum ErrorCode { ErrorOk = 0, ErrorNoAccount = 1, ErrorNotSupported = 2, ErrorInternal = 3 };

    virtual ~ServiceInterface() = default;

    // Separately built plug-ins call through this order of virtual methods: inserting, removing or
    // reordering one breaks those not rebuilt.
    virtual QString icon() const = 0;
    virtual QString uiName() const = 0;
    virtual bool multiCalendar() const = 0;
    virtual QString emailAddress(const mKCal::Notebook::Ptr &notebook) = 0;
    virtual QString displayName(const mKCal::Notebook::Ptr &notebook) const = 0;
    virtual bool downloadAttachment(const mKCal::Notebook::Ptr &notebook, const QString &uri,
                                    const QString &path) = 0;
    virtual bool deleteAttachment(const mKCal::Notebook::Ptr &notebook, const KCalendarCore::Incidence::Ptr &incidence,
                                  const QString &uri) = 0;
    virtual bool shareNotebook(const mKCal::Notebook::Ptr &notebook, const QStringList &sharedWith) = 0;
    virtual QStringList sharedWith(const mKCal::Notebook::Ptr &notebook) = 0;
    virtual QString serviceName() const = 0;
    virtual QString defaultNotebook() const = 0;
    virtual bool checkProductId(const QString &productId) const = 0;
    virtual int error() const = 0;
};

// qobject_cast compares this string, so host and plug-in must carry exactly the same one;
// otherwise the cast gives null.
Q_DECLARE_INTERFACE(ServiceInterface, "com.nokia.Organiser.ServiceInterface/1.0")

#endif // MKCAL_SERVICEINTERFACE_H
