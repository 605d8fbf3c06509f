#ifndef STOREREPORT_H
#define STOREREPORT_H

#include <QtGlobal>

class QTextStream;

// Prints what the local stores hold of one account, from the stores the apps
// read: per mail folder the count and the newest mails, per calendar the
// events to come, per address book a few names.
class StoreReport
{
public:
    explicit StoreReport(quint64 accountId);

    void print(QTextStream &out) const;

private:
    void printMails(QTextStream &out) const;
    void printEvents(QTextStream &out) const;
    void printContacts(QTextStream &out) const;

    quint64 mAccountId;
};

#endif // STOREREPORT_H
