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

// The control characters of a text that are neither CR, LF nor a tab (the
// rest of C0, DEL, C1), each as "U+001B at 12": none may stand raw in a
// mail's head or a calendar text.
QStringList rawControls(const QString &text);

// Values for every such control character: "Plan", the character, "ning",
// each with its name ("u001b").
QList<QPair<QByteArray, QString>> controlValues();

} // namespace MailTexts

#endif // MAILTEXTS_H
