/*
 * Writes commands that consist of server ids alone, letting type() pick the element, so a subclass
 * supplies only its type. The two-argument encode drops the version and forwards here.
 */
#include "synccommandbasic.h"

#include "debugtools.h"
#include "eastags.h"
#include "requestwriter.h"
#include "wbxmlencoder.h"

using namespace EasTag;

SyncCommandBasic::SyncCommandBasic(QObject *parent)
    : SyncCommandBase(parent)
{
}

SyncCommandBasic::~SyncCommandBasic() = default;

void SyncCommandBasic::encode(WbxmlEncoder &encoder) const
{
    quint32 element = 0;
    switch (type()) {
    case DeleteCommand:
        element = AirSyncDelete;
        break;
    case FetchCommand:
        element = AirSyncFetch;
        break;
    // Returns before the writer exists, so nothing is written for other types.
    default:
        qCCritical(eas).nospace() << "Encoding is not implemented for type: " << type();
        return;
    }
    RequestWriter writer(encoder);
    for (const QString &serverId : mServerIds) {
        // A refused id is skipped alone; the ids after it are still written.
        if (!RequestWriter::carriesIds({serverId}, element == AirSyncDelete ? "Delete" : "Fetch"))
            continue;
        writer.open(element);
        writer.text(AirSyncServerId, serverId);
        writer.close();
    }
}

void SyncCommandBasic::encode(WbxmlEncoder &encoder, EasAccount::ProtocolVersion version) const
{
    Q_UNUSED(version)
    encode(encoder);
}
