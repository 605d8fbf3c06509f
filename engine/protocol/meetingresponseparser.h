#ifndef MEETINGRESPONSEPARSER_H
#define MEETINGRESPONSEPARSER_H

#include "meetingresponseresultcontainer.h"
#include "wbxmlparserbase.h"

#include <QList>

// Reads a MeetingResponse reply into one result per Result, and the Status
// of the reply as a whole, which a server sends in place of the Results when
// it refuses the exchange. Lenient inside a well-formed document (unknown
// elements and misplaced values are logged and skipped), but ready only when
// the document holds at least one Result or its own Status, or is empty.
class MeetingResponseParser : public WbxmlParserBase
{
    Q_OBJECT
public:
    explicit MeetingResponseParser(QObject *parent = nullptr);
    ~MeetingResponseParser() override;

    bool ready() const override;
    void parse(const QByteArray &data) override;

    // In document order.
    QList<MeetingResponseResultContainer> results() const;
    // The Status outside any Result; 0 when there is none.
    int status() const;

    void onStartElement(unsigned int codePage, unsigned int token) override;
    void onEndElement(unsigned int codePage, unsigned int token) override;
    void onContent(unsigned int codePage, unsigned int token, const QString &text,
                   const QByteArray &data) override;

private:
    enum ResultState {
        NoResultYet = 0,
        InResult = 1,
        ResultEnded = 2,
    };

    int mResultState = NoResultYet;
    QList<MeetingResponseResultContainer> mResults;
    MeetingResponseResultContainer mCurrentResult;
    int mStatus = 0;
    // The text of the value element being read.
    QString mText;
};

#endif // MEETINGRESPONSEPARSER_H
