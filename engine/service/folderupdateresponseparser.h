#ifndef FOLDERUPDATERESPONSEPARSER_H
#define FOLDERUPDATERESPONSEPARSER_H

#include "folderchangeresponseparser.h"

// Reads a FolderUpdate reply: its Status and the new FolderSync key.
class FolderUpdateResponseParser : public FolderChangeResponseParser
{
    Q_OBJECT
public:
    explicit FolderUpdateResponseParser(QObject *parent = nullptr);
    ~FolderUpdateResponseParser() override;
};

#endif // FOLDERUPDATERESPONSEPARSER_H
