/*
 * Sends one stored mail to the server and turns the reply into the command's status. start()
 * composes the request, has the mail store confirm it still holds the mail, reads the text and
 * checks it against the conditions set through the require methods, then hands it to postMime().
 * The account's protocol version picks the shape: the bare message with its options in the query,
 * or a WBXML document with the text as opaque data. Text kept in a file is streamed from there in
 * both shapes. handleFinished() then ends the run, with status 0 for a sent mail.
 */
#include "composemailcommand.h"

#include "composemailresponseparser.h"
#include "debugtools.h"
#include "easaccount.h"
#include "easbodycontainer.h"
#include "eastags.h"
#include "oneshotbody.h"
#include "protocolutils.h"
#include "requestwriter.h"
#include "wbxmlencoder.h"

#include <QNetworkRequest>
#include <QUrlQuery>
#include <QUuid>

#include <limits>

namespace {
// What a server that took the mail may still say.
const int kComposeMailSuccess = 1;
const quint8 kWbxmlOpaque = 0xC3;

// A WBXML multi-byte integer: seven bits a byte, the highest first, each but
// the last with its top bit set.
QByteArray multiByteInteger(quint32 value)
{
    // The lowest seven bits are the last byte, so the higher groups are put in front with the top
    // bit set: 300 gives 0x2C first, then 0x82 before it, so 82 2C. Zero still gives one byte.
    QByteArray bytes(1, char(value & 0x7f));
    while (value >>= 7)
        bytes.prepend(char(0x80 | (value & 0x7f)));
    return bytes;
}
} // namespace

ComposeMailCommand::ComposeMailCommand(quint64 accountId, quint64 clientMessageId, bool saveInSent,
                                       QObject *parent)
    : BaseProtocolCommand(accountId, parent)
    , mClientMessageId(clientMessageId)
    , mSaveInSent(saveInSent)
{
}

quint64 ComposeMailCommand::clientMessageId() const
{
    return mClientMessageId;
}

bool ComposeMailCommand::savesInSent() const
{
    return mSaveInSent;
}

void ComposeMailCommand::requireHeld(MailStorage::MessageKind kind, const QString &mark)
{
    // Checked by mailHeld() in each run, so it must be set before start(). Nothing here clears it,
    // and a repeated run is held to the same kind and mark.
    mHeldRequired = true;
    mHeldKind = kind;
    mHeldMark = mark;
}

void ComposeMailCommand::requireMessageId(const QString &messageId)
{
    // An empty id turns the check in mimeIsRequired() off.
    mMessageId = messageId;
}

void ComposeMailCommand::requireRecipients(const QStringList &addresses)
{
    // The flag is kept apart from the list so that an empty list still counts as a condition: no
    // mail passes it then.
    mRecipientsRequired = true;
    mRecipients.clear();
    for (const QString &address : addresses)
        mRecipients.append(address.trimmed().toLower());
}

QString ComposeMailCommand::requiredMessageId() const
{
    return mMessageId;
}

bool ComposeMailCommand::mailHeld()
{
    if (!mHeldRequired)
        return true;
    // A missing store counts as not holding the mail, so a required mail never goes unchecked.
    const QSharedPointer<MailStorage> storage = mailStorage();
    if (storage && storage->holdsMessage(mClientMessageId, mHeldKind, mHeldMark))
        return true;
    qCWarning(eas) << "Mail" << mClientMessageId << "is no longer the mail its send took: it does not go";
    return false;
}

// The Message-ID must match exactly, and a text without one fails when an id is required.
// Recipients are compared trimmed and in lower case; each must be on the list, though not everyone
// on the list needs to be addressed.
bool ComposeMailCommand::mimeIsRequired(const MailStorage::OutgoingMime &outgoing) const
{
    // Read after the store said it holds the mail: it may have changed since.
    if (!mMessageId.isEmpty()
        && EasBodyContainer::mimeHeaders(outgoing.mime, QStringLiteral("Message-ID")).value(0) != mMessageId) {
        qCWarning(eas) << "The text read of mail" << mClientMessageId
                       << "is not the mail its send took: it does not go";
        return false;
    }
    if (!mRecipientsRequired)
        return true;
    // A mail without recipients is refused as well, since nothing shows whom it would reach.
    bool others = outgoing.recipients.isEmpty();
    for (const QString &recipient : outgoing.recipients)
        others = others || !mRecipients.contains(recipient.trimmed().toLower());
    if (others)
        qCWarning(eas) << "Mail" << mClientMessageId << "is addressed to others than those it may go to: it does not go";
    return !others;
}

bool ComposeMailCommand::wbxmlForm() const
{
    return mWbxmlForm;
}

bool ComposeMailCommand::beginCompose(QNetworkRequest &request)
{
    // The query items depend on the form, so it is chosen before composing;
    // without an account the composition fails and ends the run.
    if (const EasAccount *easAccount = account())
        mWbxmlForm = RequestWriter::since14_0(easAccount->protocolVersion());
    if (!beginRequest(request, QString::fromLatin1(command())))
        return false;
    // Comes after beginRequest() because end() needs a run to end. A false return leaves the
    // caller nothing to do: the run has ended, or waits for credentials and comes back through
    // start().
    if (!mailHeld()) {
        mStatus = MailNotHeldStatus;
        end(false);
        return false;
    }
    return true;
}

void ComposeMailCommand::start()
{
    QNetworkRequest request;
    if (!beginCompose(request))
        return;
    const QSharedPointer<MailStorage> storage = mailStorage();
    if (!storage) {
        qCCritical(eas) << "No mail storage";
        endUnsent();
        return;
    }
    // Read anew at every run: the user may have changed the mail meanwhile.
    const MailStorage::OutgoingMime outgoing = storage->outgoingMime(QString::number(mClientMessageId), smart());
    // Applies to a mail kept in a file too: the header check below reads mime, not the file.
    if (outgoing.mime.isEmpty()) {
        qCCritical(eas) << "No MIME";
        endUnsent();
        return;
    }
    if (!mimeIsRequired(outgoing)) {
        mStatus = MailNotHeldStatus;
        end(false);
        return;
    }
    if (outgoing.missingAttachments > 0) {
        qCWarning(eas) << "Mail" << mClientMessageId << "would carry" << outgoing.missingAttachments
                       << "attachment(s) never downloaded, without their content: it does not go";
        mStatus = ContentMissingStatus;
        end(false);
        return;
    }
    if (smart() && !outgoing.smart)
        qCInfo(eas) << "Mail" << mClientMessageId << "no longer leaves out the mail it answers";
    // The size only: a mail's text stays out of the log.
    qCDebug(easNetwork) << command() << "MIME" << (outgoing.file ? outgoing.file->size() : outgoing.mime.size())
                        << "bytes";
    postMime(request, outgoing);
}

void ComposeMailCommand::postMime(QNetworkRequest &request, const MailStorage::OutgoingMime &outgoing)
{
    const QByteArray head = mimeHead();
    if (!mWbxmlForm) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray(ProtocolUtils::ContentTypeMessage));
        if (outgoing.file)
            postBody(request, new OneShotBody(head, outgoing.file, QByteArray()), requestTitle());
        else
            postBody(request, head + outgoing.mime, requestTitle());
        return;
    }

    WbxmlEncoder encoder;
    RequestWriter writer(encoder);
    writer.open(rootElement());
    writer.text(EasTag::ComposeMailClientId, QString::number(mClientMessageId));
    // The element's presence is the whole message; nothing is written when no copy is wanted.
    if (mSaveInSent)
        writer.empty(EasTag::ComposeMailSaveInSentItems);
    writeSource(writer);
    if (!outgoing.file) {
        writer.opaque(EasTag::ComposeMailMIME, head + outgoing.mime);
        postBody(request, encoder.encoded(), requestTitle());
        return;
    }
    // The document is written with a stand-in for the text and cut around
    // it: the opaque token, the text's length, the text, the rest.
    const QByteArray standIn = QUuid::createUuid().toRfc4122();
    writer.opaque(EasTag::ComposeMailMIME, standIn);
    const QByteArray document = encoder.encoded();
    const int at = document.indexOf(standIn);
    // The head goes inside the same opaque block, so the announced length must count it along with
    // the file.
    const qint64 size = head.size() + outgoing.file->size();
    if (at < 2 || document.at(at - 1) != char(standIn.size()) || quint8(document.at(at - 2)) != kWbxmlOpaque
        || size > std::numeric_limits<quint32>::max()) {
        qCCritical(eas) << "Can't build the request around the mail's text";
        endUnsent();
        return;
    }
    const QByteArray before = document.left(at - 1) + multiByteInteger(quint32(size)) + head;
    postBody(request, new OneShotBody(before, outgoing.file, document.mid(at + standIn.size())), requestTitle());
}

bool ComposeMailCommand::smart() const
{
    return false;
}

QByteArray ComposeMailCommand::mimeHead() const
{
    return QByteArray();
}

void ComposeMailCommand::writeSource(RequestWriter &) const
{
}

void ComposeMailCommand::configureCommandSpecificQueryValues(QUrlQuery &query)
{
    // The WBXML form carries the same wish as an element in its body, so the query item goes with
    // the plain form alone.
    if (!mWbxmlForm && mSaveInSent)
        queryAddItem(query, QString::fromLatin1(ProtocolUtils::QuerySaveInSent),
                     QString::fromLatin1(ProtocolUtils::TrueValue));
}

void ComposeMailCommand::handleFinished(QNetworkReply *reply)
{
    ComposeMailResponseParser parser;
    if (!parseReply(reply, "Received compose mail command reply:", parser))
        return;
    const int status = parser.status();
    // A reply without a body or without a Status leaves 0 here and counts as sent, just as 1 does;
    // any other value becomes the command's status.
    if (status != 0 && status != kComposeMailSuccess) {
        qCWarning(eas) << "The server refused the mail, status:" << status;
        mStatus = status;
        end(false);
        return;
    }
    // Also after an earlier failed run: callers count 0, and only 0, as sent.
    mStatus = 0;
    qCInfo(eas) << "Mail sent:" << mClientMessageId;
    end(true);
}

bool ComposeMailCommand::sendsOnce() const
{
    // A post repeated by the transport after a broken connection could deliver the mail twice.
    return true;
}
