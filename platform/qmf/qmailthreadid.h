/*
 * Gives mail threads an id type and a list type of their own, and registers both as Qt metatypes.
 */
#ifndef QMAILTHREADID_H
#define QMAILTHREADID_H

#include "qmailidbase.h"

#include <QList>

class QMailThreadId : public QMailIdBase<QMailThreadId>
{
public:
    static constexpr const char *TypeName = "QMailThreadId";
    using QMailIdBase::QMailIdBase;
};

typedef QList<QMailThreadId> QMailThreadIdList;

Q_DECLARE_METATYPE(QMailThreadId)
Q_DECLARE_METATYPE(QMailThreadIdList)

#endif // QMAILTHREADID_H
