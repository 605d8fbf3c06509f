/*
 * Reuses the Add command's item encoding for changes, with a short form for mails whose read flag
 * alone changed.
 */
#include "synccommandchange.h"

#include "eastags.h"
#include "requestwriter.h"

using namespace EasTag;

SyncCommandChange::SyncCommandChange(QObject *parent)
    : SyncCommandAdd(parent)
{
}

SyncCommandChange::~SyncCommandChange() = default;

void SyncCommandChange::encodeEmailItem(const EasEmailItem &item, WbxmlEncoder &encoder,
                                        EasAccount::ProtocolVersion version) const
{
    const QList<unsigned int> changed = item.changedFields();
    // Changed fields of just EmailRead give one Read element of 1 or 0; none, or two or more, give
    // the full encoding.
    if (changed.size() != 1 || changed.first() != EmailRead) {
        SyncCommandAdd::encodeEmailItem(item, encoder, version);
        return;
    }
    RequestWriter writer(encoder, version);
    writer.open(AirSyncApplicationData);
    writer.number(EmailRead, item.read() ? 1 : 0);
    writer.close();
}
