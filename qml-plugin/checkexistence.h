#ifndef CHECKEXISTENCE_H
#define CHECKEXISTENCE_H

#include <QObject>
#include <QStringList>

namespace Accounts {
class Manager;
}

// Tells the set-up screen whether an enabled e-mail account already uses an
// address or a login.
class CheckExistence : public QObject
{
    Q_OBJECT
public:
    explicit CheckExistence(QObject *parent = nullptr);

    // The same login on the same server: the user name exactly, the server
    // and the domain without regard to case, as host and domain names are.
    Q_INVOKABLE bool alreadyCreated(const QString &username, const QString &server, const QString &domain);
    // An address of an account that existed when this object was made.
    Q_INVOKABLE bool knownEmail(const QString &email);

private:
    Accounts::Manager *mManager;
    QStringList mKnownEmails;
};

#endif // CHECKEXISTENCE_H
