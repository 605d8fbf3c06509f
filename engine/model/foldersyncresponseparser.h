#ifndef FOLDERSYNCRESPONSEPARSER_H
#define FOLDERSYNCRESPONSEPARSER_H

#include "easfolderitem.h"
#include "folderhierarchyparserbase.h"

#include <QList>
#include <QString>

// Reads a FolderSync reply: the status, the new folder sync key and the
// folders the server added, updated and deleted since the key the client
// sent. An updated folder lists the codes of the elements the server sent
// for it as changed fields.
class FolderSyncResponseParser : public FolderHierarchyParserBase
{
    Q_OBJECT

public:
    explicit FolderSyncResponseParser(QObject *parent = nullptr);
    ~FolderSyncResponseParser() override;

    void parse(const QByteArray &data) override;
    bool ready() const override;

    // The protocol's FolderSync status; 0 when the reply had none.
    int status() const { return mStatus; }
    QString syncKey() const { return mSyncKey; }
    QList<EasFolderItem> addedItems() const { return mAddedItems; }
    QList<EasFolderItem> updatedItems() const { return mUpdatedItems; }
    QList<QString> deletedItems() const { return mDeletedItems; }

protected:
    void onFolderElementStart(unsigned int tag) override;
    void onFolderElementEnd(unsigned int tag) override;
    void onFolderContent(unsigned int tag, const QString &text) override;
    bool acceptFolderId(const QString &text) override;

private:
    enum ParseState { BeforeFolderSync = 0, InFolderSync = 1, FolderSyncDone = 3 };
    enum Section {
        OutsideSection = 0,
        FolderSyncSection = 1,
        ChangesSection = 2,
        AddSection = 3,
        UpdateSection = 4,
        DeleteSection = 5,
    };

    void recordUpdatedField(unsigned int code);

    int mParseState = BeforeFolderSync;
    int mSection = OutsideSection;
    int mStatus = 0;
    QString mSyncKey;
    EasFolderItem mFolder;
    bool mFolderLeftOut = false;
    QList<EasFolderItem> mAddedItems;
    QList<EasFolderItem> mUpdatedItems;
    QList<QString> mDeletedItems;
};

#endif // FOLDERSYNCRESPONSEPARSER_H
