#ifndef SYNCCOMMANDADD_H
#define SYNCCOMMANDADD_H

#include "synccommandbase.h"
#include "eascalendaritem.h"
#include "eascontactsitem.h"
#include "easemailitem.h"

#include <QList>

// Uploads items the device created: one Add element per item, with a
// ClientId made from the local id so that the server's answer can be matched
// to the item.
// Only one kind of item is written: e-mails if there are any, else calendar
// items, else contacts.
class SyncCommandAdd : public SyncCommandBase
{
    Q_OBJECT

public:
    explicit SyncCommandAdd(QObject *parent = nullptr);
    ~SyncCommandAdd() override;

    int type() const override { return AddCommand; }

    QList<EasEmailItem> emailItems() const { return mEmailItems; }
    void setEmailItems(const QList<EasEmailItem> &items) { mEmailItems = items; }
    void appendEmailItem(const EasEmailItem &item) { mEmailItems.append(item); }
    QList<EasCalendarItem> calendarItems() const { return mCalendarItems; }
    void setCalendarItems(const QList<EasCalendarItem> &items) { mCalendarItems = items; }
    void appendCalendarItem(const EasCalendarItem &item) { mCalendarItems.append(item); }
    QList<EasContactsItem> contactsItems() const { return mContactsItems; }
    void setContactItems(const QList<EasContactsItem> &items) { mContactsItems = items; }
    void appendContactsItem(const EasContactsItem &item) { mContactsItems.append(item); }
    void setClientIdPrefix(const QString &prefix) { mClientIdPrefix = prefix; }
    // The ClientId of the item with this local id: the prefix and the local
    // id, at most 64 characters, the same at every upload of the item.
    QString clientIdOf(const QString &localId) const;

    using SyncCommandBase::encode;
    void encode(WbxmlEncoder &encoder, EasAccount::ProtocolVersion version) const override;

    // Whether the contact's ApplicationData would hold anything: one that
    // holds nothing would make an empty contact on the server.
    static bool carriesContactData(const EasContactsItem &item);

    // Each writes the item's ApplicationData below the open Add or Change element.
    virtual void encodeEmailItem(const EasEmailItem &item, WbxmlEncoder &encoder,
                                 EasAccount::ProtocolVersion version) const;
    virtual void encodeCalendarItem(const EasCalendarItem &item, WbxmlEncoder &encoder,
                                    EasAccount::ProtocolVersion version) const;
    virtual void encodeContactsItem(const EasContactsItem &item, WbxmlEncoder &encoder,
                                    EasAccount::ProtocolVersion version) const;

private:
    template<typename Item>
    void encodeItems(const QList<Item> &items, const char *itemClass,
                     void (SyncCommandAdd::*encodeItem)(const Item &, WbxmlEncoder &,
                                                        EasAccount::ProtocolVersion) const,
                     WbxmlEncoder &encoder, EasAccount::ProtocolVersion version) const;

    QList<EasEmailItem> mEmailItems;
    QList<EasCalendarItem> mCalendarItems;
    QList<EasContactsItem> mContactsItems;
    QString mClientIdPrefix;
};

#endif // SYNCCOMMANDADD_H
