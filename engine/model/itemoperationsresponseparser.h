#ifndef ITEMOPERATIONSRESPONSEPARSER_H
#define ITEMOPERATIONSRESPONSEPARSER_H

#include "easattachmentcontainer.h"
#include "emailappdataparser.h"
#include "itemoperationsemptyfoldercontentsitem.h"
#include "itemoperationsfetchitem.h"
#include "itemoperationsmoveitem.h"
#include "wbxmlparserbase.h"

#include <QList>

// Reads one WBXML ItemOperations reply (or one WBXML part of a multipart
// reply) into its top-level status and the results of its Fetch, Move and
// EmptyFolderContents operations, in reply order. The Properties of an
// e-mail fetch become the result's EasEmailItem, with the codes of the
// elements the server sent recorded as changed fields.
class ItemOperationsResponseParser : public WbxmlParserBase
{
    Q_OBJECT

public:
    explicit ItemOperationsResponseParser(QObject *parent = nullptr);
    ~ItemOperationsResponseParser() override;

    bool ready() const override;
    void parse(const QByteArray &data) override;

    void onStartElement(unsigned int codePage, unsigned int token) override;
    void onEndElement(unsigned int codePage, unsigned int token) override;
    void onContent(unsigned int codePage, unsigned int token, const QString &text,
                   const QByteArray &data) override;

    // A number of Eas::ItemOperationsStatus; 0 when the reply had none.
    int status() const { return mStatus; }
    const QList<ItemOperationsFetchItem> &fetchItems() const { return mFetchItems; }
    const QList<ItemOperationsMoveItem> &moveItems() const { return mMoveItems; }
    const QList<ItemOperationsEmptyFolderContentsItem> &emptyFolderItems() const { return mEmptyFolderItems; }

private:
    enum ParseState {
        StateCreated = 0,
        StateOperations = 1,
        StateMove = 2,
        StateFetch = 3,
        StateEmptyFolder = 4,
        StateFinished = 6,
    };
    // The AirSyncBase container open outside Properties.
    enum Section { NoSection = 0, BodySection = 1, BodyPartSection = 2, AttachmentsSection = 3 };

    // Inside Properties the mail's elements go to the e-mail parser (only for
    // an Email fetch); true when the event was taken that way.
    bool forwardedStart(unsigned int codePage, unsigned int token);
    bool forwardedEnd(unsigned int codePage, unsigned int token);
    bool forwardedContent(unsigned int codePage, unsigned int token, const QString &text,
                          const QByteArray &data);
    void readFetchContent(unsigned int code, const QString &text);
    void readBodyContent(unsigned int code, const QString &text);
    void readAttachmentContent(unsigned int code, const QString &text);

    int mParseState = StateCreated;
    int mSection = NoSection;
    int mStatus = 0;
    bool mInProperties = false;
    bool mFetchHasClass = false;
    ItemOperationsFetchItem mFetch;
    ItemOperationsMoveItem mMove;
    ItemOperationsEmptyFolderContentsItem mEmptyFolder;
    QList<ItemOperationsFetchItem> mFetchItems;
    QList<ItemOperationsMoveItem> mMoveItems;
    QList<ItemOperationsEmptyFolderContentsItem> mEmptyFolderItems;
    EasAttachmentContainer mAttachment;
    EmailAppDataParser mEmailParser;
};

#endif // ITEMOPERATIONSRESPONSEPARSER_H
