/*
 * Makes leaf keys for folder queries from a property, the operator that matches the comparator,
 * and the values to compare with. Ids are stored as plain 64-bit numbers.
 */
#include "qmailfolderkey.h"

using C = QMailDataComparator::EqualityComparator;
using I = QMailDataComparator::InclusionComparator;

QMailFolderKey QMailFolderKey::id(const QMailFolderId &id, C c)
{ return leaf(Id, fromComparator(c), {id.toULongLong()}); }
// An empty list stays an empty list of values; in SQL it matches no folder with Includes and all
// folders with Excludes.
QMailFolderKey QMailFolderKey::id(const QMailFolderIdList &ids, I c)
{ return leaf(Id, fromComparator(c), idValues(ids)); }
QMailFolderKey QMailFolderKey::path(const QString &path, C c)
{ return leaf(Path, fromComparator(c), {path}); }
QMailFolderKey QMailFolderKey::displayName(const QString &name, C c)
{ return leaf(DisplayName, fromComparator(c), {name}); }
QMailFolderKey QMailFolderKey::parentFolderId(const QMailFolderId &id, C c)
{ return leaf(ParentFolderId, fromComparator(c), {id.toULongLong()}); }
QMailFolderKey QMailFolderKey::parentFolderId(const QMailFolderIdList &ids, I c)
{ return leaf(ParentFolderId, fromComparator(c), idValues(ids)); }
QMailFolderKey QMailFolderKey::parentAccountId(const QMailAccountId &id, C c)
{ return leaf(ParentAccountId, fromComparator(c), {id.toULongLong()}); }
QMailFolderKey QMailFolderKey::parentAccountId(const QMailAccountIdList &ids, I c)
{ return leaf(ParentAccountId, fromComparator(c), idValues(ids)); }
// fromComparator() would turn Includes into In, a test for equal values, so masks choose their
// operator here. With mask 6, status 7 passes AllBits, status 1 passes NoBits, and status 5 passes
// neither.
QMailFolderKey QMailFolderKey::status(quint64 mask, I c)
{ return leaf(Status, c == QMailDataComparator::Includes ? AllBits : NoBits, {mask}); }
