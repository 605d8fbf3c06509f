#ifndef OOFREQUEST_H
#define OOFREQUEST_H

#include "easoofcontainer.h"
#include "request.h"

#include <QPointer>

class OofCommand;

// Reads or writes the account's out-of-office settings with one Settings
// exchange. Only a reply with Settings status 1 counts as success; a run that
// tells nothing (no reply, or a reply without a status) ends with -2, and a
// get publishes nothing then. A provisioning status ends the request as it is.
class OofRequest : public Request
{
    Q_OBJECT
public:
    enum Action {
        Get = 0,
        Set = 1,
    };

    OofRequest(quint64 accountId, quint64 requestId, Action action, QObject *parent = nullptr);

    // Set: what to write. Get: what was read, once the request ended with 0.
    void setOofState(const EasOofContainer &state);
    EasOofContainer getOofState() const;

protected slots:
    void retrySend() override;

protected:
    void startRequest() override;
    void cancelRequest() override;
    QString commandName() const override;

private slots:
    void onCommandFinished(bool success);

private:
    void processResponse();

    QPointer<OofCommand> mCommand;
    Action mAction;
    EasOofContainer mState;
};

#endif // OOFREQUEST_H
