#ifndef CONTACTSAPPDATAPARSER_H
#define CONTACTSAPPDATAPARSER_H

#include "appdataparserbase.h"
#include "eascontactsitem.h"

#include <QStringList>

template<typename Parser>
class AppDataTables;

// Reads one contact of a reply into an EasContactsItem. Texts, dates and
// the base64 picture are stored as the server sent them; the notes go
// straight into the item's body.
class ContactsAppDataParser : public AppDataParserBase
{
    Q_OBJECT

public:
    explicit ContactsAppDataParser(QObject *parent = nullptr);
    ~ContactsAppDataParser() override;

    // The item being filled; the owner copies it once the container has ended.
    const EasContactsItem &contactItem() const { return mContactItem; }
    // Hands the finished item over; reset() follows before the next one.
    EasContactsItem takeItem() { return std::move(mContactItem); }
    // A body that the owner collected before it knew the item was a contact.
    void setBodyContainer(const EasBodyContainer &body);
    void reset();

    void onStartElement(unsigned int codePage, unsigned int token) override;
    void onEndElement(unsigned int codePage, unsigned int token) override;
    void onContent(unsigned int codePage, unsigned int token, const QString &text,
                   const QByteArray &data) override;

private:
    static const AppDataTables<ContactsAppDataParser> &tables();

    EasContactsItem mContactItem;
    QStringList mCategories;
    QStringList mChildren;
};

#endif // CONTACTSAPPDATAPARSER_H
