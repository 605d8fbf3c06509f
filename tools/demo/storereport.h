#ifndef STOREREPORT_H
#define STOREREPORT_H

#include <QtGlobal>

class QTextStream;

// Prints what the local stores hold of one account: its folders from the
// engine database, its events, its contacts and its mails, each from the
// store the apps read.
class StoreReport
{
public:
    explicit StoreReport(quint64 accountId);

    void print(QTextStream &out) const;

private:
    void printFolders(QTextStream &out) const;
    void printMails(QTextStream &out) const;
    void printEvents(QTextStream &out) const;
    void printContacts(QTextStream &out) const;

    quint64 mAccountId;
};

#endif // STOREREPORT_H
