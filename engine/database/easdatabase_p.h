#ifndef EASDATABASE_P_H
#define EASDATABASE_P_H

#include <QLatin1String>
#include <QList>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

// The tables, columns and value conversions every topic source of
// EasDatabase uses; included by those sources alone.
namespace EasDatabaseSql {

inline const QLatin1String kVersions("versions");
inline const QLatin1String kAccounts("accounts");
inline const QLatin1String kCollections("collections");
inline const QLatin1String kCalendar("calendar");
inline const QLatin1String kContacts("contacts");
inline const QLatin1String kEmails("emails");
inline const QLatin1String kApplying("applying_collections");
inline const QLatin1String kRetaken("retaken_collections");
inline const QLatin1String kUnconfirmedAdds("unconfirmed_adds");
inline const QLatin1String kAskedVersions("asked_server_versions");
inline const QLatin1String kSends("sends_in_flight");
inline const QLatin1String kMoves("moves_in_flight");
inline const QLatin1String kCalendarWrites("calendar_writes");
inline const QLatin1String kKeptSlots("kept_contact_slots");
inline const QLatin1String kAnswers("kept_answers");

inline const QLatin1String kDbVersion("db_version");
inline const QLatin1String kId("id");
inline const QLatin1String kAccountId("account_id");
inline const QLatin1String kEmailAccountId("email_account_id");
inline const QLatin1String kServerId("server_id");
inline const QLatin1String kServerParentId("server_parent_id");
inline const QLatin1String kLocalId("local_id");
inline const QLatin1String kLocalParentId("local_parent_id");
inline const QLatin1String kSyncKey("synckey");
inline const QLatin1String kType("type");
inline const QLatin1String kDisplayName("display_name");
inline const QLatin1String kSavedInStorage("saved_in_storage");
inline const QLatin1String kCollectionId("collection_id");
inline const QLatin1String kTimestamp("timestamp");
inline const QLatin1String kAvatarUrl("avatar_url");
inline const QLatin1String kConfirmedSlots("confirmed_slots");
// How a collection is taken again; named when it told only of a lost reply.
inline const QLatin1String kLostReply("lost_reply");
inline const QLatin1String kContent("content");
inline const QLatin1String kMessageId("message_id");
inline const QLatin1String kSentAt("sent_at");
inline const QLatin1String kFound("found");
inline const QLatin1String kDestinationId("destination_id");
inline const QLatin1String kDeleted("deleted");
inline const QLatin1String kSequence("sequence");
inline const QLatin1String kKind("kind");
inline const QLatin1String kRequestMessage("request_message");
inline const QLatin1String kEventId("event_id");
inline const QLatin1String kInstanceId("instance_id");
inline const QLatin1String kResponse("response");
inline const QLatin1String kReply("reply");
inline const QLatin1String kTaken("taken");
inline const QLatin1String kOrganizer("organizer");
inline const QLatin1String kMeetingUid("meeting_uid");

// SQLite integers are signed 64-bit: ids are stored by their bit pattern, so
// that an id above 2^63 comes back unchanged.
inline QVariant idValue(quint64 id)
{
    return QVariant(qint64(id));
}

inline bool readId(const QVariant &value, quint64 &id)
{
    if (!value.isValid() || value.isNull())
        return false;
    bool ok = false;
    const qint64 number = value.toLongLong(&ok);
    if (ok)
        id = quint64(number);
    return ok;
}

// A null text would be stored as NULL and then match no "column=?" look-up.
inline QVariant textValue(const QString &text)
{
    return text.isNull() ? QVariant(QStringLiteral("")) : QVariant(text);
}

// A record's null text stays NULL: "no record" rather than "an empty one".
inline QVariant recordValue(const QString &text)
{
    return text.isNull() ? QVariant(QVariant::String) : QVariant(text);
}

inline bool readText(const QVariant &value, QString &text)
{
    if (!value.isValid() || !value.canConvert<QString>())
        return false;
    text = value.toString();
    return true;
}

inline QString usableText(const QVariant &value)
{
    QString text;
    readText(value, text);
    return text;
}

inline bool readInt(const QVariant &value, int &number)
{
    if (!value.isValid() || value.isNull())
        return false;
    bool ok = false;
    const int converted = value.toInt(&ok);
    if (ok)
        number = converted;
    return ok;
}

inline bool readBool(const QVariant &value, bool &flag)
{
    if (!value.isValid() || value.isNull() || !value.canConvert<bool>())
        return false;
    flag = value.toBool();
    return true;
}

inline QVariant nullId()
{
    return QVariant(QVariant::LongLong);
}

// Narrows a statement on item ids to one folder when one is given.
inline QString inCollection(const QString &collectionId)
{
    return collectionId.isEmpty() ? QString() : QStringLiteral(" AND %1=?").arg(kCollectionId);
}

// Turns one row of values per item into the one list per "?" that a batch binds.
template<typename Item, typename RowOf>
QList<QVariantList> columnsOf(const QList<Item> &items, RowOf rowOf)
{
    QList<QVariantList> columns;
    for (const Item &item : items) {
        const QVariantList row = rowOf(item);
        while (columns.size() < row.size())
            columns.append(QVariantList());
        for (int i = 0; i < row.size(); ++i)
            columns[i].append(row.at(i));
    }
    return columns;
}

inline QString errorOf(const QSqlQuery &query)
{
    return query.lastError().text();
}

} // namespace EasDatabaseSql

#endif // EASDATABASE_P_H
