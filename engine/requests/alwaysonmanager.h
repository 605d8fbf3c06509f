#ifndef ALWAYSONMANAGER_H
#define ALWAYSONMANAGER_H

#include <QObject>

// Keeps a Ping running for an always-on account.
class AlwaysOnManager : public QObject
{
    Q_OBJECT
public:
    AlwaysOnManager(quint64 accountId, QObject *parent = nullptr);

    void setAlwaysOnScheduling(bool on);
    bool alwaysOnScheduling() const;

private:
    quint64 mAccountId;
    bool mAlwaysOn = false;
};

#endif // ALWAYSONMANAGER_H
