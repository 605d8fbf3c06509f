#ifndef SYNCRESPONSEPARSER_H
#define SYNCRESPONSEPARSER_H

#include "airsyncresponseadditem.h"
#include "airsyncresponsechangeitem.h"
#include "airsyncresponsedeleteitem.h"
#include "calendarappdataparser.h"
#include "contactsappdataparser.h"
#include "easbodycontainer.h"
#include "emailappdataparser.h"
#include "synccollection.h"
#include "wbxmlparserbase.h"

#include <QList>
#include <QString>

// Reads a Sync reply into one SyncCollection per Collection: its status,
// new sync key and MoreAvailable, the items the server added, changed,
// fetched and deleted, and the server's answers to the client's own Add,
// Change and Delete commands; plus the reply's top-level Status and Limit.
//
// The first element of a mail, contacts or calendar page inside an
// ApplicationData picks the application-data parser that reads the item;
// AirSyncBase body fields met before that are kept aside and handed over.
class SyncResponseParser : public WbxmlParserBase
{
    Q_OBJECT

public:
    explicit SyncResponseParser(QObject *parent = nullptr);
    ~SyncResponseParser() override;

    void parse(const QByteArray &data) override;
    bool ready() const override;

    // The top-level Status; 0 when the reply had none.
    unsigned int status() const { return mStatus; }
    int limit() const { return mLimit; }
    QList<SyncCollection> collections() const { return mCollections; }

    void onStartElement(unsigned int codePage, unsigned int token) override;
    void onEndElement(unsigned int codePage, unsigned int token) override;
    void onContent(unsigned int codePage, unsigned int token, const QString &text,
                   const QByteArray &data) override;

private:
    enum ParseState {
        BeforeSync = 0,
        InSync = 1,
        InCollection = 2,
        InResponses = 3,
        SyncDone = 5,
    };
    enum Command { NoCommand = 0, AddCommand = 1, ChangeCommand = 2, FetchCommand = 3, DeleteCommand = 4,
                   SoftDeleteCommand = 5 };
    enum AppDataType { NoAppData = 0, EmailAppData = 1, ContactsAppData = 2, CalendarAppData = 3 };

    // Picks the item's parser by the code page of an element inside ApplicationData.
    void setAppDataType(unsigned int codePage);
    // Calls call with the parser of mAppDataType's items, if it is known.
    template<typename Call>
    void withAppDataParser(Call &&call);
    void parseAppData(unsigned int codePage, unsigned int token, const QString &text, const QByteArray &data);
    void parseBodyFields(unsigned int codePage, unsigned int token, const QString &text, const QByteArray &data);
    template<typename Item>
    using ItemAppender = void (SyncCollection::*)(Item, const QString &);
    // Files the finished item under the command being read, then resets its parser.
    template<typename Parser, typename Item>
    void appendItem(Parser &parser, ItemAppender<Item> added, ItemAppender<Item> changed,
                    ItemAppender<Item> fetched);
    void appendCurrentCmdToContainer();
    // Inside the server's answer to an add, change or delete the device sent.
    bool answersClientChange() const;
    void readStatus(const QString &text);
    void readClass(const QString &text);

    int mParseState = BeforeSync;
    int mCommand = NoCommand;
    int mAppDataType = NoAppData;
    unsigned int mStatus = 0;
    int mLimit = 0;
    bool mInAppData = false;
    QString mServerId;
    // The item being read has an id the device cannot send back.
    bool mItemLeftOut = false;
    QList<SyncCollection> mCollections;
    SyncCollection mCollection;
    EmailAppDataParser mEmailParser;
    CalendarAppDataParser mCalendarParser;
    ContactsAppDataParser mContactsParser;
    AirSyncResponseDeleteItem mDeleteResponse;
    AirSyncResponseChangeItem mChangeResponse;
    AirSyncResponseAddItem mAddResponse;
    EasBodyContainer mBody;
};

#endif // SYNCRESPONSEPARSER_H
