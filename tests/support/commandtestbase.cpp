/*
 * Gives each test function a new scripted server with an engine over it, and fails the test if the
 * server reports problems at the end. init() is restartWith() without further settings; a test
 * calls restartWith() again when it needs others.
 */
#include "commandtestbase.h"

#include "baseprotocolcommand.h"
#include "fakeeasserver.h"

#include <QtTest>

CommandTestBase::CommandTestBase(EasAccount::ProtocolVersion version)
    : mVersion(version)
{
}

CommandTestBase::~CommandTestBase() = default;

void CommandTestBase::init()
{
    QVERIFY(restartWith(QVariantMap()));
}

bool CommandTestBase::restartWith(const QVariantMap &settings)
{
    // Both pointers lead into the fixture and would dangle after the reset. The old fixture goes
    // before the new one is made, so two engines never run side by side.
    mAccount = nullptr;
    mServer = nullptr;
    mFixture.reset();
    mFixture.reset(new ScriptedAccountFixture(settings));
    mServer = &mFixture->server();
    mAccount = mFixture->account();
    if (!mAccount)
        return false;
    // Without a version from the test class, the account keeps the one it started with.
    if (mVersion != EasAccount::ProtocolVersionUndefined)
        mAccount->setProtocolVersion(mVersion);
    return true;
}

void CommandTestBase::cleanup()
{
    // Copied before the server is destroyed. The check comes last because a failing QVERIFY2
    // returns at once and would skip the tear-down.
    const QStringList problems = mServer ? mServer->problems() : QStringList();
    mAccount = nullptr;
    mServer = nullptr;
    mFixture.reset();
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
}

AccountsFixture &CommandTestBase::accounts()
{
    return mFixture->engine().accounts();
}

EngineFixture &CommandTestBase::engine()
{
    return mFixture->engine();
}

bool CommandTestBase::runToEnd(BaseProtocolCommand &command)
{
    // The spy must listen before start(), which may already end the run.
    FinishedSpy finished(&command);
    command.start();
    const bool endedOnce = finished.waitForEnd();
    mLastSuccess = finished.success();
    return endedOnce;
}

bool CommandTestBase::lastSuccess() const
{
    return mLastSuccess;
}
