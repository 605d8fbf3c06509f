#ifndef ASPROTOCOLITEM_H
#define ASPROTOCOLITEM_H

#include <QObject>

class WbxmlEncoder;

// Base of the request items that write themselves into a WbxmlEncoder. An
// item appends its own container element as current, writes its children and
// climbs back, leaving the insertion point where it found it.
class AsProtocolItem : public QObject
{
    Q_OBJECT

public:
    explicit AsProtocolItem(QObject *parent = nullptr);
    ~AsProtocolItem() override;

    virtual void encode(WbxmlEncoder &encoder) const;
};

#endif // ASPROTOCOLITEM_H
