/*
 * Attaches an account id to a QObject as a property and reads it back, so the id travels with the
 * object.
 */
#include "protocolutils.h"

#include "debugtools.h"

#include <QObject>
#include <QVariant>

namespace {
const char kAccountIdProperty[] = "AsAccountId";
}

const char *const ProtocolUtils::ClassEmail = "Email";
const char *const ProtocolUtils::ClassCalendar = "Calendar";
const char *const ProtocolUtils::ClassContacts = "Contacts";

quint64 ProtocolUtils::accountId(const QObject *object)
{
    if (!object) {
        qCWarning(eas) << "No object";
        return 0;
    }
    const QVariant id = object->property(kAccountIdProperty);
    // Only a quint64, the type setAccountId() stores, counts; an object without the property gives
    // an invalid QVariant and ends here.
    if (id.userType() != QMetaType::ULongLong)
        return 0;
    return id.toULongLong();
}

void ProtocolUtils::setAccountId(QObject *object, quint64 accountId)
{
    if (!object) {
        qCWarning(eas) << "No object";
        return;
    }
    object->setProperty(kAccountIdProperty, QVariant::fromValue<quint64>(accountId));
}
