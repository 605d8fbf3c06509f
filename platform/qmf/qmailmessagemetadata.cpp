/*
 * Gives the status bits their values and loads metadata from the store. Both loading constructors
 * first build an empty object and then assign the store's result over it, so the custom fields and
 * the version come along with the other members.
 */
#include "qmailmessagemetadata.h"

#include "qmailstore.h"

// The bit positions are stored in every status word: append, never reorder.
const quint64 QMailMessageMetaData::Incoming = Q_UINT64_C(1) << 0;
// Each value is a constant expression, so it is set before any code runs and static initialisers
// in other files can use it.
const quint64 QMailMessageMetaData::Outgoing = Q_UINT64_C(1) << 1;
const quint64 QMailMessageMetaData::Sent = Q_UINT64_C(1) << 2;
const quint64 QMailMessageMetaData::Replied = Q_UINT64_C(1) << 3;
const quint64 QMailMessageMetaData::RepliedAll = Q_UINT64_C(1) << 4;
const quint64 QMailMessageMetaData::Forwarded = Q_UINT64_C(1) << 5;
const quint64 QMailMessageMetaData::ContentAvailable = Q_UINT64_C(1) << 6;
const quint64 QMailMessageMetaData::Read = Q_UINT64_C(1) << 7;
const quint64 QMailMessageMetaData::Removed = Q_UINT64_C(1) << 8;
const quint64 QMailMessageMetaData::ReadElsewhere = Q_UINT64_C(1) << 9;
const quint64 QMailMessageMetaData::UnloadedData = Q_UINT64_C(1) << 10;
const quint64 QMailMessageMetaData::New = Q_UINT64_C(1) << 11;
const quint64 QMailMessageMetaData::ReadReplyRequested = Q_UINT64_C(1) << 12;
const quint64 QMailMessageMetaData::Trash = Q_UINT64_C(1) << 13;
const quint64 QMailMessageMetaData::PartialContentAvailable = Q_UINT64_C(1) << 14;
const quint64 QMailMessageMetaData::HasAttachments = Q_UINT64_C(1) << 15;
const quint64 QMailMessageMetaData::HasReferences = Q_UINT64_C(1) << 16;
const quint64 QMailMessageMetaData::HasSignature = Q_UINT64_C(1) << 17;
const quint64 QMailMessageMetaData::HasEncryption = Q_UINT64_C(1) << 18;
const quint64 QMailMessageMetaData::Draft = Q_UINT64_C(1) << 19;
const quint64 QMailMessageMetaData::Outbox = Q_UINT64_C(1) << 20;
const quint64 QMailMessageMetaData::Junk = Q_UINT64_C(1) << 21;
const quint64 QMailMessageMetaData::TransmitFromExternal = Q_UINT64_C(1) << 22;
const quint64 QMailMessageMetaData::LocalOnly = Q_UINT64_C(1) << 23;
const quint64 QMailMessageMetaData::Temporary = Q_UINT64_C(1) << 24;
const quint64 QMailMessageMetaData::ImportantElsewhere = Q_UINT64_C(1) << 25;
const quint64 QMailMessageMetaData::Important = Q_UINT64_C(1) << 26;
const quint64 QMailMessageMetaData::HighPriority = Q_UINT64_C(1) << 27;
const quint64 QMailMessageMetaData::LowPriority = Q_UINT64_C(1) << 28;
const quint64 QMailMessageMetaData::CalendarInvitation = Q_UINT64_C(1) << 29;
const quint64 QMailMessageMetaData::Todo = Q_UINT64_C(1) << 30;
const quint64 QMailMessageMetaData::NoNotification = Q_UINT64_C(1) << 31;
// This bit lies beyond 32 bits: its value is 0x100000000, and a status word passed through a
// 32-bit integer would lose it. It is also why the shifted 1 must be a 64-bit literal.
const quint64 QMailMessageMetaData::CalendarCancellation = Q_UINT64_C(1) << 32;

QMailMessageMetaData::QMailMessageMetaData(const QMailMessageId &id)
{
    // An invalid id is not looked up; the object keeps its defaults.
    if (id.isValid())
        *this = QMailStore::instance()->messageMetaData(id);
}

// Unlike the constructor above, this one checks nothing first: an empty uid or an invalid account
// id is still passed to the store.
QMailMessageMetaData::QMailMessageMetaData(const QString &serverUid, const QMailAccountId &accountId)
{
    *this = QMailStore::instance()->messageMetaData(serverUid, accountId);
}
