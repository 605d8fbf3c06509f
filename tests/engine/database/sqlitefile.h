#ifndef SQLITEFILE_H
#define SQLITEFILE_H

#include <QString>
#include <QStringList>

struct sqlite3;

// Reads and writes a database file with SQLite itself, beside the engine's
// connection, so that tests see what is really on disk.
class SqliteFile
{
public:
    explicit SqliteFile(const QString &path);
    ~SqliteFile();

    bool isOpen() const;
    // Runs every statement of the text; false with the error in lastError().
    bool exec(const QString &sql);
    // Each row as its columns joined by '|'; NULL reads as "NULL".
    QStringList rows(const QString &sql);
    QString lastError() const;

    // Builds a database file from one SQL text of tests/fixtures/database/.
    static bool buildFromFixture(const QString &fixtureName, const QString &path);
    // Puts a writable copy of one database file of tests/fixtures/database/ at path.
    static bool copyFixture(const QString &fixtureName, const QString &path);

private:
    sqlite3 *mHandle = nullptr;
    QString mError;
};

// The engine's database file in the test's home folder.
QString engineDatabasePath();
// Runs statements on the engine's file beside its connection; warns on failure.
bool seedEngineDatabase(const char *sql);
QStringList engineDatabaseRows(const char *sql);

// A list of texts from plain literals, for expected rows.
inline QStringList lines(std::initializer_list<const char *> texts)
{
    QStringList list;
    for (const char *text : texts)
        list << QString::fromUtf8(text);
    return list;
}

#endif // SQLITEFILE_H
