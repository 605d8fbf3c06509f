#ifndef MEETINGRESPONSECOMMAND_H
#define MEETINGRESPONSECOMMAND_H

#include "baseprotocolcommand.h"
#include "easaccount.h"
#include "meetingresponserequestcontainer.h"
#include "meetingresponseresultcontainer.h"

#include <QList>

// Sends the queued answers to meeting requests in one MeetingResponse
// exchange and hands back the server's Result for each.
//
// requestResults() after a parsed reply holds every Result of the reply and,
// after them, one result of status -2 for each answer that no Result names:
// such an answer is not known to have arrived. status() tells of the
// exchange (0, 10000 plus the network error, -2), of the Status the server
// gave the whole reply (the run then fails), and of a Result's order to
// provision the device, which binds the account; never of another Result.
class MeetingResponseCommand : public BaseProtocolCommand
{
    Q_OBJECT
public:
    // The status of an answer that no Result of the reply names.
    static constexpr int UnansweredStatus = NotSentStatus;

    MeetingResponseCommand(quint64 accountId, QObject *parent);
    ~MeetingResponseCommand() override;

    void appendRequest(const MeetingResponseRequestContainer &request);
    void appendRequests(const QList<MeetingResponseRequestContainer> &requests);
    void clearRequests();
    // Emptied at every start.
    QList<MeetingResponseResultContainer> requestResults() const;

    static QByteArray encodeBody(const QList<MeetingResponseRequestContainer> &requests,
                                 EasAccount::ProtocolVersion version);

public slots:
    void start() override;

protected:
    void handleFinished(QNetworkReply *reply) override;
    bool sendsOnce() const override;

private:
    QList<MeetingResponseRequestContainer> mRequests;
    QList<MeetingResponseResultContainer> mResults;
};

#endif // MEETINGRESPONSECOMMAND_H
