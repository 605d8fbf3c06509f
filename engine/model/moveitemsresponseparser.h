#ifndef MOVEITEMSRESPONSEPARSER_H
#define MOVEITEMSRESPONSEPARSER_H

#include "moveitemsresponse.h"
#include "wbxmlparserbase.h"

#include <QList>

// Reads a MoveItems reply into one MoveItemsResponse per Response. Strict:
// anything the reply may not hold where it stands makes the parse fail, and
// no partial result counts.
class MoveItemsResponseParser : public WbxmlParserBase
{
    Q_OBJECT

public:
    explicit MoveItemsResponseParser(QObject *parent = nullptr);
    ~MoveItemsResponseParser() override;

    void parse(const QByteArray &data) override;
    bool ready() const override;

    // A Status directly inside MoveItems; 0 when there is none.
    int status() const { return mStatus; }
    // In document order; the caller judges each status.
    const QList<MoveItemsResponse> &responses() const { return mResponses; }

    void onStartElement(unsigned int codePage, unsigned int token) override;
    void onEndElement(unsigned int codePage, unsigned int token) override;
    void onContent(unsigned int codePage, unsigned int token, const QString &text,
                   const QByteArray &data) override;

private:
    enum ParseState {
        ParseNew = 0,
        ParseStarted = 1,
        InMoveItems = 2,
        InResponse = 3,
        ParseFailed = 4,
        ParseDone = 5,
    };

    // Inside MoveItems, within a Response or not.
    static constexpr int kInside = (1 << InMoveItems) | (1 << InResponse);

    // Whether an event may come in this state (a set of state bits) and on
    // this page; if not, logs why and ends the parse.
    bool accepts(unsigned int codePage, unsigned int token, int states);
    // Whether the element may stand where the parse is; if not, the same.
    bool standsIn(int states, unsigned int token);

    int mStatus = 0;
    int mParseState = ParseNew;
    MoveItemsResponse mResponse;
    QList<MoveItemsResponse> mResponses;
};

#endif // MOVEITEMSRESPONSEPARSER_H
