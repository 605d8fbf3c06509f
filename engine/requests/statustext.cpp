/*
 * Turns the number that ends a request into English words for logs and tools. words() splits the
 * numbers by range: from NetworkErrorBase up they go to networkWords() with the base taken off,
 * other positive ones are the server's and go to serverWords(), and zero and below are matched
 * against the request's own statuses. describe() puts the number behind the words. A number
 * without words of its own still gets a general phrase.
 */
#include "statustext.h"

#include "baseprotocolcommand.h"
#include "request.h"

#include <QMetaEnum>
#include <QNetworkReply>

namespace {
// Takes the error with NetworkErrorBase already taken off. Errors with words of their own are
// matched first, then the proxy errors as one range; what is left is named by its enumerator.
QString networkWords(int error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError: return QStringLiteral("the server is unreachable: it refused the connection");
    case QNetworkReply::RemoteHostClosedError: return QStringLiteral("the server closed the connection");
    case QNetworkReply::HostNotFoundError: return QStringLiteral("the server is unreachable: its name is not known");
    case QNetworkReply::TimeoutError: return QStringLiteral("the server did not answer in time");
    case QNetworkReply::OperationCanceledError: return QStringLiteral("the exchange was cancelled");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("the secure connection failed: the server's certificate is not trusted");
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError: return QStringLiteral("the network is down");
    case QNetworkReply::AuthenticationRequiredError: return QStringLiteral("the password was refused");
    case QNetworkReply::ContentAccessDenied: return QStringLiteral("the server denied access");
    case QNetworkReply::ContentNotFoundError: return QStringLiteral("the server has no ActiveSync service at this address");
    // A 4xx of no kind of its own; among them the protocol's redirect.
    case QNetworkReply::UnknownContentError:
        return QStringLiteral("the server refused the request, or sent it to another address");
    case QNetworkReply::InternalServerError: return QStringLiteral("the server failed");
    case QNetworkReply::ServiceUnavailableError: return QStringLiteral("the server is unavailable for the moment");
    // Leaves the switch without an answer, so that the range and name lookups below get their
    // turn.
    default:
        break;
    }
    // Qt numbers its proxy errors in one block, 101 to 199: status 10105, a proxy asking for a
    // password, arrives here as 105 and lands in it.
    if (error >= QNetworkReply::ProxyConnectionRefusedError && error <= QNetworkReply::UnknownProxyError)
        return QStringLiteral("the proxy failed");
    // valueToKey() gives null for a number the enumeration does not hold, hence the test before
    // the name is used. Status 10099 arrives as 99 and reads "network error UnknownNetworkError";
    // a number Qt does not list reads "network error" alone.
    const char *name = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error);
    return name ? QStringLiteral("network error %1").arg(QLatin1String(name)) : QStringLiteral("network error");
}

// Statuses every command of the protocol may answer.
QString serverWords(int status)
{
    // Several numbers may share one text, as 110 and 111 do; the number that describe() adds tells
    // them apart in a log.
    switch (status) {
    case 1: return QStringLiteral("success");
    case 101: case 102: case 103: return QStringLiteral("the server could not read the request");
    case 110: case 111: return QStringLiteral("the server failed");
    case 126: return QStringLiteral("the user is disabled on the server");
    case 127: return QStringLiteral("the user has no mailbox on the server");
    case 129: return QStringLiteral("the server blocks this device");
    case 130: return QStringLiteral("the server denied access");
    case 131: return QStringLiteral("the account is disabled on the server");
    case 140: return QStringLiteral("the server asks to wipe the device");
    case 142: case 143: case 144: return QStringLiteral("the server asks for provisioning");
    case 177: return QStringLiteral("the user has too many devices on the server");
    default:
        // Low numbers such as 3 or 12 differ in meaning from command to command, and the command
        // is not known here, so the words stay neutral.
        return QStringLiteral("a status of the server's command");
    }
}
} // namespace

// The words are filled in before the number, so no text in words() may hold a place marker such as
// "%1": the second arg() would put the number there and leave "%2" standing.
QString StatusText::describe(int status)
{
    return QStringLiteral("%1 (%2)").arg(words(status)).arg(status);
}

QString StatusText::words(int status)
{
    // Tested before the plain positive case below, which would take these numbers too. With a base
    // of 10000, status 10204 leaves 204, the refused password.
    if (status >= BaseProtocolCommand::NetworkErrorBase)
        return networkWords(status - BaseProtocolCommand::NetworkErrorBase);
    if (status > 0)
        return serverWords(status);
    // Zero and negative numbers are left by now. A new request status needs a case here, or it
    // reads as a bare "failed".
    switch (status) {
    case Request::RequestStatusSuccess: return QStringLiteral("success");
    case Request::RequestStatusNoProtocolVersion: return QStringLiteral("no protocol version agreed with the server");
    case Request::RequestStatusFailed: return QStringLiteral("failed: nothing was sent, or the answer was unreadable");
    case Request::RequestStatusInvalidRequest: return QStringLiteral("the request is invalid");
    case Request::RequestStatusCancelled: return QStringLiteral("cancelled");
    case Request::RequestStatusProvisionFailed: return QStringLiteral("provisioning failed");
    case Request::RequestStatusQuotaExceeded: return QStringLiteral("the mailbox is full");
    case Request::RequestStatusRemoteWipe: return QStringLiteral("the server asks to wipe the device");
    case Request::RequestStatusCommandNotSupported: return QStringLiteral("the server does not offer the command");
    case Request::RequestStatusNetworkUnavailable: return QStringLiteral("no network");
    case BaseProtocolCommand::NotWbxmlReplyStatus:
        return QStringLiteral("the server answered with something that is not ActiveSync data");
    case Request::RequestStatusSendUnconfirmed:
        return QStringLiteral("the mail may have gone out: where the server keeps a copy in Sent Items, it is "
                              "looked for there before the mail goes again; where it keeps none, the mail leaves "
                              "the Outbox and goes again only when the user sends it");
    case Request::RequestStatusContentMissing:
        return QStringLiteral("not sent: the mail would carry attachments that were never downloaded, without "
                              "their content");
    case Request::RequestStatusMessageRefused:
        return QStringLiteral("refused: the message named is not the account's, or not one the request may take "
                              "(any longer)");
    case Request::RequestStatusUnknownFolder:
        return QStringLiteral("the account has none of the folders named");
    case Request::RequestStatusAnswerKept:
        return QStringLiteral("the answer to the meeting could not go now: it is kept and goes again, with its "
                              "mail, at the next synchronisation");
    case Request::RequestStatusDatabaseUnusable:
        return QStringLiteral("the engine's database is refused or damaged: nothing was sent, the file is kept as "
                              "it is");
    case Request::RequestStatusSwitchedOff:
        return QStringLiteral("the account, or the service asked for, is switched off on the device: nothing was "
                              "synchronised");
    default:
        return QStringLiteral("failed");
    }
}
