/*
 * Builds the single-condition account keys: each function turns its comparator into the key's own
 * operator and passes the property and values to leaf().
 */
#include "qmailaccountkey.h"

using C = QMailDataComparator::EqualityComparator;
using I = QMailDataComparator::InclusionComparator;

QMailAccountKey QMailAccountKey::id(const QMailAccountId &id, C c)
{ return leaf(Id, fromComparator(c), {id.toULongLong()}); }
QMailAccountKey QMailAccountKey::id(const QMailAccountIdList &ids, I c)
{ return leaf(Id, fromComparator(c), idValues(ids)); }
QMailAccountKey QMailAccountKey::name(const QString &name, C c)
{ return leaf(Name, fromComparator(c), {name}); }
QMailAccountKey QMailAccountKey::messageType(QMailMessageMetaData::MessageType type, C c)
{ return leaf(MessageType, fromComparator(c), {int(type)}); }
// Masks need bit operators instead of fromComparator(): for mask 6, Includes wants bits 2 and 4
// both set, Excludes neither.
QMailAccountKey QMailAccountKey::status(quint64 mask, I c)
{ return leaf(Status, c == QMailDataComparator::Includes ? AllBits : NoBits, {mask}); }
