/*
 * Gives messages their own id type and list, both declared as metatypes so that a QVariant can
 * hold them.
 */
#ifndef QMAILMESSAGEID_H
#define QMAILMESSAGEID_H

#include "qmailidbase.h"

#include <QList>

class QMailMessageId : public QMailIdBase<QMailMessageId>
{
public:
    static constexpr const char *TypeName = "QMailMessageId";
    using QMailIdBase::QMailIdBase;
};

typedef QList<QMailMessageId> QMailMessageIdList;

Q_DECLARE_METATYPE(QMailMessageId)
Q_DECLARE_METATYPE(QMailMessageIdList)

#endif // QMAILMESSAGEID_H
