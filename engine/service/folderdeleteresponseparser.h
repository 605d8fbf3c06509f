#ifndef FOLDERDELETERESPONSEPARSER_H
#define FOLDERDELETERESPONSEPARSER_H

#include "folderchangeresponseparser.h"

// Reads a FolderDelete reply: its Status and the new FolderSync key.
class FolderDeleteResponseParser : public FolderChangeResponseParser
{
    Q_OBJECT
public:
    explicit FolderDeleteResponseParser(QObject *parent = nullptr);
    ~FolderDeleteResponseParser() override;
};

#endif // FOLDERDELETERESPONSEPARSER_H
