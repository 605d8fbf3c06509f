#ifndef APPDATAPARSERBASE_H
#define APPDATAPARSERBASE_H

#include <QByteArray>
#include <QObject>
#include <QString>

// Reads the content of one item (the children of ApplicationData or of a
// Properties element) into an item value. It is not a WBXML parser of its
// own: the response parser that embeds it forwards the events of the
// elements inside the item's container, in document order, takes the
// finished item when the container ends, and resets the parser before the
// next item. The owner keeps its element stack to itself, so a derived
// parser that needs nesting keeps its own flags.
class AppDataParserBase : public QObject
{
    Q_OBJECT

public:
    explicit AppDataParserBase(QObject *parent = nullptr);
    ~AppDataParserBase() override;

    virtual void onStartElement(unsigned int codePage, unsigned int token);
    virtual void onEndElement(unsigned int codePage, unsigned int token);
    virtual void onContent(unsigned int codePage, unsigned int token, const QString &text,
                           const QByteArray &data);

    // Whole-text conversions; the value is written only on success.
    static bool stringToInt(const QString &text, int &value, int base);
    static bool stringToUint(const QString &text, unsigned int &value, int base);
};

#endif // APPDATAPARSERBASE_H
