#ifndef MAILTEXTS_H
#define MAILTEXTS_H

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// What a mail's text says, read as its receiver reads it: the fields of its
// head and the events of an iCalendar part.
namespace MailTexts {

// The names of the fields of a MIME text's head, in order; continuation
// lines belong to the field above.
QList<QByteArray> headFieldNames(const QByteArray &mime);

// The property names of each VEVENT of an iCalendar text, each list sorted.
QList<QStringList> eventPropertyNames(const QString &iCalendar);

} // namespace MailTexts

#endif // MAILTEXTS_H
