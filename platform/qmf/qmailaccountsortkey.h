/*
 * Describes the order of a list of accounts, by id or by name and ascending by default, using the
 * property values of QMailAccountKey.
 */
#ifndef QMAILACCOUNTSORTKEY_H
#define QMAILACCOUNTSORTKEY_H

#include "qmailaccountkey.h"
#include "qmailsortkey.h"

class QMailAccountSortKey : public QMailSortKey<QMailAccountSortKey>
{
public:
    static QMailAccountSortKey id(Qt::SortOrder order = Qt::AscendingOrder) { return sortBy(QMailAccountKey::Id, order); }
    static QMailAccountSortKey name(Qt::SortOrder order = Qt::AscendingOrder) { return sortBy(QMailAccountKey::Name, order); }
};

#endif // QMAILACCOUNTSORTKEY_H
