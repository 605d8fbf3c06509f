#ifndef QMAILACCOUNTCONFIGURATION_H
#define QMAILACCOUNTCONFIGURATION_H

#include "qmailaccountid.h"

#include <QMap>
#include <QString>
#include <QStringList>

// Per-service settings of an account (the services that send, retrieve and
// store its mail), each a map of texts.
class QMailAccountConfiguration
{
public:
    QMailAccountConfiguration() = default;
    // The stored configuration; an invalid id when the account has none.
    explicit QMailAccountConfiguration(const QMailAccountId &id);

    QMailAccountId id() const { return mId; }
    void setId(const QMailAccountId &id) { mId = id; }

    QStringList services() const { return mServices.keys(); }
    bool addServiceConfiguration(const QString &service);
    bool removeServiceConfiguration(const QString &service);
    QMap<QString, QString> serviceConfiguration(const QString &service) const { return mServices.value(service); }
    QString value(const QString &service, const QString &name, const QString &defaultValue = QString()) const;
    void setValue(const QString &service, const QString &name, const QString &value);

private:
    QMailAccountId mId;
    QMap<QString, QMap<QString, QString>> mServices;
};

#endif // QMAILACCOUNTCONFIGURATION_H
