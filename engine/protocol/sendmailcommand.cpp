#include "sendmailcommand.h"

#include "debugtools.h"
#include "easemailitem.h"
#include "eastags.h"
#include "mailstorage.h"
#include "protocolutils.h"

#include <QNetworkRequest>

SendMailCommand::SendMailCommand(quint64 accountId, quint64 clientMessageId, bool saveInSent, QObject *parent)
    : ComposeMailCommand(accountId, clientMessageId, saveInSent, parent)
{
}

void SendMailCommand::start()
{
    QNetworkRequest request;
    if (!beginCompose(request, ProtocolUtils::CommandSendMail))
        return;

    const QSharedPointer<MailStorage> storage = mailStorage();
    if (!storage) {
        qCCritical(eas) << "No mail storage";
        endUnsent();
        return;
    }
    const QString mime = storage->queryMessage(QString::number(clientMessageId())).body().data();
    if (mime.isEmpty()) {
        qCCritical(eas) << "No MIME";
        endUnsent();
        return;
    }
    // The size only: a mail's text stays out of the log.
    qCDebug(easNetwork) << "SendMail MIME" << mime.size() << "characters";
    postMime(request, mime, EasTag::ComposeMailSendMail, "Sending send mail command via POST:");
}
