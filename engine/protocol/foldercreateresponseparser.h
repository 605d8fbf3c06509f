#ifndef FOLDERCREATERESPONSEPARSER_H
#define FOLDERCREATERESPONSEPARSER_H

#include "folderchangeresponseparser.h"

// Reads a FolderCreate reply: its Status, the new FolderSync key and the
// server id of the new folder.
class FolderCreateResponseParser : public FolderChangeResponseParser
{
    Q_OBJECT
public:
    explicit FolderCreateResponseParser(QObject *parent = nullptr);
    ~FolderCreateResponseParser() override;

    QString serverId() const { return mServerId; }

protected:
    bool readField(unsigned int token, const QString &text) override;

private:
    QString mServerId;
};

#endif // FOLDERCREATERESPONSEPARSER_H
