#include "movecontainer.h"

#include "eastags.h"
#include "requestwriter.h"

using namespace EasTag;

void MoveContainer::encode(WbxmlEncoder &encoder) const
{
    RequestWriter writer(encoder);
    writer.open(MoveMove);
    writer.text(MoveSrcMsgId, mSourceMessageId);
    writer.text(MoveSrcFldId, mSourceFolderId);
    writer.text(MoveDstFldId, mDestinationFolderId);
    writer.close();
}
