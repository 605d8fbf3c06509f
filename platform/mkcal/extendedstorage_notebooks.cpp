/*
 * Keeps the notebook rows of the storage file and the Notebook objects handed to callers in step.
 * Reads pass each row through readNotebook(), which refreshes the one shared object mNotebooks
 * holds for that uid. Additions and updates go through writeNotebook(), which runs a single
 * statement in its own transaction and announces it once committed. Uids in mDeletedNotebooks,
 * whose rows may still be stored, are hidden from reads and refused for updates.
 */
#include "extendedstorage.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSqlError>
#include <QSqlQuery>

Q_DECLARE_LOGGING_CATEGORY(mkcal)

namespace mKCal {

namespace {
// readNotebook() takes these by position, 0 to 7, and both readers copy eight values, so a new
// column has to be added in all three places.
const char kNotebookColumns[] = "uid, name, description, account, plugin, syncDate, flags, properties";
} // namespace

// Refills the object already known for the uid rather than making a second one, so a pointer
// obtained earlier shows the stored values after any read, and edits not yet passed to
// updateNotebook() are overwritten.
Notebook::Ptr ExtendedStorage::readNotebook(const QVariantList &row)
{
    const QString uid = row.value(0).toString();
    Notebook::Ptr notebook = mNotebooks.value(uid);
    if (!notebook) {
        notebook = Notebook::Ptr(new Notebook(QString(), QString()));
        notebook->setUid(uid);
        mNotebooks.insert(uid, notebook);
    }
    notebook->setName(row.value(1).toString());
    notebook->setDescription(row.value(2).toString());
    notebook->setAccount(row.value(3).toString());
    notebook->setPluginName(row.value(4).toString());
    // A null column must stay an invalid date: toLongLong() would turn it into 0, which is
    // 1970-01-01.
    notebook->setSyncDate(row.value(5).isNull() ? QDateTime()
                                                : QDateTime::fromSecsSinceEpoch(row.value(5).toLongLong(), Qt::UTC));
    notebook->setFlags(row.value(6).toInt());
    const QJsonObject properties = QJsonDocument::fromJson(row.value(7).toString().toUtf8()).object();
    // A null value removes the key, so properties missing from the row don't survive in a reused
    // object. The key list is a copy, which allows removal inside the loop.
    for (const QByteArray &key : notebook->customPropertyKeys())
        notebook->setCustomProperty(key, QString());
    for (auto it = properties.begin(); it != properties.end(); ++it)
        notebook->setCustomProperty(it.key().toUtf8(), it.value().toString());
    return notebook;
}

Notebook::List ExtendedStorage::notebooks()
{
    Notebook::List list;
    if (!mOpen)
        return list;
    QSqlQuery query(QSqlDatabase::database(mConnection, false));
    if (!query.exec(QStringLiteral("SELECT %1 FROM notebooks ORDER BY rowid").arg(QLatin1String(kNotebookColumns)))) {
        qCWarning(mkcal) << "Cannot read notebooks" << query.lastError().text();
        return list;
    }
    while (query.next()) {
        if (mDeletedNotebooks.contains(query.value(0).toString()))
            continue;
        QVariantList row;
        for (int i = 0; i < 8; ++i)
            row << query.value(i);
        list << readNotebook(row);
    }
    return list;
}

Notebook::Ptr ExtendedStorage::notebook(const QString &uid)
{
    if (!mOpen || uid.isEmpty() || mDeletedNotebooks.contains(uid))
        return Notebook::Ptr();
    QSqlQuery query(QSqlDatabase::database(mConnection, false));
    query.prepare(QStringLiteral("SELECT %1 FROM notebooks WHERE uid = ?").arg(QLatin1String(kNotebookColumns)));
    query.addBindValue(uid);
    if (!query.exec() || !query.next())
        return Notebook::Ptr();
    QVariantList row;
    for (int i = 0; i < 8; ++i)
        row << query.value(i);
    return readNotebook(row);
}

bool ExtendedStorage::writeNotebook(const Notebook::Ptr &notebook, bool insert)
{
    QJsonObject properties;
    for (const QByteArray &key : notebook->customPropertyKeys())
        properties.insert(QString::fromUtf8(key), notebook->customProperty(key));
    // A typed null is stored when there is no sync date; readNotebook() turns it back into an
    // invalid date.
    const QVariant syncDate = notebook->syncDate().isValid() ? QVariant(notebook->syncDate().toSecsSinceEpoch())
                                                             : QVariant(QVariant::LongLong);
    const QVariantList values{notebook->name(), notebook->description(), notebook->account(), notebook->pluginName(),
                              syncDate, notebook->flags(),
                              QString::fromUtf8(QJsonDocument(properties).toJson(QJsonDocument::Compact)),
                              notebook->uid()};
    // The uid is bound last because it is the final placeholder of both statements, as a column in
    // the INSERT and in the WHERE of the UPDATE.
    const QString statement = insert
            ? QStringLiteral("INSERT INTO notebooks (name, description, account, plugin, syncDate, flags, properties, uid)"
                             " VALUES (?, ?, ?, ?, ?, ?, ?, ?)")
            : QStringLiteral("UPDATE notebooks SET name = ?, description = ?, account = ?, plugin = ?, syncDate = ?,"
                             " flags = ?, properties = ? WHERE uid = ?");
    if (!begin())
        return false;
    if (!exec(statement, values) || !commit()) {
        rollback();
        return false;
    }
    announce();
    return true;
}

bool ExtendedStorage::addNotebook(const Notebook::Ptr &notebook, bool)
{
    // The row is written first, so a failed write leaves mNotebooks and the calendar as they were.
    if (!mOpen || !notebook || notebook->uid().isEmpty() || !writeNotebook(notebook, true))
        return false;
    // From here on the caller's own object is the shared one that later reads refresh.
    mNotebooks.insert(notebook->uid(), notebook);
    if (!mCalendar->hasValidNotebook(notebook->uid()))
        (void)mCalendar->addNotebook(notebook->uid(), notebook->isVisible());
    return true;
}

bool ExtendedStorage::updateNotebook(const Notebook::Ptr &notebook)
{
    if (!mOpen || !notebook || mDeletedNotebooks.contains(notebook->uid()))
        return false;
    // Selects a constant instead of calling notebook(), which would refill the shared object and
    // lose the edits about to be written. The check itself is needed because an UPDATE that
    // matches no row still succeeds in SQL.
    QSqlQuery query(QSqlDatabase::database(mConnection, false));
    query.prepare(QStringLiteral("SELECT 1 FROM notebooks WHERE uid = ?"));
    query.addBindValue(notebook->uid());
    if (!query.exec() || !query.next())
        return false;
    // Ends the SELECT so that it no longer holds a read on the file when the write transaction
    // begins.
    query.finish();
    return writeNotebook(notebook, false);
}

} // namespace mKCal
