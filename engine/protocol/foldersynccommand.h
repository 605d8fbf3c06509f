#ifndef FOLDERSYNCCOMMAND_H
#define FOLDERSYNCCOMMAND_H

#include "baseprotocolcommand.h"
#include "easfolderitem.h"

#include <QList>
#include <QPointer>
#include <QStringList>

class QFutureWatcherBase;

// One FolderSync exchange: sends the account's folder-hierarchy sync key and
// hands back what changed in the folder tree since then, with the new key.
// It keeps its results in memory; the requests store them. A reply is read
// off the main thread: a large folder tree takes long to parse, and the
// daemon's other accounts and calls are served meanwhile.
class FolderSyncCommand : public BaseProtocolCommand
{
    Q_OBJECT
public:
    FolderSyncCommand(quint64 accountId, QObject *parent);

    void setSyncKey(const QString &syncKey);
    // The key set, or after a parsed reply the reply's (the one sent when
    // the reply names none).
    QString syncKey() const;
    QList<EasFolderItem> addedItems() const;
    QList<EasFolderItem> updatedItems() const;
    QStringList deletedItems() const;

    // The request body: FolderSync holding the key.
    static QByteArray encodeBody(const QString &syncKey);

public slots:
    void start() override;
    // A reply being parsed is dropped: its result comes to nothing.
    void stop() override;

protected:
    void handleFinished(QNetworkReply *reply) override;
    // A FolderSync under a key: the server may take it as answered and then
    // no longer list under that key what its reply carried.
    bool sendsOnce() const override;

private:
    struct Parsed;
    static Parsed parse(const QByteArray &body);
    void takeParsed(const Parsed &parsed);

    QPointer<QFutureWatcherBase> mParse;
    QString mSyncKey;
    QList<EasFolderItem> mAddedItems;
    QList<EasFolderItem> mUpdatedItems;
    QStringList mDeletedItems;
};

#endif // FOLDERSYNCCOMMAND_H
