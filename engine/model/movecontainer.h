#ifndef MOVECONTAINER_H
#define MOVECONTAINER_H

#include <QString>

class WbxmlEncoder;

// One mail moved on the device: a Move of a MoveItems request, naming the
// message and both folders by their server ids.
class MoveContainer
{
public:
    QString sourceMessageId() const { return mSourceMessageId; }
    void setSourceMessageId(const QString &id) { mSourceMessageId = id; }
    QString sourceFolderId() const { return mSourceFolderId; }
    void setSourceFolderId(const QString &id) { mSourceFolderId = id; }
    QString destinationFolderId() const { return mDestinationFolderId; }
    void setDestinationFolderId(const QString &id) { mDestinationFolderId = id; }

    // Whether the three ids go out exactly as stored (RequestWriter::
    // carriesIds); the move that cannot is logged.
    bool goesExactly() const;
    // Writes the Move below the encoder's current node; all three ids are
    // written, empty ones too. A move that cannot go exactly writes nothing.
    void encode(WbxmlEncoder &encoder) const;

private:
    QString mSourceMessageId;
    QString mSourceFolderId;
    QString mDestinationFolderId;
};

#endif // MOVECONTAINER_H
