#ifndef ENGINEFIXTURE_H
#define ENGINEFIXTURE_H

#include "accountsfixture.h"

#include <QPointer>

#include <functional>

class AccountStorage;
class EasAccount;
class RequestManager;

// The engine's request manager over a private accounts database. Make one per
// test function (init) and drop it before the next (cleanup): the request
// manager, its accounts and their deferred deletions go with it.
class EngineFixture
{
public:
    EngineFixture();
    ~EngineFixture();

    AccountsFixture &accounts();
    // Starts the request manager; its accounts come on the first event-loop turn.
    AccountStorage *launch();
    // Starts the request manager and waits until its accounts are ready;
    // null when they do not get ready in time.
    AccountStorage *start();
    // An enabled account of the provider with the given global settings, and
    // the engine started over it; null when either fails.
    EasAccount *startWith(const QString &provider, const QVariantMap &settings = QVariantMap());
    // Stops the engine as the daemon stops, its accounts and stores gone,
    // and starts it again over the same databases once whileStopped has
    // run; false when it does not get ready in time.
    bool restart(const std::function<void()> &whileStopped = {});
    // The messaging account the platform's account set-up makes beside an
    // engine account: same number, mail only, sending from the address when
    // one is given, its configuration naming the message service of the
    // service's plug-in.
    static bool addMailAccount(quint64 id, const QString &fromAddress = QString());
    AccountStorage *storage() const;
    EasAccount *account(quint64 id) const;

private:
    AccountsFixture mAccounts;
    QPointer<RequestManager> mManager;
};

#endif // ENGINEFIXTURE_H
