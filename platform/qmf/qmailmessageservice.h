#ifndef QMAILMESSAGESERVICE_H
#define QMAILMESSAGESERVICE_H

#include "qmailserviceaction.h"

#include <QObject>
#include <QString>

class QMailMessageSink;
class QMailMessageSource;

// One account's service at the message server, made by the plug-in whose
// key the account's configuration names. The server hands the account's
// actions to its source and sink one at a time and takes the end of each
// from actionCompleted.
class QMailMessageService : public QObject
{
    Q_OBJECT
public:
    QMailMessageService();
    ~QMailMessageService() override;

    virtual QString service() const = 0;
    virtual QMailAccountId accountId() const = 0;

    virtual bool hasSource() const;
    virtual QMailMessageSource &source() const;
    virtual bool hasSink() const;
    virtual QMailMessageSink &sink() const;

    virtual bool available() const = 0;
    virtual bool requiresReregistration() const;
    virtual bool usesConcurrentActions() const;

public slots:
    virtual bool cancelOperation(QMailServiceAction::Status::ErrorCode code, const QString &text) = 0;
    virtual bool cancelOperation(QMailServiceAction::Status::ErrorCode code, const QString &text, quint64 action);

signals:
    void actionCompleted(bool success);
    void actionCompleted(bool success, quint64 action);
    void progressChanged(uint progress, uint total);
    void progressChanged(uint progress, uint total, quint64 action);
    void statusChanged(const QMailServiceAction::Status &status);
    void statusChanged(const QMailServiceAction::Status &status, quint64 action);
    void availabilityChanged(bool available);

protected:
    // Reports a status of the running action (of the given action when the
    // id is not 0).
    void updateStatus(QMailServiceAction::Status::ErrorCode code, const QString &text = QString(),
                      const QMailAccountId &accountId = QMailAccountId(),
                      const QMailFolderId &folderId = QMailFolderId(),
                      const QMailMessageId &messageId = QMailMessageId(), quint64 action = 0);
};

#endif // QMAILMESSAGESERVICE_H
