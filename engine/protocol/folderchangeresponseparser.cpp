/*
 * Sorts the text content of a FolderHierarchy reply: status and sync key are kept here, and
 * anything else is offered to the virtual readField(), so that a subclass can take one more
 * element without repeating the switch.
 */
#include "folderchangeresponseparser.h"

#include "debugtools.h"
#include "eastags.h"

using namespace EasTag;

FolderChangeResponseParser::FolderChangeResponseParser(QObject *parent)
    : FolderHierarchyParserBase(parent)
{
}

FolderChangeResponseParser::~FolderChangeResponseParser() = default;

void FolderChangeResponseParser::onFolderContent(unsigned int tag, const QString &text)
{
    switch (tag) {
    case FolderHierarchyStatus:
        if (!stringToInt(text, mStatus, 10))
            qCWarning(eas).nospace().noquote() << "Cannot convert status to int: " << text;
        return;
    case FolderHierarchySyncKey:
        mSyncKey = text;
        return;
    default:
        // Overrides get token(tag), not the tag itself, and must compare against a token() too.
        if (!readField(token(tag), text))
            warnUnexpectedContent(tag, text);
        return;
    }
}

bool FolderChangeResponseParser::readField(unsigned int token, const QString &text)
{
    Q_UNUSED(token)
    Q_UNUSED(text)
    return false;
}
