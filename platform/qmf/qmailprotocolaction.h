#ifndef QMAILPROTOCOLACTION_H
#define QMAILPROTOCOLACTION_H

#include "qmailserviceaction.h"

#include <QString>
#include <QVariant>

// A request that only the account's service understands, with data of its
// own.
class QMailProtocolAction : public QMailServiceAction
{
    Q_OBJECT
public:
    explicit QMailProtocolAction(QObject *parent = nullptr);

public slots:
    void protocolRequest(const QMailAccountId &accountId, const QString &request, const QVariant &data);
};

#endif // QMAILPROTOCOLACTION_H
