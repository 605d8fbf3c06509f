#include "composemailcommand.h"

#include "composemailresponseparser.h"
#include "debugtools.h"
#include "easaccount.h"
#include "eastags.h"
#include "protocolutils.h"
#include "requestwriter.h"
#include "wbxmlencoder.h"

#include <QNetworkRequest>
#include <QUrlQuery>

namespace {
// What a server that took the mail may still say.
const int kComposeMailSuccess = 1;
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
    mHeldRequired = true;
    mHeldKind = kind;
    mHeldMark = mark;
}

bool ComposeMailCommand::mailHeld()
{
    if (!mHeldRequired)
        return true;
    const QSharedPointer<MailStorage> storage = mailStorage();
    if (storage && storage->holdsMessage(mClientMessageId, mHeldKind, mHeldMark))
        return true;
    qCWarning(eas) << "Mail" << mClientMessageId << "is no longer the mail its send took: it does not go";
    return false;
}

bool ComposeMailCommand::wbxmlForm() const
{
    return mWbxmlForm;
}

bool ComposeMailCommand::beginCompose(QNetworkRequest &request, const char *command)
{
    // The query items depend on the form, so it is chosen before composing;
    // without an account the composition fails and ends the run.
    if (const EasAccount *easAccount = account())
        mWbxmlForm = RequestWriter::since14_0(easAccount->protocolVersion());
    if (!beginRequest(request, QString::fromLatin1(command)))
        return false;
    if (!mailHeld()) {
        mStatus = MailNotHeldStatus;
        end(false);
        return false;
    }
    return true;
}

void ComposeMailCommand::postMime(QNetworkRequest &request, const QString &mime, quint32 root, const char *title)
{
    const QByteArray mimeBytes = mime.toUtf8();
    if (!mWbxmlForm) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray(ProtocolUtils::ContentTypeMessage));
        postBody(request, mimeBytes, title);
        return;
    }

    WbxmlEncoder encoder;
    RequestWriter writer(encoder);
    writer.open(root);
    writer.text(EasTag::ComposeMailClientId, QString::number(mClientMessageId));
    if (mSaveInSent)
        writer.empty(EasTag::ComposeMailSaveInSentItems);
    writeSource(writer);
    writer.opaque(EasTag::ComposeMailMIME, mimeBytes);
    postBody(request, encoder.encoded(), title);
}

void ComposeMailCommand::writeSource(RequestWriter &) const
{
}

void ComposeMailCommand::configureCommandSpecificQueryValues(QUrlQuery &query)
{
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
    return true;
}
