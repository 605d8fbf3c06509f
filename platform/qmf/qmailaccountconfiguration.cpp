/*
 * Loads an account's service settings from the store and edits them in memory, as a map of maps
 * keyed by service and then by setting name.
 */
#include "qmailaccountconfiguration.h"

#include "qmailstore.h"

QMailAccountConfiguration::QMailAccountConfiguration(const QMailAccountId &id)
{
    if (id.isValid())
        *this = QMailStore::instance()->accountConfiguration(id);
}

bool QMailAccountConfiguration::addServiceConfiguration(const QString &service)
{
    // Without this check the insert below would replace the service's existing settings with an
    // empty map.
    if (mServices.contains(service))
        return false;
    mServices.insert(service, {});
    return true;
}

bool QMailAccountConfiguration::removeServiceConfiguration(const QString &service)
{
    return mServices.remove(service) > 0;
}

QString QMailAccountConfiguration::value(const QString &service, const QString &name, const QString &defaultValue) const
{
    return mServices.value(service).value(name, defaultValue);
}

void QMailAccountConfiguration::setValue(const QString &service, const QString &name, const QString &value)
{
    // operator[] creates the service's map when it is absent, so addServiceConfiguration() isn't
    // needed first.
    mServices[service].insert(name, value);
}
