#ifndef SMARTMAILCOMMAND_H
#define SMARTMAILCOMMAND_H

#include "composemailcommand.h"

#include <QDateTime>
#include <QString>

// A reply to, or a forward of, a mail the server holds (the source): the
// device sends only its own new MIME text, read from the store without the
// source, and the server completes the mail from its copy of the source. The ComposeMail document names the source in
// a Source element; the bare MIME form names it by query items.
class SmartMailCommand : public ComposeMailCommand
{
    Q_OBJECT
public:
    // A server that builds the mail anew may give it a Message-ID of its own
    // (Horde does); a field of this name keeps the sender's, and with it the
    // server's copy in Sent Items can be told.
    static constexpr char OriginalMessageIdField[] = "X-Original-Message-ID";

    QString collectionId() const;
    QString itemId() const;
    QDateTime instanceId() const;
    QString longId() const;

    // The source by its folder and id, and the occurrence of a recurring
    // meeting (sent only when valid); the long id stays.
    void setSource(const QString &collectionId, const QString &itemId, const QDateTime &instanceId);
    // The source as a search result names it; the other ids stay.
    void setSource(const QString &longId);

protected:
    SmartMailCommand(quint64 accountId, quint64 clientId, QObject *parent, bool saveInSent, bool replaceMime);

    bool smart() const override;
    // With a copy in Sent Items, the required Message-ID goes along in
    // OriginalMessageIdField.
    QByteArray mimeHead() const override;
    void writeSource(RequestWriter &writer) const override;
    void configureCommandSpecificQueryValues(QUrlQuery &query) override;

private:
    bool mReplaceMime;
    QString mCollectionId;
    QString mItemId;
    QDateTime mInstanceId;
    QString mLongId;
};

#endif // SMARTMAILCOMMAND_H
