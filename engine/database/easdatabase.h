#ifndef EASDATABASE_H
#define EASDATABASE_H

#include <QObject>

// The engine's own SQLite database: accounts, folders, sync keys, id mappings.
class EasDatabase : public QObject
{
    Q_OBJECT
public:
    // Marks a local calendar event without a stored change time.
    static const quint32 TimestampInvalid = 0xFFFFFFFF;
};

#endif // EASDATABASE_H
