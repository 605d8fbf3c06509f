/*
 * Gives a service's sink its defaults: sending is refused, and the form with an action id drops
 * the id and calls the plain one.
 */
#include "qmailmessagesink.h"

#include "qmailmessageservice.h"

QMailMessageSink::QMailMessageSink(QMailMessageService *service)
    : QObject(service)
{
}

QMailMessageSink::~QMailMessageSink() = default;

bool QMailMessageSink::transmitMessages(const QMailMessageIdList &)
{
    return false;
}

bool QMailMessageSink::transmitMessages(const QMailMessageIdList &ids, quint64)
{
    return transmitMessages(ids);
}
