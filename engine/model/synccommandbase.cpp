/*
 * The default encoder for a command that supplies none: it logs a critical message and writes
 * nothing.
 */
#include "synccommandbase.h"

#include "debugtools.h"

SyncCommandBase::SyncCommandBase(QObject *parent)
    : AsProtocolItem(parent)
{
}

SyncCommandBase::~SyncCommandBase() = default;

void SyncCommandBase::encode(WbxmlEncoder &encoder, EasAccount::ProtocolVersion version) const
{
    Q_UNUSED(encoder)
    Q_UNUSED(version)
    qCCritical(eas) << "No implementation";
}
