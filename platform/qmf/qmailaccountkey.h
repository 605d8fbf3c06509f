/*
 * Describes conditions that select accounts by id, name, message type or status bits. The static
 * functions each make a key for one property, and the key template supplies what is common to keys
 * of other kinds.
 */
#ifndef QMAILACCOUNTKEY_H
#define QMAILACCOUNTKEY_H

#include "qmailaccountid.h"
#include "qmaildatakey.h"
#include "qmailmessagemetadata.h"

#include <QString>

class QMailAccountKey : public QMailDataKey<QMailAccountKey>
{
public:
    // Names the property a condition tests; QMailAccountSortKey uses the same values to name what
    // it sorts by.
    enum Property { Id, Name, MessageType, Status };

    QMailAccountKey() = default;

    static QMailAccountKey id(const QMailAccountId &id, QMailDataComparator::EqualityComparator c = QMailDataComparator::Equal);
    static QMailAccountKey id(const QMailAccountIdList &ids, QMailDataComparator::InclusionComparator c = QMailDataComparator::Includes);
    static QMailAccountKey name(const QString &name, QMailDataComparator::EqualityComparator c = QMailDataComparator::Equal);
    static QMailAccountKey messageType(QMailMessageMetaData::MessageType type, QMailDataComparator::EqualityComparator c = QMailDataComparator::Equal);
    // Includes: every bit of mask is set; Excludes: none is.
    static QMailAccountKey status(quint64 mask, QMailDataComparator::InclusionComparator c = QMailDataComparator::Includes);
};

#endif // QMAILACCOUNTKEY_H
