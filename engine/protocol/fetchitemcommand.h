#ifndef FETCHITEMCOMMAND_H
#define FETCHITEMCOMMAND_H

#include "baseprotocolcommand.h"
#include "easaccount.h"
#include "itemoperationsfetchitem.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QPointer>
#include <QScopedPointer>
#include <QString>
#include <QStringList>

class ItemOperationsResponseParser;
class MailStorage;
class MultipartResponse;

// One ItemOperations fetch from the account's mailbox, in one of two forms:
// - a file reference set: that attachment, optionally one byte range of it,
//   optionally as a multipart reply (the content travels as raw bytes beside
//   the WBXML); its bytes are then partData(), whichever form the reply took,
//   or, with a destination, appended to that device;
// - otherwise the messages of localIds(), each by its folder and server id
//   when the engine database knows its folder, else by its server uid sent
//   as a LongId; resultLocalIds() maps the results back.
//
// A run's results go with the run: they are cleared when it begins. The
// status is the reply's ItemOperations Status, or for a file reference the
// Status of its own Fetch when the reply as a whole succeeded; -2 when the
// reply cannot be read or does not hold the file (or the range) asked for, and
// NotWbxmlReplyStatus when nothing of it is WBXML. Each message result in
// fetchItems() carries its own Status.
class FetchItemCommand : public BaseProtocolCommand
{
    Q_OBJECT
public:
    FetchItemCommand(quint64 accountId, QObject *parent);
    ~FetchItemCommand() override;

    void setStore(const QString &store);
    QString store() const;
    void setAcceptMultipart(bool acceptMultipart);
    bool acceptMultipart() const;
    void setFileReference(const QString &fileReference);
    QString fileReference() const;
    // Bytes from..to, both included; sent only when 0 <= from <= to.
    void setRange(int from, int to);
    QString rangeString() const;
    // The progress total while the transfer reports none; 0 or less: none.
    void setEstimatedDataSize(int size);
    void setLocalIds(const QList<quint64> &localIds);
    const QList<quint64> &localIds() const;
    // Where the file's bytes of each successful run go, appended, instead of
    // partData(); the device must stay open while the command runs. A
    // multipart reply then waits in a file beside the destination (or in
    // the temporary folder), never in memory, whatever its size; beside an
    // AttachmentFile, in a nameless one of its own.
    void setDestination(QIODevice *destination);

    // Total of the file's Fetch result; -1 before a reply named it.
    int totalSize() const;
    QString partContentType() const;
    QByteArray partData() const;
    // Bytes of the file that this run took, held or written.
    qint64 partSize() const;
    QList<ItemOperationsFetchItem> fetchItems() const;
    // The local id (decimal) that a LongId of this run stands for; empty
    // when none.
    QString getLocalIdByLongId(const QString &longId) const;
    // The local id (decimal) of the mail each result of fetchItems()
    // answers, in their order; empty for one that answers no mail asked
    // for, or one already answered. A server id names a mail only within
    // its folder: a result without its folder takes the first mail of that
    // id not yet answered, as the results come in the order asked. The
    // mails no result answers go to unanswered, with those left out because
    // they have no server id or their ids cannot go as stored (a run asking
    // for no mail, or a file reference that cannot go, ends unsent).
    QStringList resultLocalIds(QStringList *unanswered = nullptr) const;

public slots:
    void start() override;

signals:
    void downloadProgress(qlonglong bytesReceived, qlonglong bytesTotal);

protected:
    void handleDownloadProgress(qint64 bytesReceived, qint64 bytesTotal) override;
    void handleReadyRead(QNetworkReply *reply) override;
    qint64 readBufferSize() const override;
    void handleFinished(QNetworkReply *reply) override;
    // Whole messages and attachments: longer and larger than other replies.
    int exchangeTimeout() const override;
    qint64 replySizeLimit() const override;

private:
    void clearResults();
    // A multipart fetch with a destination takes its reply off the
    // transport as it arrives: to a file beside the destination, anything
    // but a multipart reply into memory.
    bool takesReplyAsItArrives() const;
    // A file for the multipart reply; false, logged, when none can be made.
    bool openSpool();
    QByteArray encodeFileFetch(EasAccount::ProtocolVersion version) const;
    QByteArray encodeMessageFetches(MailStorage &storage, EasAccount::ProtocolVersion version);
    // The reply's body on a device open for reading.
    bool processMultiPartResponse(const QNetworkReply *reply, QIODevice *body);
    // Whether a non-empty body that could not be taken is neither WBXML nor
    // laid out as a multipart reply, as far as the start of its first part:
    // stray bytes or a page.
    static bool isNotWbxml(const QNetworkReply *reply, QIODevice *body);
    // A whole WBXML response; false when it does not hold the file asked for.
    bool takeResponse(const ItemOperationsResponseParser &parser);
    // The WBXML part of pair index; true when it names the file asked for,
    // its data then taken. A pair that cannot be read ends the reply.
    bool processPair(MultipartResponse &response, int index, bool *broken);
    // The file's bytes, to the destination or into partData(); false when
    // they cannot be written.
    bool takeFileData(const QByteArray &data);
    // The file's own Fetch result among these; null when none names it.
    const ItemOperationsFetchItem *fileResult(const QList<ItemOperationsFetchItem> &items) const;
    void takeFileResult(const ItemOperationsFetchItem &item);
    // False, logged, when a successful result names a Range that starts
    // elsewhere than the one asked for: its bytes belong to another place
    // of the file. A result without a Range holds what was asked.
    bool holdsRangeAsked(const ItemOperationsFetchItem &item) const;
    void finish(bool success);

    int mRangeFrom = -1;
    int mRangeTo = -1;
    int mEstimatedDataSize = -1;
    int mTotalSize = -1;
    bool mAcceptMultipart = false;
    QString mStore;
    QString mFileReference;
    QList<quint64> mLocalIds;
    QList<ItemOperationsFetchItem> mFetchItems;
    QString mPartContentType;
    QByteArray mPartData;
    qint64 mPartSize = 0;
    QPointer<QIODevice> mDestination;
    // The reply of a run that takes it as it arrives: a multipart one in a
    // file, any other in memory.
    QScopedPointer<QFile> mSpool;
    QByteArray mHeld;
    // Each mail of this run in the order asked: by its folder and server
    // id, or by its server uid as a LongId.
    struct AskedMail {
        QString collectionId;
        QString serverId;
        QString localId;
        bool byLongId;
    };
    QList<AskedMail> mAskedMails;
    // Local ids of the mails left out: their ids cannot go as stored.
    QStringList mLeftOutLocalIds;
};

#endif // FETCHITEMCOMMAND_H
