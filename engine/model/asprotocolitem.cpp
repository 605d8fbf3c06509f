/*
 * The base encode() writes nothing to the encoder and only logs a critical message.
 */
#include "asprotocolitem.h"

#include "debugtools.h"

AsProtocolItem::AsProtocolItem(QObject *parent)
    : QObject(parent)
{
}

AsProtocolItem::~AsProtocolItem() = default;

void AsProtocolItem::encode(WbxmlEncoder &encoder) const
{
    Q_UNUSED(encoder)
    qCCritical(eas) << "No implementation";
}
