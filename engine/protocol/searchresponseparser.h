#ifndef SEARCHRESPONSEPARSER_H
#define SEARCHRESPONSEPARSER_H

#include "calendarappdataparser.h"
#include "contactsappdataparser.h"
#include "eascalendaritem.h"
#include "eascontactsitem.h"
#include "easemailitem.h"
#include "easgalitem.h"
#include "emailappdataparser.h"
#include "wbxmlparserbase.h"

#include <QList>

// Reads a Search reply: the Status of the reply and of its store, the range
// and total the server reports, and the results sorted by kind. The fields of
// a mail, event or contact go to the application-data parser of its Class;
// address-book (GAL) entries are read here.
//
// The results of several stores go into the same lists; the store status,
// range and total of a later store replace those of an earlier one.
class SearchResponseParser : public WbxmlParserBase
{
    Q_OBJECT
public:
    explicit SearchResponseParser(QObject *parent = nullptr);
    ~SearchResponseParser() override;

    bool ready() const override;
    void parse(const QByteArray &data) override;

    int status() const { return mStatus; }
    int storeStatus() const { return mStoreStatus; }
    // -1 when the reply has no Range.
    int lowIndexRange() const { return mLowIndexRange; }
    int highIndexRange() const { return mHighIndexRange; }
    int total() const { return mTotal; }
    QList<EasEmailItem> &emailItems() { return mEmailItems; }
    QList<EasCalendarItem> &calendarItems() { return mCalendarItems; }
    QList<EasContactsItem> &contactItems() { return mContactItems; }
    QList<EasGalItem> &galItems() { return mGalItems; }

    void onStartElement(unsigned int codePage, unsigned int token) override;
    void onEndElement(unsigned int codePage, unsigned int token) override;
    void onContent(unsigned int codePage, unsigned int token, const QString &text,
                   const QByteArray &data) override;

private:
    enum Position {
        BeforeSearch = 0,
        InSearch = 1,
        InStore = 2,
        InResult = 3,
        SearchDone = 5,
    };
    enum ResultKind {
        UnknownKind = -1, // a Class this parser does not read
        NoKind = 0,
        EmailKind = 1,
        ContactKind = 2,
        CalendarKind = 3,
        GalKind = 4,
    };

    // Some servers send results without a Class: the page of the first
    // property tells the kind.
    static int kindOfPage(unsigned int codePage);
    AppDataParserBase *itemParser();
    bool readGalField(quint32 element, const QString &text, const QByteArray &data);
    void storeResult();

    int mPosition = BeforeSearch;
    int mResultKind = NoKind;
    int mStatus = 0;
    int mStoreStatus = 0;
    int mLowIndexRange = -1;
    int mHighIndexRange = -1;
    int mTotal = 0;
    bool mInProperties = false;
    QList<EasEmailItem> mEmailItems;
    QList<EasCalendarItem> mCalendarItems;
    QList<EasContactsItem> mContactItems;
    QList<EasGalItem> mGalItems;
    QString mPendingCollectionId;
    QString mPendingLongId;
    EmailAppDataParser mEmailParser;
    CalendarAppDataParser mCalendarParser;
    ContactsAppDataParser mContactsParser;
    EasGalItem mGalEntry;
};

#endif // SEARCHRESPONSEPARSER_H
