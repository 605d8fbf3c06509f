#ifndef CONTACTSTORAGE_H
#define CONTACTSTORAGE_H

#include <QObject>

// The account's contacts in the platform's contacts store.
class ContactStorage : public QObject
{
    Q_OBJECT
public:
    explicit ContactStorage(QObject *parent = nullptr) : QObject(parent) {}
};

#endif // CONTACTSTORAGE_H
