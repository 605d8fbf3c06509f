#ifndef PINGRESPONSEPARSER_H
#define PINGRESPONSEPARSER_H

#include "wbxmlparserbase.h"

#include <QStringList>

// Reads a Ping reply: its Status, the changed folders and the limits the
// server names. Lenient: an unknown element or a value that is no number is
// logged and skipped. Ready once the Ping element has closed; an empty body
// counts as a Ping with every value 0.
class PingResponseParser : public WbxmlParserBase
{
    Q_OBJECT
public:
    explicit PingResponseParser(QObject *parent = nullptr);
    ~PingResponseParser() override;

    bool ready() const override;
    void parse(const QByteArray &data) override;

    // 0 before Ping, 1 inside it, 2 once it closed.
    int state() const;
    // Each 0 when the reply lacks it or it is no number.
    int status() const;
    int heartbeatInterval() const;
    int maxFolders() const;
    // The ids of the changed folders, in reply order.
    QStringList folders() const;

    void reset();

    void onStartElement(unsigned int codePage, unsigned int token) override;
    void onEndElement(unsigned int codePage, unsigned int token) override;
    void onContent(unsigned int codePage, unsigned int token, const QString &text,
                   const QByteArray &data) override;

private:
    enum State {
        BeforePing = 0,
        InPing = 1,
        PingClosed = 2,
    };

    int mState = BeforePing;
    int mStatus = 0;
    int mHeartbeatInterval = 0;
    int mMaxFolders = 0;
    QStringList mFolders;
};

#endif // PINGRESPONSEPARSER_H
