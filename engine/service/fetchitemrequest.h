#ifndef FETCHITEMREQUEST_H
#define FETCHITEMREQUEST_H

#include "attachmentfile.h"
#include "downloadrequest.h"

#include <QScopedPointer>
#include <QString>

// Downloads one attachment of a stored message by its file reference, in
// byte ranges of partSize(), with progress in bytes after each range. The
// ranges go to the attachment's file as they arrive, under a temporary name
// until the whole content is there; then the file takes its own name and
// its content goes into the message part, and only then is the download a
// success (status 0). The part is the one that holds the file reference
// asked for: found where the server's new list of parts put it, and when no
// part holds it any more nothing is stored and the download fails. A failed or cut download leaves no file under that
// name, and a link planted at that name, or in the place of the account's
// folder, fails the download rather than be followed.
// A reply that adds no byte while the Total is not reached ends it with
// RequestStatusFailed rather than asking for the same range for ever; so
// does a reply whose Range is not the one asked for, and replies that add up
// to more than the Total: the file is never stored with bytes out of place.
class FetchItemRequest : public DownloadRequest
{
    Q_OBJECT
public:
    FetchItemRequest(quint64 accountId, quint64 requestId, quint64 messageId, const QString &location,
                     QObject *parent = nullptr);

    void setPartSize(unsigned int partSize);
    // The file an attachment of this message at this location is downloaded
    // to, in the account's folder of mail attachments.
    static QString filePath(quint64 accountId, quint64 messageId, const QString &location);

protected:
    void startRequest() override;
    // The ranged road.
    bool takeReply() override;
    // A reply that names the file without content.
    void storeFetched() override;
    void reportRequestCompleted() override;

private:
    void onDownloadProgress(qlonglong bytesReceived, qlonglong bytesTotal);
    // The whole file under its name, then into the part; sets the status
    // the request ends with, false, logged, when either fails.
    bool storeFile();
    // The account's mail store; null, logged, when there is none.
    QSharedPointer<MailStorage> currentStorage() const;

    quint64 mMessageId;
    QString mLocation;
    // The server's reference of the file, as the part held it at the start.
    QString mFileReference;
    unsigned int mPartSize = 0;
    QScopedPointer<AttachmentFile> mFile;
    qint64 mReceived = 0;
    // The size the first range named; -1 before it. Every later range must
    // name the same, or the file changed between them.
    qint64 mTotal = -1;
};

#endif // FETCHITEMREQUEST_H
