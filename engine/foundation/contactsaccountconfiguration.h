/*
 * Declares one account's contacts settings as an abstract interface, among them whether the first
 * sync has been completed, which is the only value it can set.
 */
#ifndef CONTACTSACCOUNTCONFIGURATION_H
#define CONTACTSACCOUNTCONFIGURATION_H

#include "baseaccountconfiguration.h"

class ContactsAccountConfiguration : public BaseAccountConfiguration
{
    Q_OBJECT
public:
    using BaseAccountConfiguration::BaseAccountConfiguration;

    virtual bool enabled() const = 0;
    virtual bool syncLocalContacts() const = 0;
    virtual bool firstSyncCompleted() const = 0;
    virtual void setFirstSyncCompleted(bool completed) = 0;

signals:
    // Tells which account to ask again, not what changed.
    void contactsConfigurationChanged(EasAccountId accountId);
};

#endif // CONTACTSACCOUNTCONFIGURATION_H
