#ifndef COMPOSEMAILCOMMAND_H
#define COMPOSEMAILCOMMAND_H

#include "baseprotocolcommand.h"
#include "mailstorage.h"

class QNetworkRequest;
class RequestWriter;

// A mail handed to the server as MIME text: SendMail, SmartReply and
// SmartForward. From 14.0 the text travels inside a ComposeMail document;
// below 14.0 it is the bare body ("message/rfc822") and the options are
// query items. The form is chosen anew at every start, from the account's
// protocol version as it is then.
//
// The server answers a mail it took without a Status, or with Status 1: the
// run ends true with status 0, which callers count as sent. Any other Status
// is a refusal and ends the run false with that status; a run that sends
// nothing, or whose reply cannot be read, ends false with -2, or with
// MailNotHeldStatus when the mail is no longer the one required.
class ComposeMailCommand : public BaseProtocolCommand
{
    Q_OBJECT
public:
    // Status of a run that sent nothing because the store no longer holds
    // the mail as required (requireHeld): the requests' refusal of a
    // message.
    static constexpr int MailNotHeldStatus = -11;

    // The mail's id in the local mail store, sent as ClientId.
    quint64 clientMessageId() const;
    // Whether the server is asked to keep a copy in Sent Items.
    bool savesInSent() const;
    // Every run, before it reads or sends anything, asks the account's mail
    // store whether it still holds the mail so (MailStorage::holdsMessage),
    // and otherwise ends false with MailNotHeldStatus: while a send waits,
    // the user may take the mail back, change or delete it, and the store
    // gives a freed local id to the next message.
    void requireHeld(MailStorage::MessageKind kind, const QString &mark);

protected:
    ComposeMailCommand(quint64 accountId, quint64 clientMessageId, bool saveInSent, QObject *parent);

    bool wbxmlForm() const;
    // Chooses the form and begins the run with its request composed; false
    // when the run does not go on (a run it began has ended).
    bool beginCompose(QNetworkRequest &request, const char *command);
    // Builds the body around the MIME text and posts it.
    void postMime(QNetworkRequest &request, const QString &mime, quint32 root, const char *title);
    // The ComposeMail elements between SaveInSentItems and Mime.
    virtual void writeSource(RequestWriter &writer) const;

    void configureCommandSpecificQueryValues(QUrlQuery &query) override;
    void handleFinished(QNetworkReply *reply) override;
    bool sendsOnce() const override;

private:
    // Whether the store still holds the mail as required.
    bool mailHeld();

    quint64 mClientMessageId;
    bool mSaveInSent;
    bool mWbxmlForm = false;
    bool mHeldRequired = false;
    MailStorage::MessageKind mHeldKind = MailStorage::AnyMessage;
    QString mHeldMark;
};

#endif // COMPOSEMAILCOMMAND_H
