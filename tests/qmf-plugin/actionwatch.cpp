/*
 * Records what a client's action reports by connecting to its signals on construction, and lets a
 * test wait for the end. An action may be watched over several runs if clear() is called between
 * them.
 */
#include "actionwatch.h"

#include <QElapsedTimer>
#include <QTest>

ActionWatch::ActionWatch(QMailServiceAction *action)
    : mAction(action)
{
    connect(action, &QMailServiceAction::activityChanged, this, [this](QMailServiceAction::Activity activity) {
        if (activity == QMailServiceAction::Successful || activity == QMailServiceAction::Failed) {
            ++mEnds;
            mSucceeded = activity == QMailServiceAction::Successful;
        }
    });
    connect(action, &QMailServiceAction::statusChanged, this,
            [this](const QMailServiceAction::Status &status) { mCodes.append(status.errorCode); });
    connect(action, &QMailServiceAction::progressChanged, this,
            [this](uint value, uint total) { mProgress.append(qMakePair(value, total)); });
}

bool ActionWatch::waitForEnd(int timeout)
{
    QElapsedTimer timer;
    timer.start();
    // qWait runs the event loop, without which the signals that raise mEnds would not be
    // delivered.
    while (mEnds == 0 && timer.elapsed() < timeout)
        QTest::qWait(10);
    // A second end would follow on the bus right behind the first.
    QTest::qWait(100);
    return mEnds == 1;
}

bool ActionWatch::succeeded() const
{
    // With several ends the last one decides, since each overwrites mSucceeded.
    return mEnds > 0 && mSucceeded;
}

void ActionWatch::clear()
{
    mEnds = 0;
    mSucceeded = false;
    mCodes.clear();
    mProgress.clear();
}
