#ifndef FETCHPARTREQUEST_H
#define FETCHPARTREQUEST_H

#include "downloadrequest.h"

#include <QPointer>
#include <QString>

// Downloads one part of a stored message. The mail store says what the part
// is: an attachment is fetched by a FetchItemRequest child in ranges of
// partSize(), whose byte progress leaves under this request's id; any other
// part by the part form of FetchMessagesRequest, which replaces the body;
// FetchMessagesRequest::partDownload() makes the child.
// The request sends no command itself and ends with its child's status.
class FetchPartRequest : public DownloadRequest
{
    Q_OBJECT
public:
    FetchPartRequest(quint64 accountId, quint64 requestId, quint64 messageId, const QString &location,
                     QObject *parent = nullptr);

    void setPartSize(unsigned int partSize);
    quint64 messageId() const;
    QString location() const;

protected slots:
    void retrySend() override;

protected:
    QList<CallerMessage> callerMessages() const override;
    void startRequest() override;
    void cancelRequest() override;

private slots:
    void onRequestCompleted(EasAccountId accountId, qulonglong requestId);

private:
    quint64 mMessageId;
    QString mLocation;
    QPointer<Request> mChild;
    unsigned int mPartSize = 0;
};

#endif // FETCHPARTREQUEST_H
