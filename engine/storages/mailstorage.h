#ifndef MAILSTORAGE_H
#define MAILSTORAGE_H

#include "easemailitem.h"

#include <QObject>
#include <QString>

// The account's mail in the platform's messaging store.
class MailStorage : public QObject
{
    Q_OBJECT
public:
    explicit MailStorage(QObject *parent = nullptr) : QObject(parent) {}

    // The message of this local id (decimal text) as an item whose body Data
    // holds its whole MIME text; an empty item for an id that names none.
    virtual EasEmailItem queryMessage(const QString &localMessageId) = 0;
    // The server's id of the message; empty for an unknown message.
    virtual QString serverUidFromMessageId(unsigned long long localMessageId) = 0;
};

#endif // MAILSTORAGE_H
