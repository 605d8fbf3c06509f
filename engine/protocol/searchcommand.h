#ifndef SEARCHCOMMAND_H
#define SEARCHCOMMAND_H

#include "baseprotocolcommand.h"
#include "easemailitem.h"
#include "easgalitem.h"
#include "searchoptions.h"
#include "searchquery.h"

#include <QList>

// One Search of a store of the server: the mailbox, the global address list
// or a document library. After finished(true), status() is the reply's
// Status (1: results follow) and storeStatus() the store's (as received); the
// results and counts stay as they were when a run fails.
class SearchCommand : public BaseProtocolCommand
{
    Q_OBJECT
public:
    enum SearchType {
        Mailbox = 0,
        GAL = 1,
        DocumentLibrary = 2,
    };

    SearchCommand(quint64 accountId, QObject *parent, const SearchQuery &query, const SearchOptions &options,
                  SearchType type);
    ~SearchCommand() override;

    SearchType type() const { return mType; }
    const SearchQuery &query() const { return mQuery; }
    void setQuery(SearchQuery &query) { mQuery = query; }
    const SearchOptions &options() const { return mOptions; }
    void setOptions(SearchOptions &options) { mOptions = options; }

    // The body for this store, query and options at the protocol version;
    // empty for a store type that does not exist.
    static QByteArray encodeBody(SearchType type, const SearchQuery &query, const SearchOptions &options,
                                 EasAccount::ProtocolVersion version);

    int storeStatus() const { return mStoreStatus; }
    int totalCount() const { return mTotalCount; }
    // The server's index of the first result sent; -1 when the reply has
    // no Range.
    int rangeLow() const { return mRangeLow; }
    // Results the server has beyond those sent.
    int remainingCount() const { return mRemainingCount; }
    QList<EasEmailItem> &emailItems() { return mEmailItems; }
    QList<EasGalItem> &galItems() { return mGalItems; }

public slots:
    void start() override;
    // After the end of a run it does nothing.
    void stop() override;

protected:
    void handleFinished(QNetworkReply *reply) override;

private:
    SearchQuery mQuery;
    SearchOptions mOptions;
    SearchType mType;
    QList<EasEmailItem> mEmailItems;
    QList<EasGalItem> mGalItems;
    int mStoreStatus = 0;
    int mRemainingCount = 0;
    int mTotalCount = 0;
    int mRangeLow = -1;
};

#endif // SEARCHCOMMAND_H
