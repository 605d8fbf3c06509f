/*
 * Abstract interface to one account's e-mail settings, which users read through getters and follow
 * through signals; the mark of a completed first sync is the one setting that can be written
 * through it.
 */
#ifndef EMAILACCOUNTCONFIGURATION_H
#define EMAILACCOUNTCONFIGURATION_H

#include "baseaccountconfiguration.h"

class EmailAccountConfiguration : public BaseAccountConfiguration
{
    Q_OBJECT
public:
    using BaseAccountConfiguration::BaseAccountConfiguration;

    virtual bool enabled() const = 0;
    virtual bool saveInSentItems() const = 0;
    virtual bool conversationMode() const = 0;
    virtual bool signatureEnabled() const = 0;
    virtual QString signature() const = 0;
    virtual QString emailAddress() const = 0;
    virtual int previewSize() const = 0;
    virtual int syncPastTime() const = 0;
    virtual bool firstSyncCompleted() const = 0;
    virtual void setFirstSyncCompleted(bool completed) = 0;

signals:
    void emailConfigurationChanged(EasAccountId accountId);
    // Carries no account id, unlike the signal above, so a receiver has to know which object it
    // connected to.
    void passwordChanged();
};

#endif // EMAILACCOUNTCONFIGURATION_H
