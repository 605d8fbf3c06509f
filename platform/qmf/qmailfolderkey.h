/*
 * Offers static functions that make keys comparing one folder property; the operators inherited
 * from QMailDataKey join them into larger queries. Single values take an equality comparator,
 * while id lists and the status mask take an inclusion comparator. A default key sets no
 * condition.
 */
#ifndef QMAILFOLDERKEY_H
#define QMAILFOLDERKEY_H

#include "qmailaccountid.h"
#include "qmaildatakey.h"
#include "qmailfolderid.h"

#include <QString>

class QMailFolderKey : public QMailDataKey<QMailFolderKey>
{
public:
    // These numbers travel in the key's argument and in QMailFolderSortKey, and the SQL
    // translation maps them to columns, so a new entry needs a column there too.
    enum Property { Id, Path, DisplayName, ParentFolderId, ParentAccountId, Status };

    QMailFolderKey() = default;

    static QMailFolderKey id(const QMailFolderId &id, QMailDataComparator::EqualityComparator c = QMailDataComparator::Equal);
    static QMailFolderKey id(const QMailFolderIdList &ids, QMailDataComparator::InclusionComparator c = QMailDataComparator::Includes);
    static QMailFolderKey path(const QString &path, QMailDataComparator::EqualityComparator c = QMailDataComparator::Equal);
    // Compares the name as shown: a folder without a display name is matched by its path.
    static QMailFolderKey displayName(const QString &name, QMailDataComparator::EqualityComparator c = QMailDataComparator::Equal);
    // Compares the direct parent, so folders deeper in the tree are not matched.
    static QMailFolderKey parentFolderId(const QMailFolderId &id, QMailDataComparator::EqualityComparator c = QMailDataComparator::Equal);
    static QMailFolderKey parentFolderId(const QMailFolderIdList &ids, QMailDataComparator::InclusionComparator c = QMailDataComparator::Includes);
    static QMailFolderKey parentAccountId(const QMailAccountId &id, QMailDataComparator::EqualityComparator c = QMailDataComparator::Equal);
    static QMailFolderKey parentAccountId(const QMailAccountIdList &ids, QMailDataComparator::InclusionComparator c = QMailDataComparator::Includes);
    // Includes: every bit of mask is set; Excludes: none is.
    static QMailFolderKey status(quint64 mask, QMailDataComparator::InclusionComparator c = QMailDataComparator::Includes);
};

#endif // QMAILFOLDERKEY_H
