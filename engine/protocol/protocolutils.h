#ifndef PROTOCOLUTILS_H
#define PROTOCOLUTILS_H

#include <QtGlobal>

class QObject;

namespace ProtocolUtils {

// The protocol's class names of the three item kinds.
extern const char *const ClassEmail;
extern const char *const ClassCalendar;
extern const char *const ClassContacts;

// The account a network reply (or any object) was tagged with; 0 when untagged.
quint64 accountId(const QObject *object);
void setAccountId(QObject *object, quint64 accountId);

} // namespace ProtocolUtils

#endif // PROTOCOLUTILS_H
