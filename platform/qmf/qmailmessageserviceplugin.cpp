/*
 * Derives the key list of a plug-in from the single key() its concrete class supplies.
 */
#include "qmailmessageserviceplugin.h"

QMailMessageServicePlugin::QMailMessageServicePlugin() = default;

QMailMessageServicePlugin::~QMailMessageServicePlugin() = default;

QStringList QMailMessageServicePlugin::keys() const
{
    return QStringList{key()};
}
