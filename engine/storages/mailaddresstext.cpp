/*
 * Splits a comma-separated address text in one left-to-right pass and falls back to QMailAddress's
 * own parsing when a piece does not fit. The helpers judge one piece each by its characters;
 * readPlain cuts the pieces out and stops at the first one refused. Both list and single try
 * readPlain first and hand the whole original text to QMailAddress if it fails, so results of the
 * two ways are not mixed within one text.
 */
#include "mailaddresstext.h"

namespace {

bool isAtext(QChar c)
{
    // This comes first because isLetterOrNumber also accepts letters outside ASCII.
    if (c.unicode() >= 0x80)
        return false;
    return c.isLetterOrNumber() || QStringView(u"!#$%&'*+-/=?^_`{|}~").contains(c);
}

// local@domain of dot-separated atoms, nothing else.
bool isPlainAddress(QStringView text)
{
    const int at = text.indexOf(QLatin1Char('@'));
    // Refuses a missing @, a second one, and an empty side, as in "@b" or "a@"; both parts below
    // are therefore non-empty.
    if (at <= 0 || at != text.lastIndexOf(QLatin1Char('@')) || at == text.size() - 1)
        return false;
    const auto dotAtoms = [](QStringView part, bool domain) {
        if (part.startsWith(QLatin1Char('.')) || part.endsWith(QLatin1Char('.')) || part.contains(u".."))
            return false;
        for (QChar c : part) {
            const bool ok = domain ? (c.unicode() < 0x80 && (c.isLetterOrNumber() || c == QLatin1Char('-')))
                                   : isAtext(c);
            // Dots can pass here because the check above has ruled out leading, trailing and
            // doubled ones.
            if (!ok && c != QLatin1Char('.'))
                return false;
        }
        return true;
    };
    return dotAtoms(text.left(at), false) && dotAtoms(text.mid(at + 1), true);
}

// Words of atext with single spaces between them.
bool isPlainPhrase(QStringView text)
{
    if (text.isEmpty() || text.startsWith(QLatin1Char(' ')) || text.endsWith(QLatin1Char(' ')) || text.contains(u"  "))
        return false;
    for (QChar c : text) {
        // A dot is not atext, so "J. Berg" is refused and the text goes to the full parser.
        if (c != QLatin1Char(' ') && !isAtext(c))
            return false;
    }
    return true;
}

// The inside of a quoted name without escapes, encoded words or controls.
bool isPlainQuoted(QStringView text)
{
    if (text.contains(u"=?"))
        return false;
    for (QChar c : text) {
        // Refusing the backslash lets readPlain take the next quote as the closing one.
        if (c.unicode() < 0x20 || c == QLatin1Char('\\') || c.unicode() == 0x7f)
            return false;
    }
    return true;
}

} // namespace

bool MailAddressText::readPlain(const QString &text, QList<QMailAddress> *addresses)
{
    const QStringView all(text);
    const int n = all.size();
    int i = 0;
    const auto skipSpaces = [&] {
        while (i < n && all.at(i) == QLatin1Char(' '))
            ++i;
    };
    // Gathered apart from the caller's list, which stays untouched when a later piece is refused.
    QList<QMailAddress> read;
    skipSpaces();
    while (i < n) {
        QStringView name;
        if (all.at(i) == QLatin1Char('"')) {
            // Searching for the quote first keeps a comma inside the name, as in "Berg, Bob", from
            // ending the piece.
            const int close = all.indexOf(QLatin1Char('"'), i + 1);
            if (close < 0)
                return false;
            name = all.mid(i + 1, close - i - 1);
            if (!isPlainQuoted(name))
                return false;
            i = close + 1;
            skipSpaces();
            if (i == n || all.at(i) != QLatin1Char('<'))
                return false;
        } else if (all.at(i) != QLatin1Char('<')) {
            int end = i;
            while (end < n && all.at(end) != QLatin1Char(',') && all.at(end) != QLatin1Char('<'))
                ++end;
            const QStringView piece = all.mid(i, end - i).trimmed();
            if (end < n && all.at(end) == QLatin1Char('<')) {
                if (!isPlainPhrase(piece))
                    return false;
                name = piece;
                i = end;
            } else {
                // An empty piece, as from a leading comma, fails here for want of an @.
                if (!isPlainAddress(piece))
                    return false;
                read.append(QMailAddress(QString(), piece.toString()));
                i = end;
            }
        }
        // Shared by quoted, unquoted and missing names; after a bare address i is at a comma or
        // the end, so this is passed over.
        if (i < n && all.at(i) == QLatin1Char('<')) {
            const int close = all.indexOf(QLatin1Char('>'), i + 1);
            if (close < 0)
                return false;
            const QStringView address = all.mid(i + 1, close - i - 1);
            if (!isPlainAddress(address))
                return false;
            read.append(QMailAddress(name.toString(), address.toString()));
            i = close + 1;
        }
        skipSpaces();
        if (i == n)
            break;
        if (all.at(i) != QLatin1Char(','))
            return false;
        ++i;
        skipSpaces();
        // An empty piece between commas is left to the full parser.
        if (i == n || all.at(i) == QLatin1Char(','))
            return false;
    }
    *addresses = read;
    return true;
}

QList<QMailAddress> MailAddressText::list(const QString &text)
{
    QList<QMailAddress> addresses;
    if (readPlain(text, &addresses))
        return addresses;
    return QMailAddress::fromStringList(text);
}

QMailAddress MailAddressText::single(const QString &text)
{
    QList<QMailAddress> addresses;
    // A blank text reads as plain with no addresses, so emptiness is checked before first().
    if (readPlain(text, &addresses) && !addresses.isEmpty())
        return addresses.first();
    return QMailAddress(text);
}
