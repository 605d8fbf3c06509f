#ifndef PROVISIONMANAGER_H
#define PROVISIONMANAGER_H

#include <QMap>
#include <QObject>
#include <QVariant>

class EasAccount;
class EasProvisionDoc;

// Checks the server's device policies against what the device and the
// account do. Lives as a child of its account.
class ProvisionManager : public QObject
{
    Q_OBJECT
public:
    explicit ProvisionManager(EasAccount *account);

    // Adds every policy the device does not meet to failedPolicies, keyed by
    // its failed-policy number, and returns the acknowledgement status:
    // 1 all met, 2 some not met, 3 the device lock does not meet the
    // password policies the server requires.
    virtual int verifyPolicy(const EasProvisionDoc &policy, QMap<int, QVariant> &failedPolicies) const = 0;
};

#endif // PROVISIONMANAGER_H
