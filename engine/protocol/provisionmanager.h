#ifndef PROVISIONMANAGER_H
#define PROVISIONMANAGER_H

#include <QObject>

// Checks the server's device policies against what the device can enforce.
// Lives as a child of its account.
class ProvisionManager : public QObject
{
    Q_OBJECT
public:
    explicit ProvisionManager(QObject *parent = nullptr) : QObject(parent) {}
};

#endif // PROVISIONMANAGER_H
