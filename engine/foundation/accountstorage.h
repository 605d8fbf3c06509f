#ifndef ACCOUNTSTORAGE_H
#define ACCOUNTSTORAGE_H

#include "easaccountid.h"

#include <QList>
#include <QObject>

class EasAccount;

// The accounts the engine serves, by id.
class AccountStorage : public QObject
{
    Q_OBJECT
public:
    explicit AccountStorage(QObject *parent = nullptr) : QObject(parent) {}

    virtual QList<EasAccount *> accounts() const = 0;
    virtual EasAccount *account(quint64 id) const = 0;
    virtual int enabledAccountsCount() const = 0;
    // True while every held account has its credentials.
    virtual bool isReady() const = 0;
    // True once the accounts are read and this one, if held, has its
    // credentials: one account's read holds no other's requests.
    virtual bool isReadyFor(quint64 id) const = 0;

signals:
    void ready();
    // The accounts are read, or one of them got or lost its credentials.
    void readinessChanged();
    void accountAdded(EasAccountId accountId);
    void accountUpdated(EasAccountId accountId);
    // wiped: the server's wipe removed it.
    void accountDeleted(EasAccountId accountId, bool wiped = false);
};

#endif // ACCOUNTSTORAGE_H
