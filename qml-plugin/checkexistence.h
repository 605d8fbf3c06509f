#ifndef CHECKEXISTENCE_H
#define CHECKEXISTENCE_H

#include <QObject>
#include <QStringList>

namespace Accounts {
class Manager;
}

// Tells the set-up screen whether an enabled account of the service already
// uses an address or a login, whichever of its services are switched on: a
// second account of one login would share the first one's device id.
class CheckExistence : public QObject
{
    Q_OBJECT
public:
    explicit CheckExistence(QObject *parent = nullptr);

    // The same login on the same server: the user name exactly, the server
    // and every domain (of the login or apart) without regard to case, as
    // host and domain names are.
    Q_INVOKABLE bool alreadyCreated(const QString &username, const QString &server, const QString &domain);
    // An address of an account that existed when this object was made; the
    // domain of the address without regard to case.
    Q_INVOKABLE bool knownEmail(const QString &email);

private:
    Accounts::Manager *mManager;
    QStringList mKnownEmails;
};

#endif // CHECKEXISTENCE_H
