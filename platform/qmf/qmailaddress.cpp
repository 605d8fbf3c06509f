#include "qmailaddress.h"

#include <KCodecs/KCodecs>
#include <KMime/Headers>
#include <KMime/Types>

namespace {

QMailAddress fromMailbox(const KMime::Types::Mailbox &mailbox)
{
    return QMailAddress(mailbox.name(), QString::fromUtf8(mailbox.address()));
}

// Servers write a display name with a comma unquoted (the real one's
// Reply-To: Doe, John <john@example.test>), which no address list parses:
// read as one mailbox, the text before the angle address is its name.
bool unquotedMailbox(const QString &text, QMailAddress *result)
{
    const QString trimmed = text.trimmed();
    const int open = trimmed.lastIndexOf(QLatin1Char('<'));
    if (open <= 0 || !trimmed.endsWith(QLatin1Char('>')))
        return false;
    KMime::Types::Mailbox angle;
    angle.fromUnicodeString(trimmed.mid(open));
    if (!angle.hasAddress())
        return false;
    QString name = KCodecs::decodeRFC2047String(trimmed.left(open).trimmed());
    if (name.size() >= 2 && name.startsWith(QLatin1Char('"')) && name.endsWith(QLatin1Char('"')))
        name = name.mid(1, name.size() - 2);
    *result = QMailAddress(name, QString::fromUtf8(angle.address()));
    return true;
}

} // namespace

QMailAddress::QMailAddress(const QString &text)
{
    const QList<QMailAddress> list = fromStringList(text);
    if (!list.isEmpty()) {
        *this = list.first();
    } else {
        // Not a mailbox at all (a bare word, a phone number): keep the text.
        mAddress = text.trimmed();
    }
}

QMailAddress::QMailAddress(const QString &name, const QString &address)
    : mName(name.trimmed())
    , mAddress(address.trimmed())
{
}

QString QMailAddress::toString(bool forceQuoted) const
{
    if (mName.isEmpty())
        return mAddress;
    KMime::Types::Mailbox mailbox;
    mailbox.setName(mName);
    mailbox.setAddress(mAddress.toUtf8());
    if (!forceQuoted)
        return mailbox.prettyAddress(KMime::Types::Mailbox::QuoteWhenNecessary);
    QString name = mName;
    name.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + name + QLatin1String("\" <") + mAddress + QLatin1Char('>');
}

QList<QMailAddress> QMailAddress::fromStringList(const QString &list)
{
    // The To header reads groups, quoted names and encoded words alike.
    KMime::Headers::To header;
    header.fromUnicodeString(list, "UTF-8");
    QList<QMailAddress> result;
    for (const KMime::Types::Mailbox &mailbox : header.mailboxes())
        result.append(fromMailbox(mailbox));
    QMailAddress single;
    if (result.isEmpty() && unquotedMailbox(list, &single))
        result.append(single);
    return result;
}

QList<QMailAddress> QMailAddress::fromStringList(const QStringList &list)
{
    QList<QMailAddress> result;
    for (const QString &text : list)
        result += fromStringList(text);
    return result;
}

QStringList QMailAddress::toStringList(const QList<QMailAddress> &list, bool forceQuoted)
{
    QStringList result;
    for (const QMailAddress &address : list)
        result.append(address.toString(forceQuoted));
    return result;
}

bool QMailAddress::operator==(const QMailAddress &other) const
{
    return mName == other.mName && mAddress.compare(other.mAddress, Qt::CaseInsensitive) == 0;
}
