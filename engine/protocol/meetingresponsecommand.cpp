/*
 * Posts the queued answers in one body and pairs the reply's Results with them. start() checks the
 * ids of every answer, then encodes and posts the queue; handleFinished() settles the status and
 * adds a result for each answer left without one. The queue is read a second time when the reply
 * comes, so it must stay as it was sent until the run ends, or answers would be paired that never
 * went out.
 */
#include "meetingresponsecommand.h"

#include "debugtools.h"
#include "eas.h"
#include "eastags.h"
#include "meetingresponseparser.h"
#include "protocolutils.h"
#include "requestwriter.h"
#include "wbxmlencoder.h"

#include <QNetworkRequest>

#include <algorithm>

namespace {
// Compares the one id encodeBody() sent for the answer: the long id when it has one, else the
// request id.
bool names(const MeetingResponseResultContainer &result, const MeetingResponseRequestContainer &request)
{
    if (!request.longId().isEmpty())
        return result.longId() == request.longId();
    // An answer without ids matches nothing; without the empty check it would take a Result that
    // carries no request id either.
    return !request.requestId().isEmpty() && result.requestId() == request.requestId();
}

// Orders about the device's provisioning bind the whole account, whichever
// Result carries them.
bool ordersProvisioning(int status)
{
    return status >= Eas::CommonStatusDeviceNotFullyProvisionable
            && status <= Eas::CommonStatusExtManagedDevicesNotAllowed;
}
} // namespace

MeetingResponseCommand::MeetingResponseCommand(quint64 accountId, QObject *parent)
    : BaseProtocolCommand(accountId, parent)
{
}

MeetingResponseCommand::~MeetingResponseCommand() = default;

void MeetingResponseCommand::appendRequest(const MeetingResponseRequestContainer &request)
{
    mRequests.append(request);
}

void MeetingResponseCommand::appendRequests(const QList<MeetingResponseRequestContainer> &requests)
{
    mRequests.append(requests);
}

// Nothing else empties the queue: a second start() without this call sends the same answers again.
void MeetingResponseCommand::clearRequests()
{
    mRequests.clear();
}

// Not to be read by index alongside the queue: the reply's Results keep their own order, and the
// added ones follow in queue order.
QList<MeetingResponseResultContainer> MeetingResponseCommand::requestResults() const
{
    return mResults;
}

void MeetingResponseCommand::start()
{
    QNetworkRequest request;
    if (!beginRequest(request, QLatin1String(ProtocolUtils::CommandMeetingResponse)))
        return;
    mResults.clear();
    mStatus = 0;
    // Left out, an answer would have its Result taken for another's.
    for (const MeetingResponseRequestContainer &answer : qAsConst(mRequests)) {
        // One answer that fails the check holds back the whole queue, as nothing has been posted
        // yet.
        if (!RequestWriter::carriesIds({answer.instanceId(), answer.longId(), answer.collectionId(), answer.requestId()},
                                       "MeetingResponse")) {
            endUnsent();
            return;
        }
    }
    postBody(request, encodeBody(mRequests, account()->protocolVersion()),
             "Sending meeting response command via POST:");
}

QByteArray MeetingResponseCommand::encodeBody(const QList<MeetingResponseRequestContainer> &requests,
                                              EasAccount::ProtocolVersion version)
{
    WbxmlEncoder encoder;
    RequestWriter writer(encoder, version);
    writer.open(EasTag::MeetingResponseMeetingResponse);
    for (const MeetingResponseRequestContainer &request : requests) {
        writer.open(EasTag::MeetingResponseRequest);
        writer.number(EasTag::MeetingResponseUserResponse, request.userResponse());
        if (writer.since14_1())
            writer.textIfAny(EasTag::MeetingResponseInstanceId, request.instanceId());
        // With long id "L1" and request id "5" both set, only "L1" goes out, and names() then
        // looks for "L1" alone.
        if (!request.longId().isEmpty()) {
            writer.text(EasTag::SearchLongId, request.longId());
        } else {
            writer.textIfAny(EasTag::MeetingResponseCollectionId, request.collectionId());
            writer.textIfAny(EasTag::MeetingResponseRequestId, request.requestId());
        }
        writer.close();
    }
    return encoder.encoded();
}

void MeetingResponseCommand::handleFinished(QNetworkReply *reply)
{
    MeetingResponseParser parser;
    if (!parseReply(reply, "Received meeting response command reply:", parser))
        return;

    const int commandStatus = parser.status();
    // 0 means the reply gave no Status of its own, so it goes on to the Results just as success
    // does.
    if (commandStatus != 0 && commandStatus != Eas::MeetingResponseStatusSuccess) {
        qCWarning(eas) << "The server refused the meeting response command, status:" << commandStatus;
        mStatus = commandStatus;
        end(false);
        return;
    }
    mResults = parser.results();
    // The first such order in the reply sets the status. The run still goes on to the pairing and
    // ends as a success.
    for (const MeetingResponseResultContainer &result : qAsConst(mResults)) {
        if (ordersProvisioning(result.status())) {
            mStatus = result.status();
            break;
        }
    }
    // Each Result names one answer at most.
    QList<MeetingResponseResultContainer> unmatched = mResults;
    // A matched Result is taken out of the copy, so it cannot serve twice: for two answers with
    // request id "5" and one Result for "5", the first takes it and the second is reported as
    // unanswered.
    for (const MeetingResponseRequestContainer &request : qAsConst(mRequests)) {
        const auto result = std::find_if(unmatched.begin(), unmatched.end(),
                                         [&request](const MeetingResponseResultContainer &candidate) {
                                             return names(candidate, request);
                                         });
        if (result != unmatched.end()) {
            unmatched.erase(result);
            continue;
        }
        qCWarning(eas) << "No result for the answer to" << request.collectionId() << request.requestId()
                       << request.longId();
        MeetingResponseResultContainer missing;
        missing.setRequestId(request.requestId());
        missing.setLongId(request.longId());
        missing.setStatus(UnansweredStatus);
        mResults.append(missing);
    }
    // The count takes in the results added above: three answers and one matching Result log 3.
    qCInfo(eas) << "Successfully parsed meeting response command response, results:" << mResults.size();
    // Success here speaks for the exchange alone; a refused or unanswered meeting shows just in
    // its own result.
    end(true);
}

bool MeetingResponseCommand::sendsOnce() const
{
    return true;
}
