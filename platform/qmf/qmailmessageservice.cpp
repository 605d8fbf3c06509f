/*
 * Gives a message service its defaults: no source, no sink, no reregistration and no concurrent
 * actions. A subclass that offers a source or sink overrides both the has method and the accessor.
 */
#include "qmailmessageservice.h"

QMailMessageService::QMailMessageService() = default;

QMailMessageService::~QMailMessageService() = default;

bool QMailMessageService::hasSource() const
{
    return false;
}

QMailMessageSource &QMailMessageService::source() const
{
    // Callers must ask hasSource first: qFatal ends the process, and the return below only
    // satisfies the compiler.
    qFatal("QMailMessageService::source: the service has no source");
    return *static_cast<QMailMessageSource *>(nullptr);
}

bool QMailMessageService::hasSink() const
{
    return false;
}

QMailMessageSink &QMailMessageService::sink() const
{
    qFatal("QMailMessageService::sink: the service has no sink");
    return *static_cast<QMailMessageSink *>(nullptr);
}

bool QMailMessageService::requiresReregistration() const
{
    return false;
}

bool QMailMessageService::usesConcurrentActions() const
{
    return false;
}

// Drops the action id and cancels through the overload without one; a service that runs several
// actions overrides this.
bool QMailMessageService::cancelOperation(QMailServiceAction::Status::ErrorCode code, const QString &text, quint64)
{
    return cancelOperation(code, text);
}

void QMailMessageService::updateStatus(QMailServiceAction::Status::ErrorCode code, const QString &text,
                                       const QMailAccountId &accountId, const QMailFolderId &folderId,
                                       const QMailMessageId &messageId, quint64 action)
{
    const QMailServiceAction::Status status(code, text, accountId, folderId, messageId);
    // An id of 0 means no particular action and picks the signal without an id.
    if (action)
        emit statusChanged(status, action);
    else
        emit statusChanged(status);
}
