/*
 * Leaves all reading of the reply to its base class.
 */
#include "folderupdateresponseparser.h"

FolderUpdateResponseParser::FolderUpdateResponseParser(QObject *parent)
    : FolderChangeResponseParser(parent)
{
}

FolderUpdateResponseParser::~FolderUpdateResponseParser() = default;
