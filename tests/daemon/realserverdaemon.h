#ifndef REALSERVERDAEMON_H
#define REALSERVERDAEMON_H

#include "realserver.h"

#include <QScopedPointer>
#include <QVariantMap>
#include <qmailfolderid.h>

class AccountsFixture;
class DaemonProcess;
class EasDBusInterfaceProxy;
class ServiceSignals;

// The daemon program over an account of one of the loopback server's users,
// as a device the server has never seen (library eas-daemon-test-support):
// the account in an accounts database of its own, with its password in
// single sign-on and the messaging account beside it, the daemon started on
// the test's bus, and what its interface says. No daemon of the test may
// write the password of any of the server's users.
//
//   void init() { QString why; QVERIFY2(mDaemon.start(mServer, "4", &why), qPrintable(why)); }
//   void cleanup() { mDaemon.stop(); }
class RealServerDaemon
{
public:
    struct Options
    {
        // A port of 127.0.0.1 that leads to the server (a proxy's); 0 for
        // the server's own address.
        quint16 port = 0;
        // The account sends from the user's address; else from the name.
        bool withAddress = false;
        // Settings of the account's mail and contacts services.
        QVariantMap mailSettings;
        QVariantMap contactsSettings;
        // The daemon's time scale (EAS_TIME_SCALE), as restart() takes it:
        // its own waits alone, never the time the server has to answer.
        QString timeScale;
    };

    RealServerDaemon();
    ~RealServerDaemon();

    // Makes the account of the user numbered in the server's settings (""
    // for the first, then "2", "3" ...) and starts the daemon over it;
    // false, with the reason, when any of it fails.
    bool start(const RealServer &server, const QString &userNumber, QString *why, const Options &options);
    bool start(const RealServer &server, const QString &userNumber, QString *why);
    // Starts a new daemon over the same account, once the last one is gone;
    // a time scale under 1 shortens its resend back-off (EAS_TIME_SCALE).
    // The environment's "NAME=value" entries are set for this daemon alone.
    bool restart(QString *why, const QString &timeScale = QString(), const QStringList &environment = {});
    // Asks the daemon to quit and waits for its end (it is killed when it
    // does not end): its exit status, -1 when it was killed or crashed.
    int quit();
    // Ends the daemon as quit() does, shows its log when the test failed or
    // the daemon did not end well, and drops the account's database. Fails
    // the test when a daemon of the test wrote a secret. Call it where a
    // test ends (cleanup).
    void stop();

    // The account's mail folder of that name in the messaging store; invalid when none.
    static QMailFolderId mailFolder(quint64 account, const QString &name);
    // Makes that folder the account's only one to synchronise, as the mail
    // app chooses it once the folders are there; false when there is none.
    static bool chooseMailFolder(quint64 account, const QString &name);

    const RealServer::User &user() const;
    // The accounts database the account is in; null before start().
    AccountsFixture *accounts() const;
    quint64 accountId() const;
    DaemonProcess *process() const;
    // Ids start at 1 with each daemon: a new one comes with each daemon.
    ServiceSignals *service() const;
    EasDBusInterfaceProxy *proxy() const;

private:
    RealServer::User mUser;
    quint64 mAccountId = 0;
    QScopedPointer<AccountsFixture> mAccounts;
    QScopedPointer<DaemonProcess> mProcess;
    QScopedPointer<ServiceSignals> mService;
};

#endif // REALSERVERDAEMON_H
