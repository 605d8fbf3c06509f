#ifndef PARSERBASE_H
#define PARSERBASE_H

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVector>

// Event state machine of a response parser: keeps the stack of open elements
// and hands the text of each element to onContent(). A derived parser
// overrides the events it needs, calls the base onStartElement() and
// onEndElement() so the stack stays balanced, and narrows ready() with its
// own completion state. Results are read only when ready() is true.
class ParserBase : public QObject
{
    Q_OBJECT

public:
    // One open element; the two halves of its element code (see eastags.h).
    struct TokenId {
        quint8 codePage = 0;
        quint8 token = 0;
        bool operator==(const TokenId &other) const
        {
            return codePage == other.codePage && token == other.token;
        }
        bool operator!=(const TokenId &other) const { return !(*this == other); }
    };

    enum State {
        StateNew = 0,      // nothing parsed yet
        StateDocument = 1, // document open, no element open
        StateElement = 2,  // inside at least one element
        StateError = 3,    // an event came that the state does not allow
        StateDone = 4,     // the document ended properly, or there was nothing to parse
    };

    explicit ParserBase(QObject *parent = nullptr);
    ~ParserBase() override;

    virtual bool ready() const;
    virtual void parse(const QByteArray &data);

    virtual void onStartDocument();
    virtual void onEndDocument();
    virtual void onStartElement(unsigned int codePage, unsigned int token);
    virtual void onEndElement(unsigned int codePage, unsigned int token);
    // The data of onCharacters() and onContent() is valid during the call
    // only; a parser that keeps it makes a copy of its own. Parsers take text
    // through onContent(), which knows the element.
    void onCharacters(const QString &text, const QByteArray &data);
    virtual void onContent(unsigned int codePage, unsigned int token, const QString &text,
                           const QByteArray &data);
    virtual void onProcessingInstruction(const QString &target, const QString &data);

    // The longest sync key, server id or collection id kept. The protocol's
    // 64 characters are what a client must at least store: servers name
    // items by such things as a calendar UID, which has no bound.
    static constexpr int MaxIdentifierLength = 1024;

    // Whole-text conversions; the value is written only on success.
    static bool stringToInt(const QString &text, int &value, int base);
    static bool stringToUint(const QString &text, unsigned int &value, int base);

protected:
    // False, logged with the outcome, when the text cannot be an identifier
    // the device sends back exactly as it came: longer than maxLength (0: no
    // bound), or holding characters the encoder cannot carry. Identifiers
    // are never changed, so what such an id names is never stored.
    static bool sendableIdentifier(const QString &text, const char *what, const char *outcome,
                                   int maxLength = MaxIdentifierLength);
    // As above, and the reply malformed (never ready) when it cannot: for
    // the ids the whole reply stands on.
    bool acceptIdentifier(const QString &text, const char *what, int maxLength = MaxIdentifierLength);

    int mState = StateNew;
    bool mMalformed = false;
    QVector<TokenId> mStack; // outermost first
};

#endif // PARSERBASE_H
