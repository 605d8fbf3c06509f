/*
 * Builds the orders in which messages can be sorted, each from one message property and a
 * direction that is ascending unless the caller says otherwise. The static functions leave the
 * making of the key to sortBy of the base template.
 */
#ifndef QMAILMESSAGESORTKEY_H
#define QMAILMESSAGESORTKEY_H

#include "qmailmessagekey.h"
#include "qmailsortkey.h"

class QMailMessageSortKey : public QMailSortKey<QMailMessageSortKey>
{
public:
    static QMailMessageSortKey id(Qt::SortOrder order = Qt::AscendingOrder) { return sortBy(QMailMessageKey::Id, order); }
    static QMailMessageSortKey timeStamp(Qt::SortOrder order = Qt::AscendingOrder) { return sortBy(QMailMessageKey::TimeStamp, order); }
    static QMailMessageSortKey receptionTimeStamp(Qt::SortOrder order = Qt::AscendingOrder) { return sortBy(QMailMessageKey::ReceptionTimeStamp, order); }
    static QMailMessageSortKey subject(Qt::SortOrder order = Qt::AscendingOrder) { return sortBy(QMailMessageKey::Subject, order); }
};

#endif // QMAILMESSAGESORTKEY_H
