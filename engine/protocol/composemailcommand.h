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
// Every run reads the mail afresh from the account's mail store by its local
// id, and posts the MIME bytes read, byte for byte.
//
// The server answers a mail it took without a Status, or with Status 1: the
// run ends true with status 0, which callers count as sent. Any other Status
// is a refusal and ends the run false with that status; a run that sends
// nothing, or whose reply cannot be read, ends false with -2, with
// MailNotHeldStatus when the mail is no longer the one required, or with
// ContentMissingStatus.
class ComposeMailCommand : public BaseProtocolCommand
{
    Q_OBJECT
public:
    // Status of a run that sent nothing because the store no longer holds
    // the mail as required (requireHeld): the requests' refusal of a
    // message.
    static constexpr int MailNotHeldStatus = -11;
    // Status of a run that sent nothing because the mail would carry
    // attachments that were never downloaded, without their content.
    static constexpr int ContentMissingStatus = -12;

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
    // Every run sends only MIME whose own Message-ID is this one, and
    // otherwise ends false with MailNotHeldStatus.
    void requireMessageId(const QString &messageId);
    // Every run sends only MIME addressed to these addresses alone, and
    // otherwise ends false with MailNotHeldStatus.
    void requireRecipients(const QStringList &addresses);

public slots:
    void start() override;

protected:
    ComposeMailCommand(quint64 accountId, quint64 clientMessageId, bool saveInSent, QObject *parent);

    bool wbxmlForm() const;
    // The Message-ID required; empty when none is.
    QString requiredMessageId() const;
    // The ComposeMail elements between SaveInSentItems and Mime.
    virtual void writeSource(RequestWriter &writer) const;
    // Whether the store leaves the answered message out of the text.
    virtual bool smart() const;
    // Header lines that go in front of the text the store holds.
    virtual QByteArray mimeHead() const;
    virtual const char *command() const = 0;
    virtual quint32 rootElement() const = 0;
    virtual const char *requestTitle() const = 0;

    void configureCommandSpecificQueryValues(QUrlQuery &query) override;
    void handleFinished(QNetworkReply *reply) override;
    bool sendsOnce() const override;

private:
    // Whether the store still holds the mail as required.
    bool mailHeld();
    // Whether the text read is the mail required.
    bool mimeIsRequired(const MailStorage::OutgoingMime &outgoing) const;
    // Chooses the form and begins the run with its request composed; false
    // when the run does not go on (a run it began has ended).
    bool beginCompose(QNetworkRequest &request);
    // Builds the body around the MIME text and posts it; a text in a file
    // is read from there as it goes out.
    void postMime(QNetworkRequest &request, const MailStorage::OutgoingMime &outgoing);

    quint64 mClientMessageId;
    bool mSaveInSent;
    bool mWbxmlForm = false;
    bool mHeldRequired = false;
    MailStorage::MessageKind mHeldKind = MailStorage::AnyMessage;
    QString mHeldMark;
    QString mMessageId;
    QStringList mRecipients;
    bool mRecipientsRequired = false;
};

#endif // COMPOSEMAILCOMMAND_H
