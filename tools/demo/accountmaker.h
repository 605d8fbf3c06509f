#ifndef ACCOUNTMAKER_H
#define ACCOUNTMAKER_H

#include <QString>
#include <QUrl>

// Makes an account of the service in the accounts database the environment
// names, with its password kept by the single sign-on daemon, every service
// enabled.
class AccountMaker
{
public:
    AccountMaker(const QUrl &server, const QString &userName, const QString &emailAddress);

    // The new account's id; 0, after printing why, when it could not be made.
    quint32 create(const QString &password);
    // Chooses the account's inbox for synchronisation, as the mail app does
    // once the folders are there; false when there is no inbox yet.
    static bool chooseInbox(quint64 accountId);

private:
    quint32 storeIdentity(const QString &password);

    QUrl mServer;
    QString mUserName;
    QString mEmailAddress;
};

#endif // ACCOUNTMAKER_H
