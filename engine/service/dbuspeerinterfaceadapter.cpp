/*
 * Switches on relaying of the parent's signals that match the adaptor's own.
 */
#include "dbuspeerinterfaceadapter.h"

DBusPeerInterfaceAdapter::DBusPeerInterfaceAdapter(QObject *parent)
    : QDBusAbstractAdaptor(parent)
{
    setAutoRelaySignals(true);
}
