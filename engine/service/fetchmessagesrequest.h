#ifndef FETCHMESSAGESREQUEST_H
#define FETCHMESSAGESREQUEST_H

#include "downloadrequest.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

class MailStorage;

// Fetches stored messages whole with one ItemOperations fetch and writes the
// content into them; with full content it then downloads, one at a time,
// every attachment of those messages the store still lacks, each by a part
// download of its own (partDownload()).
//
// The part form (a location given) fetches one message and replaces its body.
//
// The end: the fetch's status (1 on success); -2 when the reply holds no
// message, a result that answers no message asked for or none for one of
// them, or the store or the engine database refused what was fetched; a
// failed message result's own status; the first failed attachment ends the
// request with its status.
class FetchMessagesRequest : public DownloadRequest
{
    Q_OBJECT
public:
    FetchMessagesRequest(quint64 accountId, quint64 requestId, const QList<quint64> &messageIds,
                         bool fullContentDownload, QObject *parent = nullptr);
    // The part form.
    FetchMessagesRequest(quint64 accountId, quint64 requestId, quint64 messageId, const QString &location,
                         QObject *parent = nullptr);

    // The download of one part of a stored message, under the given ids, as
    // the mail store has the part: an attachment by a FetchItemRequest in
    // ranges of partSize, any other part by the part form above. Null, logged,
    // when the store cannot say. FetchPartRequest downloads its part by it.
    static Request *partDownload(MailStorage &storage, quint64 accountId, quint64 requestId, quint64 messageId,
                                 const QString &location, unsigned int partSize, QObject *parent);

protected:
    QList<CallerMessage> callerMessages() const override;
    void startRequest() override;
    void cancelRequest() override;
    void storeFetched() override;
    bool takeOtherStatus(int status) override;
    // With full content, the attachments follow.
    void fetchEnded() override;

private slots:
    void onFetchAttachmentCompleted(EasAccountId accountId, qulonglong requestId);

private:
    void downloadNextAttachment();

    bool mFullContent;
    QList<quint64> mMessageIds;
    QString mLocation;
    QStringList mPendingLocations;
    quint64 mCurrentMessageId = 0;
    QPointer<Request> mAttachmentRequest;
};

#endif // FETCHMESSAGESREQUEST_H
