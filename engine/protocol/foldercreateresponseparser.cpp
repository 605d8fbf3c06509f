/*
 * Adds the new folder's server id to what the base parser reads; returning false for other
 * elements leads to the base's warning.
 */
#include "foldercreateresponseparser.h"

#include "eastags.h"

FolderCreateResponseParser::FolderCreateResponseParser(QObject *parent)
    : FolderChangeResponseParser(parent)
{
}

FolderCreateResponseParser::~FolderCreateResponseParser() = default;

bool FolderCreateResponseParser::readField(unsigned int token, const QString &text)
{
    if (token != EasTag::token(EasTag::FolderHierarchyServerId))
        return false;
    mServerId = text;
    return true;
}
