#ifndef OOFRESPONSEPARSER_H
#define OOFRESPONSEPARSER_H

#include "oofmessageitem.h"
#include "wbxmlparserbase.h"

#include <QList>

// Reads the reply of a Settings Oof Get: the Oof status, the OofState, the
// time range as the server wrote it, and one OofMessageItem per OofMessage.
// Lenient: elements of other code pages and unreadable numbers are logged
// and skipped.
class OofResponseParser : public WbxmlParserBase
{
    Q_OBJECT

public:
    explicit OofResponseParser(QObject *parent = nullptr);
    ~OofResponseParser() override;

    void parse(const QByteArray &data) override;
    bool ready() const override;

    // The Status inside Oof; 0 when it has none.
    int status() const { return mStatus; }
    // The Status of Settings itself: an error there comes without an Oof part.
    int settingsStatus() const { return mSettingsStatus; }
    // 0 disabled, 1 enabled, 2 enabled for the time range.
    int getOofState() const { return mOofState; }
    QString getOofStartTime() const { return mStartTime; }
    QString getOofEndTime() const { return mEndTime; }
    QList<OofMessageItem> getOofResponseMessages() const { return mMessages; }

    void onStartElement(unsigned int codePage, unsigned int token) override;
    void onEndElement(unsigned int codePage, unsigned int token) override;
    void onContent(unsigned int codePage, unsigned int token, const QString &text,
                   const QByteArray &data) override;

private:
    enum ParseState {
        ParseNew = 0,
        InSettings = 1,
        InOof = 2,
        ParseDone = 4,
    };

    bool takeAudience(quint32 element);

    int mParseState = ParseNew;
    int mStatus = 0;
    int mSettingsStatus = 0;
    int mOofState = 0;
    QString mStartTime;
    QString mEndTime;
    QList<OofMessageItem> mMessages;
    OofMessageItem mCurrentMessage;
};

#endif // OOFRESPONSEPARSER_H
