#ifndef QMAILKEYSQL_H
#define QMAILKEYSQL_H

#include "qmailaccountkey.h"
#include "qmailaccountsortkey.h"
#include "qmailfolderkey.h"
#include "qmailfoldersortkey.h"
#include "qmailmessagekey.h"
#include "qmailmessagesortkey.h"

#include <QString>
#include <QVariantList>

// A key as an SQL condition over the store's tables, with the values to
// bind in order, and a sort key as an ORDER BY list.
class QMailKeySql
{
public:
    QString condition;
    QVariantList values;

    static QMailKeySql of(const QMailMessageKey &key);
    static QMailKeySql of(const QMailFolderKey &key);
    static QMailKeySql of(const QMailAccountKey &key);
    static QString order(const QMailMessageSortKey &key);
    static QString order(const QMailFolderSortKey &key);
    static QString order(const QMailAccountSortKey &key);
};

#endif // QMAILKEYSQL_H
