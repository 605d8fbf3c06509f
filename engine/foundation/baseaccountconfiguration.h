/*
 * Holds the account id that a settings object is built for, fixed at construction, as the common
 * base of the settings interfaces.
 */
#ifndef BASEACCOUNTCONFIGURATION_H
#define BASEACCOUNTCONFIGURATION_H

#include "easaccountid.h"

#include <QObject>

class BaseAccountConfiguration : public QObject
{
    Q_OBJECT
public:
    BaseAccountConfiguration(quint64 accountId, QObject *parent = nullptr)
        : QObject(parent), mAccountId(accountId) {}

    quint64 accountId() const { return mAccountId; }

private:
    quint64 mAccountId;
};

#endif // BASEACCOUNTCONFIGURATION_H
