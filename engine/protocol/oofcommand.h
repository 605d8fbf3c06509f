#ifndef OOFCOMMAND_H
#define OOFCOMMAND_H

#include "baseprotocolcommand.h"
#include "easoofcontainer.h"

class OofResponseParser;

// One Settings exchange about the account's out-of-office replies: reads
// them (Get) or writes them (Set). The container's two external flags map
// onto the protocol's known and unknown external audiences.
//
// The status is the reply's Oof Status, or the Status of Settings itself when
// that reports an error (a server that refuses the whole command sends no Oof
// part).
class OofCommand : public BaseProtocolCommand
{
    Q_OBJECT
public:
    enum Action {
        Get = 0,
        Set = 1,
    };

    OofCommand(quint64 accountId, int action, QObject *parent);
    ~OofCommand() override;

    // For a Set: what was sent. After a Get: what the server reported.
    EasOofContainer getOofState() const;
    void setOofState(const EasOofContainer &state);

    // The request body of the action, or empty for an unknown action.
    static QByteArray encodeBody(int action, const EasOofContainer &state);

public slots:
    void start() override;
    // After the end of a run it does nothing.
    void stop() override;

protected:
    void handleFinished(QNetworkReply *reply) override;

private:
    void takeState(const OofResponseParser &parser);

    int mAction;
    EasOofContainer mState;
};

#endif // OOFCOMMAND_H
