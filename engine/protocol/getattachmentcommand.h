#ifndef GETATTACHMENTCOMMAND_H
#define GETATTACHMENTCOMMAND_H

#include "baseprotocolcommand.h"

#include <QByteArray>
#include <QString>

// Downloads one attachment with GetAttachment, which servers offer up to
// protocol 12.1: the attachment is named in the URL, the request has no
// body and the reply body is the content itself. Status 0 after a run that
// got its reply; a run at 14.0 or later sends nothing and ends with -2.
class GetAttachmentCommand : public BaseProtocolCommand
{
    Q_OBJECT
public:
    GetAttachmentCommand(quint64 accountId, const QString &attachmentName, QObject *parent);
    ~GetAttachmentCommand() override;

    // The content of the last run that got its reply.
    const QByteArray &attachmentData() const;

public slots:
    void start() override;

signals:
    void downloadProgress(qlonglong bytesReceived, qlonglong bytesTotal);

protected:
    void configureCommandSpecificQueryValues(QUrlQuery &query) override;
    void handleDownloadProgress(qint64 bytesReceived, qint64 bytesTotal) override;
    void handleFinished(QNetworkReply *reply) override;
    // Whole messages and attachments: longer and larger than other replies.
    int exchangeTimeout() const override;
    qint64 replySizeLimit() const override;

private:
    QString mAttachmentName;
    QByteArray mAttachmentData;
};

#endif // GETATTACHMENTCOMMAND_H
