#ifndef MAILADDRESSTEXT_H
#define MAILADDRESSTEXT_H

#include <qmailaddress.h>

#include <QList>
#include <QString>

// Addresses of a Sync reply's To, Cc, From and Reply-To texts. Most of them
// are plain (bob@example.test, "Bob Berg" <bob@example.test>) and are read
// here; the rest (encoded words, comments, groups, escapes) go to the
// messaging framework's full header parser, which costs far more.
class MailAddressText
{
public:
    // Every address of a list, as QMailAddress::fromStringList reads it.
    static QList<QMailAddress> list(const QString &text);
    // The first address of the text, as QMailAddress(text) reads it.
    static QMailAddress single(const QString &text);

    // Reads a list made only of plain forms; false for any other text.
    static bool readPlain(const QString &text, QList<QMailAddress> *addresses);
};

#endif // MAILADDRESSTEXT_H
