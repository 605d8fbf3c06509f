#ifndef WBXMLLOGGER_H
#define WBXMLLOGGER_H

#include "wbxmlparserbase.h"

#include <QDebug>

// Prints a WBXML body as an indented element tree into a debug stream, one
// "[EAS]" line per element; used by DebugTools::dumpWbxmlData(). The content
// of password elements is never printed.
class WbxmlLogger : public WbxmlParserBase
{
    Q_OBJECT

public:
    // Writes the header line at once; the rest follows from parse().
    explicit WbxmlLogger(const QDebug &debug);
    ~WbxmlLogger() override;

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
