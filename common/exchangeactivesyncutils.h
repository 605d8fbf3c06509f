#ifndef EXCHANGEACTIVESYNCUTILS_H
#define EXCHANGEACTIVESYNCUTILS_H

#include "tessarileascommon_global.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

class QTimeZone;

namespace ExchangeActiveSync {

// The protocol's compact UTC form "yyyyMMddTHHmmssZ"; other times are
// converted to UTC first. An invalid time gives an empty text.
TESSARIL_EAS_COMMON_EXPORT QString dateTimeToString(const QDateTime &time);

// Reads the compact UTC form. With a valid zone other than "UTC" the result
// is the same instant in that zone, otherwise UTC. Any other text gives an
// invalid QDateTime and a warning.
TESSARIL_EAS_COMMON_EXPORT QDateTime dateTimeFromString(const QString &text,
                                                        const QTimeZone *zone = nullptr);

// The calendar UID of a meeting from its base64 GlobalObjId: the vCal-Uid text
// when it carries one, else the id as lower-case hexadecimal with the
// instance date zeroed, so that all occurrences share one UID.
TESSARIL_EAS_COMMON_EXPORT QByteArray getCalendarUidFromGlobalObjId(const QByteArray &globalObjId);

// The day of the one occurrence a base64 GlobalObjId names; an invalid date
// when it names the whole meeting.
TESSARIL_EAS_COMMON_EXPORT QDate getOccurrenceDateFromGlobalObjId(const QByteArray &globalObjId);

// Splits a MIME type at its first '/'. Without a '/' after the first
// character, minor is a null text.
TESSARIL_EAS_COMMON_EXPORT void getTypeParts(const QString &mimeType, QString *major, QString *minor);

// How a server certificate the user accepted is known again: the SHA-256
// of its DER form as colon-separated upper-case hexadecimal pairs, the form
// certificate viewers show. Stored values compare without case.
TESSARIL_EAS_COMMON_EXPORT QString certificateFingerprint(const QByteArray &derCertificate);

// Where the settings screens copy an account's client certificate, with its
// private key, for this service alone: the copy goes with the account.
TESSARIL_EAS_COMMON_EXPORT QString certificatesFolder();

// The text with each CR, LF or CRLF, and any other control character but a
// tab (C0, DEL, C1), made one space: for a value that must keep to its own
// line, such as an iCalendar property's.
TESSARIL_EAS_COMMON_EXPORT QString singleLine(const QString &text);
// The text of lines with every control character but CR, LF and tab (the
// rest of C0, DEL, C1) made one space: for a whole iCalendar object, whose
// values may hold no other, however they were written.
TESSARIL_EAS_COMMON_EXPORT QString withoutControls(const QString &text);

} // namespace ExchangeActiveSync

#endif // EXCHANGEACTIVESYNCUTILS_H
