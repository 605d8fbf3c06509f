#ifndef ACTIONWATCH_H
#define ACTIONWATCH_H

#include <qmailserviceaction.h>

#include <QList>
#include <QObject>
#include <QPair>

// What one action of a client reported, in order of arrival.
class ActionWatch : public QObject
{
    Q_OBJECT
public:
    explicit ActionWatch(QMailServiceAction *action);

    // Waits for the action's end, then listens a little longer for a second
    // end: true when exactly one came.
    bool waitForEnd(int timeout = 20000);
    bool succeeded() const;
    // How many times it ended (Successful or Failed).
    int ends() const { return mEnds; }
    QList<QMailServiceAction::Status::ErrorCode> errorCodes() const { return mCodes; }
    QList<QPair<uint, uint>> progress() const { return mProgress; }
    // Forgets what came so far, for the next action of the same object.
    void clear();

private:
    QMailServiceAction *mAction;
    int mEnds = 0;
    bool mSucceeded = false;
    QList<QMailServiceAction::Status::ErrorCode> mCodes;
    QList<QPair<uint, uint>> mProgress;
};

// The message-service plug-ins the build makes.
#define EAS_QMF_PLUGINS_DIR EAS_BINARY_DIR "/plugins/messageservices"

#endif // ACTIONWATCH_H
