#ifndef COMMANDTESTBASE_H
#define COMMANDTESTBASE_H

#include "commandfixture.h"
#include "easaccount.h"

#include <QObject>
#include <QScopedPointer>

class BaseProtocolCommand;
class FakeEasServer;

// The set-up every test of a protocol command shares: before each test
// function the engine over one account ("jo", "s3cret") of a scripted server,
// at the protocol version given; after it, the server's script must have been
// played out exactly.
class CommandTestBase : public QObject
{
    Q_OBJECT
public:
    explicit CommandTestBase(EasAccount::ProtocolVersion version = EasAccount::ProtocolVersionUndefined);
    ~CommandTestBase() override;

protected slots:
    void init();
    void cleanup();

protected:
    // Puts a new account in place of the one of init(), with these further
    // settings; false when the set-up failed.
    bool restartWith(const QVariantMap &settings);
    // The accounts database under the engine, for settings of one service.
    AccountsFixture &accounts();
    // The engine over the account, to stop and start it again.
    EngineFixture &engine();
    // Starts the command and waits for its end; false when finished() did not
    // come exactly once.
    bool runToEnd(BaseProtocolCommand &command);
    // What finished() said at the end of the last runToEnd().
    bool lastSuccess() const;

    FakeEasServer *mServer = nullptr;
    EasAccount *mAccount = nullptr;

private:
    EasAccount::ProtocolVersion mVersion;
    QScopedPointer<ScriptedAccountFixture> mFixture;
    bool mLastSuccess = false;
};

#endif // COMMANDTESTBASE_H
