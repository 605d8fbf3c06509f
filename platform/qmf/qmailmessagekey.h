/*
 * Declares the query key for messages: static factories that each make a condition on one property
 * of the stored metadata. The kind of comparator a factory accepts limits what can be asked of its
 * property: equality for a single value, inclusion for a list or a bit mask, relation for times
 * and sizes, presence for custom fields. Each factory returns a complete key by value, so no
 * object has to be set up first.
 */
#ifndef QMAILMESSAGEKEY_H
#define QMAILMESSAGEKEY_H

#include "qmailaccountid.h"
#include "qmaildatakey.h"
#include "qmailfolderid.h"
#include "qmailmessageid.h"
#include "qmailmessagemetadata.h"

#include <QDateTime>
#include <QStringList>

// The base takes this class as its template argument, so the leaf it builds is already a
// QMailMessageKey and the factories can return it directly.
class QMailMessageKey : public QMailDataKey<QMailMessageKey>
{
public:
    // Names what a leaf tests. The numbers follow from the order, from Id as 0 to Custom as 15, so
    // an entry inserted in the middle renumbers those after it. Custom serves all custom fields;
    // the field's name travels in the leaf's values.
    enum Property {
        Id, Type, ParentFolderId, PreviousParentFolderId, ParentAccountId, ServerUid, Status, Subject,
        Sender, TimeStamp, ReceptionTimeStamp, Size, ContentType, InResponseTo, ResponseType, Custom
    };

    QMailMessageKey() = default;

    static QMailMessageKey id(const QMailMessageId &id, QMailDataComparator::EqualityComparator c = QMailDataComparator::Equal);
    // The list overloads put all their ids into one leaf, so a caller does not have to combine a
    // key for each id.
    static QMailMessageKey id(const QMailMessageIdList &ids, QMailDataComparator::InclusionComparator c = QMailDataComparator::Includes);
    static QMailMessageKey messageType(QMailMessageMetaData::MessageType type, QMailDataComparator::EqualityComparator c = QMailDataComparator::Equal);
    static QMailMessageKey parentFolderId(const QMailFolderId &id, QMailDataComparator::EqualityComparator c = QMailDataComparator::Equal);
    static QMailMessageKey parentFolderId(const QMailFolderIdList &ids, QMailDataComparator::InclusionComparator c = QMailDataComparator::Includes);
    static QMailMessageKey previousParentFolderId(const QMailFolderId &id, QMailDataComparator::EqualityComparator c = QMailDataComparator::Equal);
    static QMailMessageKey previousParentFolderId(const QMailFolderIdList &ids, QMailDataComparator::InclusionComparator c = QMailDataComparator::Includes);
    static QMailMessageKey parentAccountId(const QMailAccountId &id, QMailDataComparator::EqualityComparator c = QMailDataComparator::Equal);
    static QMailMessageKey parentAccountId(const QMailAccountIdList &ids, QMailDataComparator::InclusionComparator c = QMailDataComparator::Includes);
    static QMailMessageKey serverUid(const QString &uid, QMailDataComparator::EqualityComparator c = QMailDataComparator::Equal);
    static QMailMessageKey serverUid(const QStringList &uids, QMailDataComparator::InclusionComparator c = QMailDataComparator::Includes);
    // Includes: every bit of mask is set; Excludes: none is.
    static QMailMessageKey status(quint64 mask, QMailDataComparator::InclusionComparator c = QMailDataComparator::Includes);
    static QMailMessageKey subject(const QString &subject, QMailDataComparator::EqualityComparator c = QMailDataComparator::Equal);
    // The sender's address.
    static QMailMessageKey sender(const QString &address, QMailDataComparator::EqualityComparator c = QMailDataComparator::Equal);
    // The message's date.
    static QMailMessageKey timeStamp(const QDateTime &time, QMailDataComparator::EqualityComparator c = QMailDataComparator::Equal);
    // The comparator has no default here because the equality overload has one; with defaults on
    // both, a call with only a time would be ambiguous.
    static QMailMessageKey timeStamp(const QDateTime &time, QMailDataComparator::RelationComparator c);
    static QMailMessageKey receptionTimeStamp(const QDateTime &time, QMailDataComparator::EqualityComparator c = QMailDataComparator::Equal);
    static QMailMessageKey receptionTimeStamp(const QDateTime &time, QMailDataComparator::RelationComparator c);
    // Size can only be compared by relation, and without a default the caller has to state the
    // direction.
    static QMailMessageKey size(int size, QMailDataComparator::RelationComparator c);
    // The enum is written with its class because plain ContentType names the property above inside
    // this class; the same goes for ResponseType.
    static QMailMessageKey contentType(QMailMessageMetaData::ContentType type, QMailDataComparator::EqualityComparator c = QMailDataComparator::Equal);
    static QMailMessageKey inResponseTo(const QMailMessageId &id, QMailDataComparator::EqualityComparator c = QMailDataComparator::Equal);
    static QMailMessageKey responseType(QMailMessageMetaData::ResponseType type, QMailDataComparator::EqualityComparator c = QMailDataComparator::Equal);
    // The custom field has this value (Equal), or not (NotEqual, a missing
    // field included).
    static QMailMessageKey customField(const QString &name, const QString &value, QMailDataComparator::EqualityComparator c = QMailDataComparator::Equal);
    // The message has the custom field, with any value (Present), or not.
    static QMailMessageKey customField(const QString &name, QMailDataComparator::PresenceComparator c = QMailDataComparator::Present);
};

#endif // QMAILMESSAGEKEY_H
