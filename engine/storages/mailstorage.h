#ifndef MAILSTORAGE_H
#define MAILSTORAGE_H

#include <QObject>

// The account's mail in the platform's messaging store.
class MailStorage : public QObject
{
    Q_OBJECT
public:
    explicit MailStorage(QObject *parent = nullptr) : QObject(parent) {}
};

#endif // MAILSTORAGE_H
