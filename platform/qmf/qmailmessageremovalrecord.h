#ifndef QMAILMESSAGEREMOVALRECORD_H
#define QMAILMESSAGEREMOVALRECORD_H

#include "qmailaccountid.h"
#include "qmailfolderid.h"

#include <QList>
#include <QString>

// What is left of a message removed locally until the removal has reached
// the server: its account, server uid and folder.
class QMailMessageRemovalRecord
{
public:
    QMailMessageRemovalRecord() = default;
    QMailMessageRemovalRecord(const QMailAccountId &parentAccountId, const QString &serverUid,
                              const QMailFolderId &parentFolderId = QMailFolderId())
        : mParentAccountId(parentAccountId), mServerUid(serverUid), mParentFolderId(parentFolderId) {}

    QMailAccountId parentAccountId() const { return mParentAccountId; }
    QString serverUid() const { return mServerUid; }
    QMailFolderId parentFolderId() const { return mParentFolderId; }

private:
    QMailAccountId mParentAccountId;
    QString mServerUid;
    QMailFolderId mParentFolderId;
};

typedef QList<QMailMessageRemovalRecord> QMailMessageRemovalRecordList;

#endif // QMAILMESSAGEREMOVALRECORD_H
