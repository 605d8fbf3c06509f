#ifndef QMAILSEARCHACTION_H
#define QMAILSEARCHACTION_H

#include "qmailserviceaction.h"

#include <QString>

// Searches an account's mail on its server by body text. The found
// messages are in the store when the ids arrive.
class QMailSearchAction : public QMailServiceAction
{
    Q_OBJECT
public:
    explicit QMailSearchAction(QObject *parent = nullptr);

public slots:
    void searchMessages(const QMailAccountId &accountId, const QString &bodyText, quint64 limit);
    // As many as the service gives.
    void searchMessages(const QMailAccountId &accountId, const QString &bodyText);
    void countMessages(const QMailAccountId &accountId, const QString &bodyText);

signals:
    void messageIdsMatched(const QMailMessageIdList &ids);
    void remainingMessagesCount(uint count);

private slots:
    void onMatchingMessageIds(qulonglong action, const QList<qulonglong> &ids);
    void onRemainingMessagesCount(qulonglong action, uint count);
};

#endif // QMAILSEARCHACTION_H
