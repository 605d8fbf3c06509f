#ifndef FOLDERHIERARCHYPARSERBASE_H
#define FOLDERHIERARCHYPARSERBASE_H

#include "wbxmlparserbase.h"

// Reads a reply of the FolderHierarchy page (FolderSync and the changes to
// the hierarchy): elements of any other page are logged and skipped, so a
// derived parser sees the codes of its own page alone (see eastags.h).
class FolderHierarchyParserBase : public WbxmlParserBase
{
    Q_OBJECT

public:
    explicit FolderHierarchyParserBase(QObject *parent = nullptr);
    ~FolderHierarchyParserBase() override;

    void onStartElement(unsigned int codePage, unsigned int token) final;
    void onEndElement(unsigned int codePage, unsigned int token) final;
    void onContent(unsigned int codePage, unsigned int token, const QString &text,
                   const QByteArray &data) final;

protected:
    virtual void onFolderElementStart(unsigned int tag);
    virtual void onFolderElementEnd(unsigned int tag);
    virtual void onFolderContent(unsigned int tag, const QString &text) = 0;
    // False when the server or parent id of a folder cannot go back as it
    // came; by default the reply is then malformed.
    virtual bool acceptFolderId(const QString &text);
    // Logs the content of an element of the page the reply has no use for.
    static void warnUnexpectedContent(unsigned int tag, const QString &text);
};

#endif // FOLDERHIERARCHYPARSERBASE_H
