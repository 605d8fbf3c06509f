#ifndef WBXMLLOGGER_H
#define WBXMLLOGGER_H

#include "wbxmlparserbase.h"

#include <QDebug>

// Prints a WBXML body as an indented element tree into a debug stream, one
// "[EAS]" line per element; dumpWbxmlData() prints a whole body. The content
// of password elements is never printed; that of bodies, notes, attachment
// and MIME data only while DebugTools::logsContent(), else their size.
class WbxmlLogger : public WbxmlParserBase
{
    Q_OBJECT

public:
    // Writes the header line at once; the rest follows from parse().
    explicit WbxmlLogger(const QDebug &debug);
    ~WbxmlLogger() override;

    // Writes a WBXML body into the stream as an indented element tree; the
    // stream's message carries the whole tree. Call it only while the stream's
    // category has debug output enabled: it parses the body.
    static void dumpWbxmlData(const QDebug &debug, const QByteArray &wbxml);

    void onStartDocument() override;
    void onEndDocument() override;
    void onStartElement(unsigned int codePage, unsigned int token) override;
    void onEndElement(unsigned int codePage, unsigned int token) override;
    void onContent(unsigned int codePage, unsigned int token, const QString &text,
                   const QByteArray &data) override;

private:
    QString wsPrefix() const;
    void endLine();

    int mDepth = 0;
    bool mLineEnded = false;
    QDebug mDebug;
};

#endif // WBXMLLOGGER_H
