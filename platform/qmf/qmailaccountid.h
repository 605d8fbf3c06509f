/*
 * Gives accounts an id type of their own, built on the shared id template, and makes it and its
 * list usable in QVariant.
 */
#ifndef QMAILACCOUNTID_H
#define QMAILACCOUNTID_H

#include "qmailidbase.h"

#include <QList>

class QMailAccountId : public QMailIdBase<QMailAccountId>
{
public:
    static constexpr const char *TypeName = "QMailAccountId";
    using QMailIdBase::QMailIdBase;
};

typedef QList<QMailAccountId> QMailAccountIdList;

Q_DECLARE_METATYPE(QMailAccountId)
Q_DECLARE_METATYPE(QMailAccountIdList)

#endif // QMAILACCOUNTID_H
