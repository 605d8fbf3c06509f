/*
 * Writes the Query element in one of two shapes: a plain text for the address book, or a tree of
 * conditions built from the fields that are set.
 */
#include "searchquery.h"

#include "eastags.h"
#include "requestwriter.h"
#include "wbxmlencoder.h"

namespace {

// The condition tag is the comparison, the empty DateReceived names the field compared and Value
// holds the date. Without a date the whole condition is skipped, so no comparison goes out with an
// empty value.
void writeDateCondition(RequestWriter &writer, quint32 condition, const QString &date)
{
    if (date.isEmpty())
        return;
    writer.open(condition);
    writer.empty(EasTag::EmailDateReceived);
    writer.text(EasTag::SearchValue, date);
    writer.close();
}

} // namespace

void SearchQuery::encode(WbxmlEncoder &encoder, EasAccount::ProtocolVersion version) const
{
    RequestWriter writer(encoder, version);
    // The text form wins: once a GAL query is set, free text, dates, conversation, classes,
    // collections and link are all ignored.
    if (!mGalQuery.isEmpty()) {
        writer.text(EasTag::SearchQuery, mGalQuery);
        return;
    }
    writer.open(EasTag::SearchQuery);
    writer.open(EasTag::SearchAnd);
    writer.textIfAny(EasTag::SearchFreeText, mFreeText);
    writeDateCondition(writer, EasTag::SearchLessThan, mLessThan);
    writeDateCondition(writer, EasTag::SearchGreaterThan, mGreaterThan);
    // An opaque value on the wire, as in the mails it comes from.
    if (writer.since14_0() && !mConversationId.isEmpty())
        encoder.appendByteArrayElement(EasTag::page(EasTag::SearchConversationId),
                                       EasTag::token(EasTag::SearchConversationId), mConversationId.toUtf8());
    // Each class and each collection becomes an element of its own, side by side within And.
    for (const QString &name : mClasses)
        writer.text(EasTag::AirSyncClass, name);
    for (const QString &id : mCollectionIds)
        writer.text(EasTag::AirSyncCollectionId, id);
    writer.close();
    if (!mEqualTo.isEmpty()) {
        writer.open(EasTag::SearchEqualTo);
        writer.empty(EasTag::DocumentLibraryLinkId);
        writer.text(EasTag::SearchValue, mEqualTo);
        writer.close();
    }
    writer.close();
}
