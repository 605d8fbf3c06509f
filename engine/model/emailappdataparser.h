#ifndef EMAILAPPDATAPARSER_H
#define EMAILAPPDATAPARSER_H

#include "appdataparserbase.h"
#include "easemailitem.h"

#include <QList>
#include <QStringList>

// Reads one mail of a reply (Sync ApplicationData, ItemOperations or Search
// Properties) into an EasEmailItem. Nested elements are collected in working
// containers and handed to the item whole when their element ends. While the
// owner has change recording on, the code of every element whose content is
// read goes into the item's changed fields, so that the stores know what the
// server sent; a Flag element counts as changed by itself, since an empty
// Flag is how the server clears a mail's flag.
template<typename Parser>
class AppDataTables;

class EmailAppDataParser : public AppDataParserBase
{
    Q_OBJECT

public:
    explicit EmailAppDataParser(QObject *parent = nullptr);
    ~EmailAppDataParser() override;

    void setChangeItem(bool changeItem) { mChangeItem = changeItem; }
    // The item being filled; the owner copies it once the container has ended.
    const EasEmailItem &mailItem() const { return mMailItem; }
    // Hands the finished item over; reset() follows before the next one.
    EasEmailItem takeItem() { return std::move(mMailItem); }
    // A body that the owner collected before it knew the item was a mail.
    void setBodyContainer(const EasBodyContainer &body);
    // Starts the next item; switches change recording off.
    void reset();

    void onStartElement(unsigned int codePage, unsigned int token) override;
    void onEndElement(unsigned int codePage, unsigned int token) override;
    void onContent(unsigned int codePage, unsigned int token, const QString &text,
                   const QByteArray &data) override;

private:
    enum Section { NoSection = 0, BodySection = 1, BodyPartSection = 2, AttachmentSection = 3 };

    static const AppDataTables<EmailAppDataParser> &tables();

    // Looked up once, not at every element.
    const AppDataTables<EmailAppDataParser> &mTables;
    int mSection = NoSection;
    bool mChangeItem = false;
    bool mInMeetingRequest = false;
    EasEmailItem mMailItem;
    EasBodyContainer mBody;
    EasBodyPartContainer mBodyPart;
    EasAttachmentContainer mAttachment;
    QStringList mCategories;
    EasFlagContainer mFlag;
    EasMeetingRequestContainer mMeetingRequest;
    EasRecurrenceContainer mRecurrence;
    QList<EasRecurrenceContainer> mRecurrences;
    QList<EasAttachmentContainer> mAttachments;
};

#endif // EMAILAPPDATAPARSER_H
