/*
 * Joins the two halves of a message, metadata and content, behind one set of header functions.
 * Each of these asks standardHeader() whether the name belongs to a header kept in the metadata;
 * if so it goes through the metadata accessors or the codec, otherwise to the part container.
 * Parsing and writing RFC 2822 text is left to QMailMessageCodec, and loading by id or server uid
 * to the store.
 */
#include "qmailmessage.h"

#include "qmailmessagecodec.h"
#include "qmailstore.h"

#include <QFile>

namespace {

// NotStandard sends a header to the part container; the other values stand for headers kept in the
// metadata.
enum StandardHeader { NotStandard, From, To, Cc, Bcc, ReplyTo, Subject, Date };

StandardHeader standardHeader(const QString &name)
{
    static const QList<QPair<QString, StandardHeader>> names = {
        {QStringLiteral("From"), From}, {QStringLiteral("To"), To}, {QStringLiteral("Cc"), Cc},
        {QStringLiteral("Bcc"), Bcc}, {QStringLiteral("Reply-To"), ReplyTo}, {QStringLiteral("Subject"), Subject},
        {QStringLiteral("Date"), Date}};
    for (const auto &entry : names) {
        // Header names are case-insensitive, so "reply-to" finds Reply-To as well.
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0)
            return entry.second;
    }
    return NotStandard;
}

} // namespace

QMailMessage::QMailMessage(const QMailMessageId &id)
{
    // An invalid id leaves a default message and does not ask the store; otherwise metadata and
    // content are both replaced by the stored ones.
    if (id.isValid())
        *this = QMailStore::instance()->message(id);
}

QMailMessage::QMailMessage(const QString &serverUid, const QMailAccountId &accountId)
{
    *this = QMailStore::instance()->message(serverUid, accountId);
}

void QMailMessage::setId(const QMailMessageId &id)
{
    // The id is kept twice, in the metadata and in the content's location, and both must name the
    // same message. The location is built afresh, so whatever else the old one held is dropped.
    QMailMessageMetaData::setId(id);
    Location location;
    location.setContainingMessageId(id);
    setLocation(location);
}

QMailMessage QMailMessage::fromRfc2822(const QByteArray &text)
{
    return QMailMessageCodec::parse(text);
}

QMailMessage QMailMessage::fromRfc2822File(const QString &fileName)
{
    QFile file(fileName);
    // A file that cannot be opened gives a default message, with no error reported to the caller.
    if (!file.open(QIODevice::ReadOnly))
        return QMailMessage();
    return fromRfc2822(file.readAll());
}

QByteArray QMailMessage::toRfc2822(EncodingFormat format) const
{
    return QMailMessageCodec::write(*this, format);
}

QMailMessageHeaderField QMailMessage::headerField(const QString &name) const
{
    if (standardHeader(name) == NotStandard)
        return QMailMessagePartContainer::headerField(name);
    // The codec builds the value from the metadata, so the field reflects the latest setter call.
    // A null value means there is no such header and gives a default field.
    const QByteArray value = QMailMessageCodec::standardHeader(*this, name.toLatin1());
    return value.isNull() ? QMailMessageHeaderField() : QMailMessageHeaderField(name.toLatin1(), value);
}

// Gives readable text from the metadata, with address lists joined by commas, whereas
// headerField() returns the value as the codec writes it.
QString QMailMessage::headerFieldText(const QString &name) const
{
    switch (standardHeader(name)) {
    case NotStandard: return QMailMessagePartContainer::headerFieldText(name);
    case From: return from().toString();
    case To: return QMailAddress::toStringList(to()).join(QLatin1String(", "));
    case Cc: return QMailAddress::toStringList(cc()).join(QLatin1String(", "));
    case Bcc: return QMailAddress::toStringList(bcc()).join(QLatin1String(", "));
    case ReplyTo: return replyTo().toString();
    case Subject: return subject();
    case Date: return date().toString();
    }
    return QString();
}

// For To, Cc and Bcc the parsed addresses replace the whole list; appendHeaderField() adds to it
// instead.
void QMailMessage::setHeaderField(const QString &name, const QString &value)
{
    switch (standardHeader(name)) {
    case NotStandard: QMailMessagePartContainer::setHeaderField(name, value); break;
    case From: setFrom(QMailAddress(value)); break;
    case To: setTo(QMailAddress::fromStringList(value)); break;
    case Cc: setCc(QMailAddress::fromStringList(value)); break;
    case Bcc: setBcc(QMailAddress::fromStringList(value)); break;
    case ReplyTo: setReplyTo(QMailAddress(value)); break;
    case Subject: setSubject(value); break;
    case Date: setDate(QMailTimeStamp(value)); break;
    }
}

void QMailMessage::appendHeaderField(const QString &name, const QString &value)
{
    switch (standardHeader(name)) {
    case NotStandard: QMailMessagePartContainer::appendHeaderField(name, value); break;
    case To: setTo(to() + QMailAddress::fromStringList(value)); break;
    case Cc: setCc(cc() + QMailAddress::fromStringList(value)); break;
    case Bcc: setBcc(bcc() + QMailAddress::fromStringList(value)); break;
    // From, Reply-To, Subject and Date hold a single value, so appending one replaces the old
    // value instead of adding a second header.
    default: setHeaderField(name, value); break;
    }
}

// A metadata header is removed by setting its default value, as there is no stored field to take
// out.
void QMailMessage::removeHeaderField(const QString &name)
{
    switch (standardHeader(name)) {
    case NotStandard: QMailMessagePartContainer::removeHeaderField(name); break;
    case From: setFrom(QMailAddress()); break;
    case To: setTo(QList<QMailAddress>()); break;
    case Cc: setCc(QList<QMailAddress>()); break;
    case Bcc: setBcc(QList<QMailAddress>()); break;
    case ReplyTo: setReplyTo(QMailAddress()); break;
    case Subject: setSubject(QString()); break;
    case Date: setDate(QMailTimeStamp()); break;
    }
}
