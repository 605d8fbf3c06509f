/*
 * Reads the reply entirely with its base class, adding no steps.
 */
#include "folderdeleteresponseparser.h"

FolderDeleteResponseParser::FolderDeleteResponseParser(QObject *parent)
    : FolderChangeResponseParser(parent)
{
}

FolderDeleteResponseParser::~FolderDeleteResponseParser() = default;
