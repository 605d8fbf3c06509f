#ifndef FETCHITEMREQUEST_H
#define FETCHITEMREQUEST_H

#include "downloadrequest.h"

#include <QByteArray>
#include <QString>

// Downloads one attachment of a stored message by its file reference, in
// byte ranges of partSize(), with progress in bytes after each range. The
// ranges are gathered in memory and written into the message part once the
// whole content is there; only then is the download a success (status 0).
// A reply that adds no byte while the Total is not reached ends it with
// RequestStatusFailed rather than asking for the same range for ever.
class FetchItemRequest : public DownloadRequest
{
    Q_OBJECT
public:
    FetchItemRequest(quint64 accountId, quint64 requestId, quint64 messageId, const QString &location,
                     QObject *parent = nullptr);

    void setPartSize(unsigned int partSize);

protected:
    void startRequest() override;
    // The ranged road.
    bool takeReply() override;
    // The content arrived whole inside the WBXML reply.
    void storeFetched() override;

private:
    void onDownloadProgress(qlonglong bytesReceived, qlonglong bytesTotal);
    // Writes the content into the part; false, logged, when it cannot.
    bool storeContent(const QString &major, const QByteArray &data, const QString &minor);

    quint64 mMessageId;
    QString mLocation;
    unsigned int mPartSize = 0;
    QByteArray mData;
};

#endif // FETCHITEMREQUEST_H
