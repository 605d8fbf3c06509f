#ifndef FOLDERCHANGERESPONSEPARSER_H
#define FOLDERCHANGERESPONSEPARSER_H

#include "folderhierarchyparserbase.h"

// Reads the reply of a change to the server's folder hierarchy (FolderCreate,
// FolderUpdate, FolderDelete): its Status and the new FolderSync key,
// wherever they stand in the FolderHierarchy page.
class FolderChangeResponseParser : public FolderHierarchyParserBase
{
    Q_OBJECT
public:
    explicit FolderChangeResponseParser(QObject *parent = nullptr);
    ~FolderChangeResponseParser() override;

    // 0 when the reply has none.
    int status() const { return mStatus; }
    // Empty when the reply has none.
    QString syncKey() const { return mSyncKey; }

protected:
    void onFolderContent(unsigned int tag, const QString &text) override;
    // Takes the content of a further element of the page; false when this
    // reply has no such element.
    virtual bool readField(unsigned int token, const QString &text);

private:
    int mStatus = 0;
    QString mSyncKey;
};

#endif // FOLDERCHANGERESPONSEPARSER_H
