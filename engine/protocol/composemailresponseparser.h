#ifndef COMPOSEMAILRESPONSEPARSER_H
#define COMPOSEMAILRESPONSEPARSER_H

#include "wbxmlparserbase.h"

// Reads the reply to SendMail, SmartReply or SmartForward: a root of the
// ComposeMail page that may hold a Status. A server says nothing when the
// mail went out, so the Status is the refusal. Ready only once the root has
// closed; a Status that is no number, or one outside the root, fails the
// parse, since a refusal must never read as a sent mail.
class ComposeMailResponseParser : public WbxmlParserBase
{
    Q_OBJECT
public:
    explicit ComposeMailResponseParser(QObject *parent = nullptr);
    ~ComposeMailResponseParser() override;

    bool ready() const override;
    void parse(const QByteArray &data) override;

    // The Status of the reply; 0 when it has none.
    int status() const { return mStatus; }

    void onStartElement(unsigned int codePage, unsigned int token) override;
    void onEndElement(unsigned int codePage, unsigned int token) override;
    void onContent(unsigned int codePage, unsigned int token, const QString &text,
                   const QByteArray &data) override;

private:
    enum Position {
        BeforeRoot,
        InRoot,
        RootEnded,
        Failed,
    };

    void fail(const char *why, unsigned int codePage, unsigned int token);

    Position mPosition = BeforeRoot;
    int mStatus = 0;
    QString mStatusText;
};

#endif // COMPOSEMAILRESPONSEPARSER_H
