#ifndef MEETINGRESPONSEPARSER_H
#define MEETINGRESPONSEPARSER_H

#include "meetingresponseresultcontainer.h"
#include "wbxmlparserbase.h"

#include <QList>

// Reads a MeetingResponse reply into one result per Result. Lenient inside a
// well-formed document (unknown elements and misplaced values are logged and
// skipped), but ready only when the document holds at least one Result, or
// is empty.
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
};

#endif // MEETINGRESPONSEPARSER_H
