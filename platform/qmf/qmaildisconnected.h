#ifndef QMAILDISCONNECTED_H
#define QMAILDISCONNECTED_H

#include "qmailfolderid.h"
#include "qmailmessageid.h"

// Changes made on the device that the account's service takes to the server
// later.
class QMailDisconnected
{
public:
    // A message keeps the folder it was first moved out of as its previous
    // folder until the service has moved it there on the server; moved back
    // to that folder, it has no move left to make.
    static void moveToFolder(const QMailMessageIdList &ids, const QMailFolderId &folderId);
};

#endif // QMAILDISCONNECTED_H
