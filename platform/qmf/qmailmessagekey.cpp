/*
 * Builds the conditions of a message query: each factory turns its typed arguments into one leaf,
 * made of a property, an operator and a list of values. Ids and the status mask go in as 64-bit
 * numbers, enums as ints, times as milliseconds since the epoch and texts unchanged, so code that
 * evaluates a leaf has to read the values in those forms. Comparators are translated by
 * fromComparator, except in status and the presence form of customField, which pick the operator
 * themselves.
 */
#include "qmailmessagekey.h"

namespace {

// Order and duplicates are kept. An empty list gives an empty value list, so serverUid still makes
// a leaf for it, one without values.
QVariantList textValues(const QStringList &texts)
{
    QVariantList values;
    values.reserve(texts.size());
    for (const QString &text : texts)
        values.append(text);
    return values;
}

} // namespace

using C = QMailDataComparator::EqualityComparator;
using I = QMailDataComparator::InclusionComparator;
using R = QMailDataComparator::RelationComparator;

QMailMessageKey QMailMessageKey::id(const QMailMessageId &id, C c)
{ return leaf(Id, fromComparator(c), {id.toULongLong()}); }
QMailMessageKey QMailMessageKey::id(const QMailMessageIdList &ids, I c)
{ return leaf(Id, fromComparator(c), idValues(ids)); }
QMailMessageKey QMailMessageKey::messageType(QMailMessageMetaData::MessageType type, C c)
{ return leaf(Type, fromComparator(c), {int(type)}); }
QMailMessageKey QMailMessageKey::parentFolderId(const QMailFolderId &id, C c)
{ return leaf(ParentFolderId, fromComparator(c), {id.toULongLong()}); }
QMailMessageKey QMailMessageKey::parentFolderId(const QMailFolderIdList &ids, I c)
{ return leaf(ParentFolderId, fromComparator(c), idValues(ids)); }
QMailMessageKey QMailMessageKey::previousParentFolderId(const QMailFolderId &id, C c)
{ return leaf(PreviousParentFolderId, fromComparator(c), {id.toULongLong()}); }
QMailMessageKey QMailMessageKey::previousParentFolderId(const QMailFolderIdList &ids, I c)
{ return leaf(PreviousParentFolderId, fromComparator(c), idValues(ids)); }
QMailMessageKey QMailMessageKey::parentAccountId(const QMailAccountId &id, C c)
{ return leaf(ParentAccountId, fromComparator(c), {id.toULongLong()}); }
QMailMessageKey QMailMessageKey::parentAccountId(const QMailAccountIdList &ids, I c)
{ return leaf(ParentAccountId, fromComparator(c), idValues(ids)); }
QMailMessageKey QMailMessageKey::serverUid(const QString &uid, C c)
{ return leaf(ServerUid, fromComparator(c), {uid}); }
QMailMessageKey QMailMessageKey::serverUid(const QStringList &uids, I c)
{ return leaf(ServerUid, fromComparator(c), textValues(uids)); }
// The two operators are not opposites. With a mask of 0x81, AllBits accepts the status 0x83 but
// not 0x80, and NoBits refuses 0x80 as well because one of the bits is set.
QMailMessageKey QMailMessageKey::status(quint64 mask, I c)
{ return leaf(Status, c == QMailDataComparator::Includes ? AllBits : NoBits, {mask}); }
QMailMessageKey QMailMessageKey::subject(const QString &subject, C c)
{ return leaf(Subject, fromComparator(c), {subject}); }
QMailMessageKey QMailMessageKey::sender(const QString &address, C c)
{ return leaf(Sender, fromComparator(c), {address}); }
// The value is an instant, not a local time: the same moment given in two time zones makes the
// same key.
QMailMessageKey QMailMessageKey::timeStamp(const QDateTime &time, C c)
{ return leaf(TimeStamp, fromComparator(c), {time.toMSecsSinceEpoch()}); }
QMailMessageKey QMailMessageKey::timeStamp(const QDateTime &time, R c)
{ return leaf(TimeStamp, fromComparator(c), {time.toMSecsSinceEpoch()}); }
QMailMessageKey QMailMessageKey::receptionTimeStamp(const QDateTime &time, C c)
{ return leaf(ReceptionTimeStamp, fromComparator(c), {time.toMSecsSinceEpoch()}); }
QMailMessageKey QMailMessageKey::receptionTimeStamp(const QDateTime &time, R c)
{ return leaf(ReceptionTimeStamp, fromComparator(c), {time.toMSecsSinceEpoch()}); }
QMailMessageKey QMailMessageKey::size(int size, R c)
{ return leaf(Size, fromComparator(c), {size}); }
QMailMessageKey QMailMessageKey::contentType(QMailMessageMetaData::ContentType type, C c)
{ return leaf(ContentType, fromComparator(c), {int(type)}); }
QMailMessageKey QMailMessageKey::inResponseTo(const QMailMessageId &id, C c)
{ return leaf(InResponseTo, fromComparator(c), {id.toULongLong()}); }
QMailMessageKey QMailMessageKey::responseType(QMailMessageMetaData::ResponseType type, C c)
{ return leaf(ResponseType, fromComparator(c), {int(type)}); }
// The name comes first, then the value. The presence form below passes the name alone, so the
// number of values tells the two kinds of Custom leaf apart.
QMailMessageKey QMailMessageKey::customField(const QString &name, const QString &value, C c)
{ return leaf(Custom, fromComparator(c), {name, value}); }
QMailMessageKey QMailMessageKey::customField(const QString &name, QMailDataComparator::PresenceComparator c)
{ return leaf(Custom, c == QMailDataComparator::Present ? Equal : NotEqual, {name}); }
