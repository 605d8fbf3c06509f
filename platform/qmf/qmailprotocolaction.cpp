/*
 * Packs an account id, a request and its free-form data into one call to the message server.
 */
#include "qmailprotocolaction.h"

#include <QDBusVariant>

QMailProtocolAction::QMailProtocolAction(QObject *parent)
    : QMailServiceAction(parent)
{
}

void QMailProtocolAction::protocolRequest(const QMailAccountId &accountId, const QString &request,
                                          const QVariant &data)
{
    // D-Bus carries no invalid variant: an empty list stands for it.
    const QVariant carried = data.isValid() ? data : QVariant(QVariantList());
    // The QDBusVariant wrapper keeps the method's signature the same whatever type the data has.
    start(QStringLiteral("protocolRequest"), {number(accountId.toULongLong()), request,
                                              QVariant::fromValue(QDBusVariant(carried))});
}
