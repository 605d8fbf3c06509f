/*
 * Passes the events of a WBXML reply on to a derived parser through three virtual hooks, with page
 * and token joined into one code. Folder ids and the sync key have to pass a check first, and a
 * refused value never reaches onFolderContent().
 */
#include "folderhierarchyparserbase.h"

#include "debugtools.h"
#include "eastags.h"

using namespace EasTag;

FolderHierarchyParserBase::FolderHierarchyParserBase(QObject *parent)
    : WbxmlParserBase(parent)
{
}

FolderHierarchyParserBase::~FolderHierarchyParserBase() = default;

void FolderHierarchyParserBase::onStartElement(unsigned int codePage, unsigned int token)
{
    // The base class gets the start before the hook and, in onEndElement(), the end after it, so
    // both hooks run between the two base calls.
    WbxmlParserBase::onStartElement(codePage, token);
    if (codePage != FolderHierarchyPage)
        qCWarning(eas).nospace() << "Unexpected element, page: " << codePage << ", token: " << token;
    else
        onFolderElementStart(code(codePage, token));
}

void FolderHierarchyParserBase::onEndElement(unsigned int codePage, unsigned int token)
{
    if (codePage != FolderHierarchyPage)
        qCWarning(eas).nospace() << "Unhandled end element, page: " << codePage << ", token: " << token;
    else
        onFolderElementEnd(code(codePage, token));
    WbxmlParserBase::onEndElement(codePage, token);
}

void FolderHierarchyParserBase::onContent(unsigned int codePage, unsigned int token, const QString &text,
                                          const QByteArray &data)
{
    Q_UNUSED(data)
    if (codePage != FolderHierarchyPage) {
        qCWarning(eas).nospace().noquote() << "Unexpected page: " << codePage << ", token: " << token
                                           << ", content: " << text;
        return;
    }
    const unsigned int tag = code(codePage, token);
    // acceptFolderId() is virtual, so a derived parser can choose to skip a single folder; the
    // sync key goes straight to acceptIdentifier().
    if ((tag == FolderHierarchyServerId || tag == FolderHierarchyParentId) && !acceptFolderId(text))
        return;
    if (tag == FolderHierarchySyncKey && !acceptIdentifier(text, "identifier"))
        return;
    onFolderContent(tag, text);
}

bool FolderHierarchyParserBase::acceptFolderId(const QString &text)
{
    return acceptIdentifier(text, "identifier");
}

void FolderHierarchyParserBase::onFolderElementStart(unsigned int tag)
{
    Q_UNUSED(tag)
}

void FolderHierarchyParserBase::onFolderElementEnd(unsigned int tag)
{
    Q_UNUSED(tag)
}

void FolderHierarchyParserBase::warnUnexpectedContent(unsigned int tag, const QString &text)
{
    // Splits the code back into page and token, so the line shows the same two numbers as the
    // other warnings here.
    qCWarning(eas).nospace().noquote() << "Unexpected content: " << text << ", codePage: " << page(tag)
                                       << ", token: " << token(tag);
}
