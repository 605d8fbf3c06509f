#ifndef SEARCHQUERY_H
#define SEARCHQUERY_H

#include "easaccount.h"

#include <QString>
#include <QStringList>

class WbxmlEncoder;

// What a Search looks for: free text with optional conditions (mailbox), a
// GAL query text (address book), or a link (document library). The texts of
// the conditions go out as they are; the caller formats dates.
class SearchQuery
{
public:
    QString freeText() const { return mFreeText; }
    void setFreeText(const QString &text) { mFreeText = text; }
    QStringList classes() const { return mClasses; }
    void appendClass(const QString &name) { mClasses.append(name); }
    void appendClasses(const QStringList &names) { mClasses.append(names); }
    void clearClasses() { mClasses.clear(); }
    QStringList collectionIds() const { return mCollectionIds; }
    void appendCollectionId(const QString &id) { mCollectionIds.append(id); }
    void appendCollectionIds(const QStringList &ids) { mCollectionIds.append(ids); }
    void clearCollectionIds() { mCollectionIds.clear(); }
    QString conversationId() const { return mConversationId; }
    void setConversationId(const QString &id) { mConversationId = id; }
    // Results received after this date.
    QString greaterThan() const { return mGreaterThan; }
    void setGreaterThan(const QString &date) { mGreaterThan = date; }
    // Results received before this date.
    QString lessThan() const { return mLessThan; }
    void setLessThan(const QString &date) { mLessThan = date; }
    // The LinkId a document-library search matches.
    QString equalTo() const { return mEqualTo; }
    void setEqualTo(const QString &value) { mEqualTo = value; }
    // When set, the query is this text alone.
    QString galQuery() const { return mGalQuery; }
    void setGalQuery(const QString &text) { mGalQuery = text; }

    // Writes the Query element at the encoder's current node.
    void encode(WbxmlEncoder &encoder, EasAccount::ProtocolVersion version) const;

private:
    QString mFreeText;
    QStringList mClasses;
    QStringList mCollectionIds;
    QString mConversationId;
    QString mGreaterThan;
    QString mLessThan;
    QString mEqualTo;
    QString mGalQuery;
};

#endif // SEARCHQUERY_H
