/*
 * Translates key trees and sort keys into SQL text. QMailKeySql::of() hands the key to
 * keyCondition(), which walks the tree and calls back for the leaves; the callback looks up the
 * column and lets leafCondition() write the comparison. Text and bound values grow together, and a
 * value must be appended in the same order as its question mark appears in the text. Custom fields
 * of messages leave this path, as they are tested by a subquery on their own table.
 */
#include "qmailkeysql.h"

#include <QStringList>

namespace {

struct Column
{
    QString expression;
    // Decides how leafCondition() treats values: integers are converted to signed 64-bit numbers
    // and lists of them are written into the text.
    bool integer = false;
};

// The Custom property has no column here; QMailKeySql::of() handles it before asking for one.
Column messageColumn(int property)
{
    switch (property) {
    case QMailMessageKey::Id: return {QStringLiteral("id"), true};
    case QMailMessageKey::Type: return {QStringLiteral("type"), true};
    case QMailMessageKey::ParentFolderId: return {QStringLiteral("parentFolder"), true};
    case QMailMessageKey::PreviousParentFolderId: return {QStringLiteral("previousFolder"), true};
    case QMailMessageKey::ParentAccountId: return {QStringLiteral("account"), true};
    case QMailMessageKey::ServerUid: return {QStringLiteral("serverUid"), false};
    case QMailMessageKey::Status: return {QStringLiteral("status"), true};
    case QMailMessageKey::Subject: return {QStringLiteral("subject"), false};
    case QMailMessageKey::Sender: return {QStringLiteral("sender"), false};
    case QMailMessageKey::TimeStamp: return {QStringLiteral("stamp"), true};
    case QMailMessageKey::ReceptionTimeStamp: return {QStringLiteral("received"), true};
    case QMailMessageKey::Size: return {QStringLiteral("size"), true};
    case QMailMessageKey::ContentType: return {QStringLiteral("content"), true};
    case QMailMessageKey::InResponseTo: return {QStringLiteral("inResponseTo"), true};
    case QMailMessageKey::ResponseType: return {QStringLiteral("responseType"), true};
    }
    return {};
}

Column folderColumn(int property)
{
    switch (property) {
    case QMailFolderKey::Id: return {QStringLiteral("id"), true};
    case QMailFolderKey::Path: return {QStringLiteral("path"), false};
    // A folder without a display name of its own shows its path.
    case QMailFolderKey::DisplayName:
        // Used in conditions and in ORDER BY alike, so filtering and sorting see the same name.
        return {QStringLiteral("(CASE displayName WHEN '' THEN path ELSE displayName END)"), false};
    case QMailFolderKey::ParentFolderId: return {QStringLiteral("parent"), true};
    case QMailFolderKey::ParentAccountId: return {QStringLiteral("account"), true};
    case QMailFolderKey::Status: return {QStringLiteral("status"), true};
    }
    return {};
}

Column accountColumn(int property)
{
    switch (property) {
    case QMailAccountKey::Id: return {QStringLiteral("id"), true};
    case QMailAccountKey::Name: return {QStringLiteral("name"), false};
    case QMailAccountKey::MessageType: return {QStringLiteral("type"), true};
    case QMailAccountKey::Status: return {QStringLiteral("status"), true};
    }
    return {};
}

template<class Key>
using Argument = typename QMailDataKey<Key>::Argument;

// Writes one comparison and appends a value for each question mark it puts into the text.
template<class Key>
QString leafCondition(const Argument<Key> &argument, const Column &column, QVariantList *values)
{
    using K = QMailDataKey<Key>;
    const QVariantList &v = argument.values;
    // Appends the value and returns its mark in one step, which keeps the two in the same order.
    // SQLite integers are signed 64-bit, hence the conversion for integer columns.
    auto bind = [&](const QVariant &value) {
        values->append(column.integer ? QVariant(value.toLongLong()) : value);
        return QStringLiteral("?");
    };
    switch (argument.op) {
    case K::Equal: return column.expression + QLatin1String(" = ") + bind(v.value(0));
    case K::NotEqual: return column.expression + QLatin1String(" <> ") + bind(v.value(0));
    case K::Less: return column.expression + QLatin1String(" < ") + bind(v.value(0));
    case K::LessEqual: return column.expression + QLatin1String(" <= ") + bind(v.value(0));
    case K::Greater: return column.expression + QLatin1String(" > ") + bind(v.value(0));
    case K::GreaterEqual: return column.expression + QLatin1String(" >= ") + bind(v.value(0));
    case K::AllBits: {
        // The mask fills two marks and is therefore appended twice. With mask 6, status 7 gives 7
        // & 6 = 6 and matches, while status 5 gives 4 and does not. A mask of 0 matches any
        // status.
        const qint64 mask = qint64(v.value(0).toULongLong());
        values->append(mask);
        values->append(mask);
        return QLatin1Char('(') + column.expression + QLatin1String(" & ?) = ?");
    }
    case K::NoBits:
        // With mask 6, status 1 gives 0 and matches, while status 5 gives 4 and does not.
        values->append(qint64(v.value(0).toULongLong()));
        return QLatin1Char('(') + column.expression + QLatin1String(" & ?) = 0");
    case K::In:
    case K::NotIn: {
        // Nothing is in an empty list, so In becomes a condition that is false for every row and
        // NotIn one that is true for every row.
        if (v.isEmpty())
            return argument.op == K::In ? QStringLiteral("0") : QStringLiteral("1");
        // Ids 3 and 5 give "id IN (3,5)" with nothing bound; two server uids give "serverUid IN
        // (?,?)" with two bound values.
        QStringList items;
        items.reserve(v.size());
        for (const QVariant &value : v) {
            // Numbers go into the text: long id lists would pass SQLite's
            // limit of bound values.
            items.append(column.integer ? QString::number(value.toLongLong()) : bind(value));
        }
        return column.expression + (argument.op == K::In ? QLatin1String(" IN (") : QLatin1String(" NOT IN ("))
            + items.join(QLatin1Char(',')) + QLatin1Char(')');
    }
    }
    // The cases above all return; an operator outside the enum would match nothing.
    return QStringLiteral("0");
}

// Visits sub keys from left to right, so the values end up in the order of their marks. Status
// with all bits of 6 and parent folder 1 gives "((status & ?) = ? AND parentFolder = ?)" with the
// values 6, 6, 1.
template<class Key, class Mapper>
QString keyCondition(const Key &key, Mapper leaf, QVariantList *values)
{
    QString text;
    // The order of the tests matters: empty, leaf and non-matching keys all have no sub keys, so
    // the first two must be ruled out before a missing sub key can mean non-matching.
    if (key.isEmpty()) {
        text = QStringLiteral("1");
    } else if (key.isLeaf()) {
        text = leaf(key.argument(), values);
    } else if (key.subKeys().isEmpty()) {
        text = QStringLiteral("0");  // the non-matching key
    } else {
        QStringList parts;
        for (const Key &sub : key.subKeys())
            parts.append(keyCondition(sub, leaf, values));
        // The brackets keep a nested Or together, since AND binds tighter than OR in SQL.
        text = QLatin1Char('(') + parts.join(key.combiner() == QMailDataKey<Key>::Or ? QLatin1String(" OR ")
                                                                                     : QLatin1String(" AND "))
            + QLatin1Char(')');
    }
    // Negation wraps the finished text, so it covers a whole combination and turns the
    // non-matching "0" into a condition that is always true.
    return key.isNegated() ? QLatin1String("NOT (") + text + QLatin1Char(')') : text;
}

template<class SortKey>
QString sortOrder(const SortKey &key, Column (*column)(int))
{
    QStringList items;
    for (const auto &argument : key.arguments())
        items.append(column(argument.first).expression
                     + (argument.second == Qt::AscendingOrder ? QLatin1String(" ASC") : QLatin1String(" DESC")));
    // The id breaks ties, so rows with equal sort values keep a fixed order; a sort key without
    // arguments orders by id alone.
    items.append(QStringLiteral("id ASC"));
    return items.join(QLatin1String(", "));
}

} // namespace

QMailKeySql QMailKeySql::of(const QMailMessageKey &key)
{
    QMailKeySql sql;
    sql.condition = keyCondition(key, [](const Argument<QMailMessageKey> &argument, QVariantList *values) {
        // The subquery names messages.id, so the condition works only in a statement where the
        // outer table is called messages.
        if (argument.property == QMailMessageKey::Custom) {
            // A key of the name alone asks only whether the field is there.
            const bool presence = argument.values.size() == 1;
            // The name is bound before the value, as the marks stand in the subquery.
            values->append(argument.values.value(0));
            if (!presence)
                values->append(argument.values.value(1));
            const QString exists = presence
                ? QStringLiteral("EXISTS (SELECT 1 FROM customFields c WHERE c.message = messages.id AND c.name = ?)")
                : QStringLiteral("EXISTS (SELECT 1 FROM customFields c"
                                 " WHERE c.message = messages.id AND c.name = ? AND c.value = ?)");
            // NOT covers the whole subquery: asking for a value other than x also matches messages
            // that lack the field.
            return argument.op == QMailMessageKey::Equal ? exists : QLatin1String("NOT ") + exists;
        }
        return leafCondition<QMailMessageKey>(argument, messageColumn(argument.property), values);
    }, &sql.values);
    return sql;
}

QMailKeySql QMailKeySql::of(const QMailFolderKey &key)
{
    QMailKeySql sql;
    sql.condition = keyCondition(key, [](const Argument<QMailFolderKey> &argument, QVariantList *values) {
        return leafCondition<QMailFolderKey>(argument, folderColumn(argument.property), values);
    }, &sql.values);
    return sql;
}

QMailKeySql QMailKeySql::of(const QMailAccountKey &key)
{
    QMailKeySql sql;
    sql.condition = keyCondition(key, [](const Argument<QMailAccountKey> &argument, QVariantList *values) {
        return leafCondition<QMailAccountKey>(argument, accountColumn(argument.property), values);
    }, &sql.values);
    return sql;
}

// An order list consists of column expressions and directions, so there are no values to bind.
QString QMailKeySql::order(const QMailMessageSortKey &key) { return sortOrder(key, messageColumn); }
QString QMailKeySql::order(const QMailFolderSortKey &key) { return sortOrder(key, folderColumn); }
QString QMailKeySql::order(const QMailAccountSortKey &key) { return sortOrder(key, accountColumn); }
