#ifndef CALENDARSTORAGE_H
#define CALENDARSTORAGE_H

#include <QObject>

// The account's calendars in the platform's calendar storage.
class CalendarStorage : public QObject
{
    Q_OBJECT
public:
    explicit CalendarStorage(QObject *parent = nullptr) : QObject(parent) {}

    // Prepares the account's notebooks; false when the storage cannot be used.
    virtual bool init() = 0;
};

#endif // CALENDARSTORAGE_H
