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

private:
    sqlite3 *mHandle = nullptr;
    QString mError;
};

#endif // SQLITEFILE_H
