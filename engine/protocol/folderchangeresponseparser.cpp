#include "folderchangeresponseparser.h"

#include "debugtools.h"
#include "eastags.h"

using namespace EasTag;

FolderChangeResponseParser::FolderChangeResponseParser(QObject *parent)
    : WbxmlParserBase(parent)
{
}

FolderChangeResponseParser::~FolderChangeResponseParser() = default;

void FolderChangeResponseParser::onStartElement(unsigned int codePage, unsigned int token)
{
    WbxmlParserBase::onStartElement(codePage, token);
    if (codePage != FolderHierarchyPage)
        qCWarning(eas).nospace() << "Unexpected element, page: " << codePage << ", token: " << token;
}

void FolderChangeResponseParser::onEndElement(unsigned int codePage, unsigned int token)
{
    if (codePage != FolderHierarchyPage)
        qCWarning(eas).nospace() << "Unhandled end element, page: " << codePage << ", token: " << token;
    WbxmlParserBase::onEndElement(codePage, token);
}

void FolderChangeResponseParser::onContent(unsigned int codePage, unsigned int token, const QString &text,
                                           const QByteArray &data)
{
    Q_UNUSED(data)
    if (codePage != FolderHierarchyPage) {
        qCWarning(eas).nospace().noquote() << "Unexpected page: " << codePage << ", token: " << token
                                           << ", content: " << text;
        return;
    }
    switch (code(codePage, token)) {
    case FolderHierarchyStatus:
        if (!stringToInt(text, mStatus, 10))
            qCWarning(eas).nospace().noquote() << "Cannot convert status to int: " << text;
        return;
    case FolderHierarchySyncKey:
        mSyncKey = text;
        return;
    default:
        if (!readField(token, text))
            qCWarning(eas).nospace().noquote() << "Unexpected content: " << text << ", codePage: " << codePage
                                               << ", token: " << token;
        return;
    }
}

bool FolderChangeResponseParser::readField(unsigned int token, const QString &text)
{
    Q_UNUSED(token)
    Q_UNUSED(text)
    return false;
}
