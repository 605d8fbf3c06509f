/*
 * Writes one Move element with its three ids, in the order message, source folder, destination
 * folder, once RequestWriter::carriesIds accepts them.
 */
#include "movecontainer.h"

#include "eastags.h"
#include "requestwriter.h"

using namespace EasTag;

bool MoveContainer::goesExactly() const
{
    return RequestWriter::carriesIds({mSourceMessageId, mSourceFolderId, mDestinationFolderId}, "Move");
}

void MoveContainer::encode(WbxmlEncoder &encoder) const
{
    // Tested before open(), so a refused move leaves no half-written element in the request.
    if (!RequestWriter::carriesIds({mSourceMessageId, mSourceFolderId, mDestinationFolderId}))
        return;
    RequestWriter writer(encoder);
    writer.open(MoveMove);
    writer.text(MoveSrcMsgId, mSourceMessageId);
    writer.text(MoveSrcFldId, mSourceFolderId);
    writer.text(MoveDstFldId, mDestinationFolderId);
    writer.close();
}
