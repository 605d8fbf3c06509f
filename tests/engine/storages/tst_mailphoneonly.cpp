#include "easaccount.h"
#include "easdatabase.h"
#include "eastags.h"
#include "foldersyncrequest.h"
#include "mailstorefixture.h"
#include "wbxmlfixtures.h"

#include <qmailstore.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTest>

namespace {

const QString kFixture = QStringLiteral("mail/sync-14.1-html.xml");
const QString kDraftsId = QStringLiteral("drafts");
const QString kOutboxId = QStringLiteral("outbox");
const QString kArchiveId = QStringLiteral("archive");
const QString kSubId = QStringLiteral("archive-sub");
const QString kTopId = QStringLiteral("top");

const QByteArray kPdf = QByteArray("%PDF-1.4\n") + QByteArray(848, '\x7f');

// What only the phone holds, of the kinds a road that drops the server's
// mails meets.
enum class PhoneOnly {
    DraftInDrafts,        // saved in the server's Drafts, never sent up
    DraftInMailFolder,    // a mail without server id in a synchronised folder
    WaitingInOutbox,      // an unsent mail waiting to go
    ReadMark,             // server mail 2 read here, not yet sent up
    MovedIn,              // server mail 3 moved here from its folder into the Inbox
    ReadMarkWithDownload, // mail 2 read here with an attachment downloaded
    Downloaded,           // mail 2 with an attachment downloaded
    FetchedBody,          // mail 2, its body cut, then fetched whole
    EditedServerDraft,    // a draft of the server's Drafts, rewritten here
    SentServerDraft,      // a draft of the server's Drafts, sent as it was and waiting to go
    ForwardedSource,      // server mail 1, carried by a forward waiting in the Outbox
    ForwardedResult,      // a search result, carried by a forward waiting in the Outbox
    OwnFolder,            // a folder the user made in the captured folder, with a draft inside
};

// The roads by which the server drops or replaces its mails.
enum class Road {
    FolderRemoved,         // the server removes the folder holding it
    ServiceOffAndOn,       // the same while the e-mail service was off, found when it comes on
    HierarchyRestart,      // the folder list starts again, every folder listed again
    RefusedKey,            // its folder taken again from "0" (a refused key, a lost reply)
    WholeListingLeavesOut, // then a whole listing of its folder leaves its mail out
    ServerChange,          // the server changes its mail
    ServerDelete,          // the server deletes its mail
    SearchAgain,           // a search finds it again
};

// What the phone holds after the road.
enum class After {
    Kept, // as it was, still the server's mail, what goes up still waiting to
    Back, // the moved mail back in the folder the server holds it in
    Own,  // kept as the phone's own: no server id, nothing of it to go up
    Gone, // the server's word outweighs it
};

// What the phone holds in a folder the server removes.
enum class InRemoved {
    MovedIn,   // server mail 3 moved into it, the move not yet sent up
    OwnFolder, // a folder the user made in it, with a folder and a draft inside
    Draft,     // a mail without server id saved in it
    MovedOut,  // a server mail of it moved out, the move not yet sent up
};

} // namespace

Q_DECLARE_METATYPE(PhoneOnly)
Q_DECLARE_METATYPE(Road)
Q_DECLARE_METATYPE(After)
Q_DECLARE_METATYPE(InRemoved)

// What only the phone holds of mail (drafts, mails waiting to go, read marks
// and moves not yet sent up, downloaded attachments, folders the user made)
// outlives every road by which the server drops or replaces its mails: the
// folder list started again, a collection taken again after a refused sync
// key, a server's Delete, a folder the server removed.
class tst_MailPhoneOnly : public QObject
{
    Q_OBJECT

private:
    QScopedPointer<MailStoreFixture> mFixture;
    QMailMessageId mForward;
    // The server's draft as the user sent it.
    QMailMessage mSent;

    QMailStore *mailStore() const { return mFixture->mailStore(); }
    QMailFolderId folder(const QString &serverId) const { return mFixture->folderId(serverId); }
    QString localFolder(const QString &serverId) const
    {
        return QString::number(folder(serverId).toULongLong());
    }

    QMailMessageId addDraft(const QMailFolderId &in, const QString &subject)
    {
        QMailMessage message;
        message.setMessageType(QMailMessage::Email);
        message.setParentAccountId(QMailAccountId(mFixture->accountId()));
        message.setParentFolderId(in);
        message.setSubject(subject);
        message.setStatus(QMailMessage::Draft | QMailMessage::ContentAvailable, true);
        message.setPlainTextBody(QMailMessageBody::fromData(QStringLiteral("half written"),
                                                            QMailMessageContentType("text/plain; charset=UTF-8"),
                                                            QMailMessageBody::QuotedPrintable));
        return mailStore()->addMessage(&message) ? message.id() : QMailMessageId();
    }

    QMailFolderId addOwnFolder(const QString &name, const QMailFolderId &parent)
    {
        QMailFolder made(name, parent, QMailAccountId(mFixture->accountId()));
        return mailStore()->addFolder(&made) ? made.id() : QMailFolderId();
    }

    // Mail 3 of the captured folder moved on the phone into this folder.
    bool moveInto(const QMailFolderId &to)
    {
        QMailMessage moved = mFixture->message(QStringLiteral("3"));
        moved.setPreviousParentFolderId(moved.parentFolderId());
        moved.setParentFolderId(to);
        return mailStore()->updateMessage(&moved);
    }

    // Mail 1 of the captured folder as a draft of the server's Drafts.
    static EasEmailItem serverDraftItem()
    {
        EasEmailItem item = MailStoreFixture::serverAdds(kFixture).at(0);
        item.setServerId(QStringLiteral("d1"));
        item.setCollectionId(kDraftsId);
        return item;
    }

    // The draft's subject and text rewritten on the phone.
    bool editDraft(QMailMessage &draft)
    {
        draft.setSubject(QStringLiteral("Renamed on the phone"));
        draft.setPlainTextBody(QMailMessageBody::fromData(QStringLiteral("rewritten on the phone"),
                                                          QMailMessageContentType("text/plain; charset=UTF-8"),
                                                          QMailMessageBody::QuotedPrintable));
        return mailStore()->updateMessage(&draft);
    }

    // The record of a server's draft as stores kept it before it covered
    // the sender, the Reply-To and the priority.
    static QString firstFormDigest(const QMailMessage &message)
    {
        QCryptographicHash hash(QCryptographicHash::Sha1);
        const auto add = [&hash](const QByteArray &bytes) {
            hash.addData(QByteArray::number(bytes.size()) + ':');
            hash.addData(bytes);
        };
        add(message.subject().toUtf8());
        for (const QList<QMailAddress> &addresses : {message.to(), message.cc(), message.bcc()})
            add(QMailAddress::toStringList(addresses).join(QLatin1Char('\n')).toUtf8());
        const QMailMessagePartContainer *plain = message.findPlainTextContainer();
        add(plain ? plain->body().data(QMailMessageBody::Decoded) : QByteArray());
        const QMailMessagePartContainer *html = message.findHtmlContainer();
        add(html ? html->body().data(QMailMessageBody::Decoded) : QByteArray());
        for (const QMailMessagePart::Location &location : message.findAttachmentLocations()) {
            const QMailMessagePart &part = message.partAt(location);
            add(part.displayName().toUtf8());
            add(part.hasBody() ? part.body().data(QMailMessageBody::Decoded) : QByteArray());
        }
        return QString::fromLatin1(hash.result().toHex());
    }

    // Mail 2 again as a server that cuts bodies sends it.
    static EasEmailItem cutMail2()
    {
        EasEmailItem item = MailStoreFixture::serverAdds(kFixture).at(1);
        EasBodyContainer body = item.body();
        body.setTruncated(true);
        body.setData(QStringLiteral("See the"));
        item.setBody(body);
        return item;
    }

    // The phone-only state of the kind made; the message holding it.
    QMailMessageId make(PhoneOnly kind)
    {
        switch (kind) {
        case PhoneOnly::FetchedBody: {
            if (!mFixture->applyServerChanges({}, {}, {QStringLiteral("2")})
                || !mFixture->applyServerChanges({cutMail2()})
                || !mFixture->applyFetched(MailStoreFixture::fetchedMails(
                        EasTest::fixtureWbxml(QStringLiteral("mail/fetch-14.1-two-attachments.xml")))))
                return QMailMessageId();
            return mFixture->message(QStringLiteral("2")).id();
        }
        case PhoneOnly::DraftInDrafts:
            return addDraft(folder(kDraftsId), QStringLiteral("Draft"));
        case PhoneOnly::DraftInMailFolder:
            return addDraft(folder(MailStoreFixture::kFolderId), QStringLiteral("Kept here"));
        case PhoneOnly::WaitingInOutbox: {
            const QMailMessageId id = addDraft(folder(kOutboxId), QStringLiteral("To go"));
            QMailMessage outgoing(id);
            outgoing.setStatus(QMailMessage::Draft, false);
            outgoing.setStatus(QMailMessage::Outgoing, true);
            return mailStore()->updateMessage(&outgoing) ? id : QMailMessageId();
        }
        case PhoneOnly::Downloaded:
        case PhoneOnly::ReadMarkWithDownload: {
            const unsigned long long id = mFixture->message(QStringLiteral("2")).id().toULongLong();
            const QStringList waiting = mFixture->store()->queryAttachmentsLocations(id, false);
            if (waiting.size() != 2
                || !mFixture->store()->updateMessagePart(id, waiting.at(1), QString(), kPdf, QString()))
                return QMailMessageId();
            if (kind == PhoneOnly::Downloaded)
                return QMailMessageId(id);
        }
            Q_FALLTHROUGH();
        case PhoneOnly::ReadMark: {
            QMailMessage read = mFixture->message(QStringLiteral("2"));
            read.setStatus(QMailMessage::Read, true);
            return mailStore()->updateMessage(&read) ? read.id() : QMailMessageId();
        }
        case PhoneOnly::EditedServerDraft: {
            if (!mFixture->applyServerChanges({serverDraftItem()}))
                return QMailMessageId();
            QMailMessage draft = mFixture->message(QStringLiteral("d1"));
            return editDraft(draft) ? draft.id() : QMailMessageId();
        }
        case PhoneOnly::SentServerDraft: {
            if (!mFixture->applyServerChanges({serverDraftItem()}))
                return QMailMessageId();
            QMailMessageMetaData draft = mFixture->message(QStringLiteral("d1"));
            draft.setStatus(QMailMessage::Outbox | QMailMessage::Outgoing, true);
            if (!mailStore()->updateMessage(&draft))
                return QMailMessageId();
            mSent = QMailMessage(draft.id());
            return draft.id();
        }
        case PhoneOnly::MovedIn:
            return moveInto(folder(MailStoreFixture::kInboxId)) ? mFixture->message(QStringLiteral("3")).id()
                                                                : QMailMessageId();
        case PhoneOnly::ForwardedSource: {
            const QMailMessageId source = mFixture->message(QStringLiteral("1")).id();
            return addForward(source) ? source : QMailMessageId();
        }
        case PhoneOnly::ForwardedResult: {
            QList<EasEmailItem> found{searchResult()};
            QList<unsigned long long> ids;
            if (!mFixture->store()->addSearchResults(found, ids) || ids.size() != 1)
                return QMailMessageId();
            return addForward(QMailMessageId(ids.first())) ? QMailMessageId(ids.first()) : QMailMessageId();
        }
        case PhoneOnly::OwnFolder:
            return addDraft(addOwnFolder(QStringLiteral("Mine"), folder(MailStoreFixture::kFolderId)),
                            QStringLiteral("In my folder"));
        }
        return QMailMessageId();
    }

    // Server mail 1 as a search finds it.
    static EasEmailItem searchResult()
    {
        EasEmailItem item = MailStoreFixture::serverAdds(kFixture).at(0);
        item.setLongId(QStringLiteral("long-1"));
        item.setServerId(QString());
        return item;
    }

    // A forward of the mail, waiting in the Outbox.
    bool addForward(const QMailMessageId &source)
    {
        QMailMessage forward;
        forward.setMessageType(QMailMessage::Email);
        forward.setParentAccountId(QMailAccountId(mFixture->accountId()));
        forward.setParentFolderId(folder(kOutboxId));
        forward.setFrom(QMailAddress(QStringLiteral("bob@example.test")));
        forward.setTo(QMailAddress(QStringLiteral("dave@example.test")));
        forward.setSubject(QStringLiteral("Fwd"));
        forward.setStatus(QMailMessage::Outbox | QMailMessage::Outgoing | QMailMessage::ContentAvailable, true);
        forward.setMultipartType(QMailMessagePartContainer::MultipartMixed);
        forward.appendPart(QMailMessagePart::fromData(QStringLiteral("Have a look."),
                                                      QMailMessageContentDisposition(QMailMessageContentDisposition::None),
                                                      QMailMessageContentType("text/plain; charset=UTF-8"),
                                                      QMailMessageBody::QuotedPrintable));
        forward.setInResponseTo(source);
        forward.setResponseType(QMailMessage::Forward);
        forward.appendPart(QMailMessagePart::fromMessageReference(
                source, QMailMessageContentDisposition(QMailMessageContentDisposition::Inline),
                QMailMessageContentType("message/rfc822"), QMailMessageBody::SevenBit));
        if (!mailStore()->addMessage(&forward))
            return false;
        mForward = forward.id();
        return true;
    }

    // The forward waiting in the Outbox goes with the mail it carries whole.
    void verifyForwardCarries(const QMailMessageId &source)
    {
        const MailStorage::OutgoingMime outgoing =
                mFixture->store()->outgoingMime(QString::number(mForward.toULongLong()), false);
        QCOMPARE(outgoing.missingAttachments, 0);
        const QString subject = QMailMessageMetaData(source).subject();
        QVERIFY(!subject.isEmpty());
        QVERIFY2(outgoing.mime.contains(subject.toUtf8()), "the forward goes without the forwarded mail");
    }

    // The state is still there, as it was made, and what of it goes up
    // still waits to.
    void verifyKept(PhoneOnly kind, const QMailMessageId &id)
    {
        const QMailMessage message(id);
        QVERIFY2(message.id().isValid(), "the message is gone");
        switch (kind) {
        case PhoneOnly::DraftInDrafts:
            QCOMPARE(message.parentFolderId(), folder(kDraftsId));
            QCOMPARE(message.subject(), QStringLiteral("Draft"));
            QCOMPARE(message.body().data(), QStringLiteral("half written"));
            break;
        case PhoneOnly::DraftInMailFolder:
            QCOMPARE(message.parentFolderId(), folder(MailStoreFixture::kFolderId));
            break;
        case PhoneOnly::EditedServerDraft:
            QCOMPARE(mFixture->message(QStringLiteral("d1")).id(), id);
            QCOMPARE(message.parentFolderId(), folder(kDraftsId));
            QVERIFY(message.status() & QMailMessage::Draft);
            QCOMPARE(message.subject(), QStringLiteral("Renamed on the phone"));
            QVERIFY(message.findPlainTextContainer());
            QCOMPARE(message.findPlainTextContainer()->body().data(), QStringLiteral("rewritten on the phone"));
            QVERIFY(mFixture->store()->updatedEmails(localFolder(kDraftsId)).isEmpty());
            QVERIFY(mFixture->store()->deletedEmails(localFolder(kDraftsId)).isEmpty());
            break;
        case PhoneOnly::WaitingInOutbox:
            QCOMPARE(message.parentFolderId(), folder(kOutboxId));
            QVERIFY(message.status() & QMailMessage::Outgoing);
            break;
        case PhoneOnly::SentServerDraft: {
            QCOMPARE(mFixture->message(QStringLiteral("d1")).id(), id);
            QCOMPARE(message.parentFolderId(), folder(kDraftsId));
            QVERIFY(message.status() & QMailMessage::Outbox);
            QCOMPARE(message.subject(), mSent.subject());
            QCOMPARE(message.toRfc2822(QMailMessage::TransmissionFormat),
                     mSent.toRfc2822(QMailMessage::TransmissionFormat));
            break;
        }
        case PhoneOnly::ReadMarkWithDownload: {
            const QStringList all = mFixture->store()->queryAttachmentsLocations(id.toULongLong(), true);
            QCOMPARE(all.size(), 2);
            QVERIFY(mFixture->store()->isAttachmentDownloaded(id.toULongLong(), all.at(1)));
            QCOMPARE(message.partAt(QMailMessagePart::Location(all.at(1))).body().data(QMailMessageBody::Decoded),
                     kPdf);
        }
            Q_FALLTHROUGH();
        case PhoneOnly::ReadMark: {
            QCOMPARE(mFixture->message(QStringLiteral("2")).id(), id);
            const QList<EasEmailItem> reads = mFixture->store()->updatedEmails(localFolder(MailStoreFixture::kFolderId));
            QCOMPARE(reads.size(), 1);
            QCOMPARE(reads.first().serverId(), QStringLiteral("2"));
            break;
        }
        case PhoneOnly::Downloaded: {
            QCOMPARE(mFixture->message(QStringLiteral("2")).id(), id);
            const QStringList all = mFixture->store()->queryAttachmentsLocations(id.toULongLong(), true);
            QCOMPARE(all.size(), 2);
            QCOMPARE(message.partAt(QMailMessagePart::Location(all.at(1))).body().data(QMailMessageBody::Decoded),
                     kPdf);
            QVERIFY(mFixture->store()->updatedEmails(localFolder(MailStoreFixture::kFolderId)).isEmpty());
            break;
        }
        case PhoneOnly::FetchedBody:
            QCOMPARE(mFixture->message(QStringLiteral("2")).id(), id);
            QVERIFY(message.status() & QMailMessage::ContentAvailable);
            QVERIFY(message.findPlainTextContainer());
            QCOMPARE(message.findPlainTextContainer()->body().data(), QStringLiteral("See the two files."));
            break;
        case PhoneOnly::MovedIn: {
            QCOMPARE(message.parentFolderId(), folder(MailStoreFixture::kInboxId));
            const QList<EasEmailItem> moves = mFixture->store()->movedEmails();
            QCOMPARE(moves.size(), 1);
            QCOMPARE(moves.first().serverId(), QStringLiteral("3"));
            QCOMPARE(moves.first().destinationFolderId(), MailStoreFixture::kInboxId);
            break;
        }
        case PhoneOnly::ForwardedSource:
            QCOMPARE(mFixture->message(QStringLiteral("1")).id(), id);
            verifyForwardCarries(id);
            break;
        case PhoneOnly::ForwardedResult:
            QCOMPARE(message.serverUid(), QStringLiteral("long-1"));
            verifyForwardCarries(id);
            break;
        case PhoneOnly::OwnFolder: {
            const QMailFolder own(message.parentFolderId());
            QCOMPARE(own.displayName(), QStringLiteral("Mine"));
            QCOMPARE(message.subject(), QStringLiteral("In my folder"));
            break;
        }
        }
    }

    // The server's listing of the captured folder from "0": what the phone
    // still maps comes as a change of it, as the synchronisation hands it.
    // A server that cut mail 2's body at first cuts it again. The server
    // ids listed go to listed, when given; a server that lost the mail of
    // the kind leaves it out. A server's draft the phone edited is listed
    // again in the Drafts, unless listed is given.
    bool listFolderAgain(PhoneOnly kind = PhoneOnly::ReadMark, QSet<QString> *listed = nullptr)
    {
        const QString lost = kind == PhoneOnly::ForwardedSource ? QStringLiteral("1")
                : kind == PhoneOnly::MovedIn                    ? QStringLiteral("3")
                                                                : QStringLiteral("2");
        if ((kind == PhoneOnly::EditedServerDraft || kind == PhoneOnly::SentServerDraft) && !listed) {
            EasEmailItem draft = serverDraftItem();
            if (EasDatabase::instance()->serverToLocalEmailIds(mFixture->accountId(), kDraftsId).contains(draft.serverId())) {
                draft.appendChangedField(EasTag::AirSyncBaseFileReference);
                if (!mFixture->applyServerChanges({}, {draft}))
                    return false;
            } else if (!mFixture->applyServerChanges({draft})) {
                return false;
            }
        }
        const QMap<QString, QString> mapped =
                EasDatabase::instance()->serverToLocalEmailIds(mFixture->accountId(), MailStoreFixture::kFolderId);
        QList<EasEmailItem> added;
        QList<EasEmailItem> changed;
        QList<EasEmailItem> listing = MailStoreFixture::serverAdds(kFixture);
        if (kind == PhoneOnly::FetchedBody)
            listing[1] = cutMail2();
        for (EasEmailItem item : qAsConst(listing)) {
            if (listed && item.serverId() == lost)
                continue;
            if (listed)
                listed->insert(item.serverId());
            if (mapped.contains(item.serverId())) {
                item.appendChangedField(EasTag::AirSyncBaseFileReference);
                changed.append(item);
            } else {
                added.append(item);
            }
        }
        return mFixture->applyServerChanges(added, changed);
    }

    // The server's mails of the captured folder are all there once.
    void verifyServerMailsOnce()
    {
        for (const EasEmailItem &item : MailStoreFixture::serverAdds(kFixture)) {
            QCOMPARE(mailStore()->countMessages(QMailMessageKey::serverUid(item.serverId())
                                                & QMailMessageKey::parentAccountId(QMailAccountId(mFixture->accountId()))),
                     1);
        }
    }

    void phoneOnlyRows()
    {
        QTest::addColumn<PhoneOnly>("kind");
        QTest::newRow("draft-in-drafts") << PhoneOnly::DraftInDrafts;
        QTest::newRow("draft-in-mail-folder") << PhoneOnly::DraftInMailFolder;
        QTest::newRow("waiting-in-outbox") << PhoneOnly::WaitingInOutbox;
        QTest::newRow("read-mark") << PhoneOnly::ReadMark;
        QTest::newRow("moved-in") << PhoneOnly::MovedIn;
        QTest::newRow("read-mark-with-download") << PhoneOnly::ReadMarkWithDownload;
    }

    // What the road leaves of the kind; false for a road that does not
    // meet it.
    static bool expected(PhoneOnly kind, Road road, After *after)
    {
        const bool folderRoad = road == Road::FolderRemoved || road == Road::ServiceOffAndOn;
        const bool serverWord = road == Road::ServerChange || road == Road::ServerDelete;
        if ((road == Road::SearchAgain) != (kind == PhoneOnly::ForwardedResult))
            return false;
        switch (kind) {
        case PhoneOnly::DraftInDrafts:
        case PhoneOnly::DraftInMailFolder:
        case PhoneOnly::WaitingInOutbox:
            if (serverWord)
                return false;
            *after = folderRoad ? After::Own : After::Kept;
            return true;
        case PhoneOnly::OwnFolder:
            *after = After::Kept;
            return folderRoad;
        case PhoneOnly::ReadMark:
        case PhoneOnly::ReadMarkWithDownload:
            *after = folderRoad || road == Road::ServerDelete ? After::Gone : After::Kept;
            return true;
        case PhoneOnly::Downloaded:
        case PhoneOnly::FetchedBody:
            *after = folderRoad || road == Road::ServerDelete || road == Road::WholeListingLeavesOut ? After::Gone
                                                                                                    : After::Kept;
            return true;
        case PhoneOnly::MovedIn:
            *after = folderRoad ? After::Back : road == Road::ServerDelete ? After::Own : After::Kept;
            return true;
        case PhoneOnly::EditedServerDraft:
        case PhoneOnly::SentServerDraft:
        case PhoneOnly::ForwardedSource:
            *after = folderRoad || road == Road::ServerDelete || road == Road::WholeListingLeavesOut ? After::Own
                                                                                                    : After::Kept;
            return true;
        case PhoneOnly::ForwardedResult:
            *after = After::Kept;
            return true;
        }
        return false;
    }

    // The road over the phone's state of the kind, held in mail id (of this
    // server id) in the server's folder holder.
    void takeRoad(Road road, PhoneOnly kind, const QString &holder, const QString &serverId, const QMailMessageId &id)
    {
        switch (road) {
        case Road::FolderRemoved:
            QVERIFY(mFixture->removeFolders({holder}));
            break;
        case Road::ServiceOffAndOn: {
            QVERIFY(EasDatabase::instance()->folderItemsChanges(mFixture->accountId(), {}, {}, {holder}));
            // The store made anew when the service comes on.
            const MailStorageImpl switchedOn(mFixture->account());
            QVERIFY(switchedOn.initialized());
            break;
        }
        case Road::HierarchyRestart: {
            bool handled = false;
            QCOMPARE(FolderSyncRequest::restartHierarchy(mFixture->account(), handled),
                     FolderSyncRequest::HierarchyRestart::Restarted);
            QVERIFY(listFolderAgain(kind));
            break;
        }
        case Road::RefusedKey:
        case Road::WholeListingLeavesOut: {
            for (const QString &taken : {holder, MailStoreFixture::kFolderId}) {
                const EasFolderItem folderItem = EasDatabase::instance()->folderItemByServerId(mFixture->accountId(), taken);
                QVERIFY(FolderSyncRequest::dropServerItems(mFixture->account(), folderItem, true));
            }
            if (road == Road::RefusedKey) {
                QVERIFY(listFolderAgain(kind));
                break;
            }
            QSet<QString> listed;
            QVERIFY(listFolderAgain(kind, &listed));
            const QSet<QString> none;
            const EasFolderItem folderItem = EasDatabase::instance()->folderItemByServerId(mFixture->accountId(), holder);
            QVERIFY(FolderSyncRequest::dropServerItems(mFixture->account(), folderItem, true,
                                                       holder == MailStoreFixture::kFolderId ? &listed : &none));
            for (const QString &listedId : qAsConst(listed))
                QCOMPARE(mailStore()->countMessages(QMailMessageKey::serverUid(listedId)), 1);
            break;
        }
        case Road::ServerChange: {
            // The web marked it unread and rewrote what a server may.
            EasEmailItem change = MailStoreFixture::serverChanges(QStringLiteral("mail/sync-14.1-change.xml")).at(0);
            change.setServerId(serverId);
            change.setCollectionId(holder);
            change.setRead(false);
            QVERIFY(mFixture->applyServerChanges({}, {change}));
            break;
        }
        case Road::ServerDelete:
            QVERIFY(mFixture->applyServerChanges({}, {}, {serverId}));
            break;
        case Road::SearchAgain: {
            QList<EasEmailItem> found{searchResult()};
            QList<unsigned long long> ids;
            QVERIFY(mFixture->store()->addSearchResults(found, ids));
            QCOMPARE(ids, QList<unsigned long long>{id.toULongLong()});
            break;
        }
        }
    }

    // Mail 2 of the captured folder stored as the server's draft "d2", and
    // the server's reply changing it.
    bool addServerDraft(EasEmailItem *change)
    {
        EasEmailItem added = MailStoreFixture::serverAdds(kFixture).at(1);
        *change = MailStoreFixture::serverChanges(QStringLiteral("mail/sync-14.1-change.xml")).at(0);
        for (EasEmailItem *item : {&added, change}) {
            item->setServerId(QStringLiteral("d2"));
            item->setCollectionId(kDraftsId);
        }
        return mFixture->applyServerChanges({added});
    }

private Q_SLOTS:
    void init()
    {
        mFixture.reset(new MailStoreFixture);
        QVERIFY(mFixture->start());
        QVERIFY(mFixture->addFolders(
                {MailStoreFixture::folderItem(kDraftsId, QStringLiteral("0"), QStringLiteral("Drafts"),
                                              EasFolderItem::DefaultDraftsFolder),
                 MailStoreFixture::folderItem(kOutboxId, QStringLiteral("0"), QStringLiteral("Outbox"),
                                              EasFolderItem::DefaultOutboxFolder),
                 MailStoreFixture::folderItem(kArchiveId, MailStoreFixture::kInboxId, QStringLiteral("Archive"),
                                              EasFolderItem::UserCreatedMailFolder),
                 MailStoreFixture::folderItem(kSubId, kArchiveId, QStringLiteral("Sub"),
                                              EasFolderItem::UserCreatedMailFolder),
                 MailStoreFixture::folderItem(kTopId, QStringLiteral("0"), QStringLiteral("Top"),
                                              EasFolderItem::UserCreatedMailFolder)}));
        QVERIFY(mFixture->applyServerChanges(MailStoreFixture::serverAdds(kFixture)));
    }

    void cleanup() { mFixture.reset(); }

    // Every road by which the server drops or replaces its mails asks what
    // the phone holds beyond the server's last version: what the server
    // never had stays, and goes up where the protocol carries it; what the
    // road would lose (a draft the user edited, a mail a forward waiting to
    // go carries) stays, the phone's own where the server no longer has it;
    // a read mark, a move or downloaded content stays while the server
    // still has the mail.
    void everyRoadKeepsWhatOnlyThePhoneHolds_data()
    {
        QTest::addColumn<PhoneOnly>("kind");
        QTest::addColumn<Road>("road");
        QTest::addColumn<After>("after");
        const QList<QPair<PhoneOnly, const char *>> kinds = {
            {PhoneOnly::DraftInDrafts, "draft-in-drafts"},
            {PhoneOnly::DraftInMailFolder, "draft-in-mail-folder"},
            {PhoneOnly::WaitingInOutbox, "waiting-in-outbox"},
            {PhoneOnly::OwnFolder, "own-folder"},
            {PhoneOnly::ReadMark, "read-mark"},
            {PhoneOnly::ReadMarkWithDownload, "read-mark-with-download"},
            {PhoneOnly::MovedIn, "moved-in"},
            {PhoneOnly::Downloaded, "downloaded-attachment"},
            {PhoneOnly::FetchedBody, "fetched-body"},
            {PhoneOnly::EditedServerDraft, "edited-server-draft"},
            {PhoneOnly::SentServerDraft, "sent-server-draft"},
            {PhoneOnly::ForwardedSource, "forwarded-mail"},
            {PhoneOnly::ForwardedResult, "forwarded-search-result"},
        };
        const QList<QPair<Road, const char *>> roads = {
            {Road::FolderRemoved, "folder-removed"},
            {Road::ServiceOffAndOn, "service-off-and-on"},
            {Road::HierarchyRestart, "hierarchy-restart"},
            {Road::RefusedKey, "refused-key"},
            {Road::WholeListingLeavesOut, "whole-listing-leaves-it-out"},
            {Road::ServerChange, "server-change"},
            {Road::ServerDelete, "server-delete"},
            {Road::SearchAgain, "search-again"},
        };
        for (const auto &kind : kinds) {
            for (const auto &road : roads) {
                After after;
                if (expected(kind.first, road.first, &after))
                    QTest::addRow("%s/%s", kind.second, road.second) << kind.first << road.first << after;
            }
        }
    }

    void everyRoadKeepsWhatOnlyThePhoneHolds()
    {
        QFETCH(PhoneOnly, kind);
        QFETCH(Road, road);
        QFETCH(After, after);
        const QMailMessageId id = make(kind);
        QVERIFY(id.isValid());
        const QMailMessageMetaData before(id);
        const QString serverId = before.serverUid();
        const QString holder = EasDatabase::instance()->localToServerFolderIds(mFixture->accountId())
                                       .value(QString::number(before.parentFolderId().toULongLong()),
                                              MailStoreFixture::kFolderId);
        const bool retake = road == Road::HierarchyRestart || road == Road::RefusedKey;

        takeRoad(road, kind, holder, serverId, id);
        if (QTest::currentTestFailed())
            return;

        const QMailMessage message(id);
        switch (after) {
        case After::Kept:
            verifyKept(kind, id);
            if (retake)
                verifyServerMailsOnce();
            break;
        case After::Back:
            QVERIFY2(message.id().isValid(), "the moved mail is gone");
            QCOMPARE(message.parentFolderId(), folder(MailStoreFixture::kFolderId));
            QVERIFY(!message.previousParentFolderId().isValid());
            QVERIFY(mFixture->store()->movedEmails().isEmpty());
            QCOMPARE(mFixture->message(serverId).id(), id);
            break;
        case After::Own:
            QVERIFY2(message.id().isValid(), "the message is gone");
            QVERIFY(message.serverUid().isEmpty());
            QCOMPARE(message.subject(), before.subject());
            // Where the user had it, while its folder stays.
            if (road != Road::FolderRemoved && road != Road::ServiceOffAndOn)
                QCOMPARE(message.parentFolderId(), before.parentFolderId());
            QVERIFY(!message.previousParentFolderId().isValid());
            QVERIFY(mFixture->store()->movedEmails().isEmpty());
            if (!serverId.isEmpty()) {
                QCOMPARE(mailStore()->countMessages(QMailMessageKey::serverUid(serverId)), 0);
                // Nothing later takes it for the server's mail of that id.
                QVERIFY(EasDatabase::instance()->serverToLocalEmailIds(mFixture->accountId()).value(serverId).isEmpty());
            }
            for (const QString &local : {localFolder(holder), localFolder(MailStoreFixture::kInboxId)}) {
                QVERIFY(mFixture->store()->updatedEmails(local).isEmpty());
                QVERIFY(mFixture->store()->deletedEmails(local).isEmpty());
            }
            if (kind == PhoneOnly::ForwardedSource)
                verifyForwardCarries(id);
            break;
        case After::Gone:
            QVERIFY(!message.id().isValid());
            QCOMPARE(mailStore()->countMessages(QMailMessageKey::serverUid(serverId)), 0);
            // Nothing of it goes up.
            QVERIFY(mFixture->store()->movedEmails().isEmpty());
            QVERIFY(mFixture->store()->updatedEmails(localFolder(MailStoreFixture::kFolderId)).isEmpty());
            QVERIFY(mFixture->store()->deletedEmails(localFolder(MailStoreFixture::kFolderId)).isEmpty());
            break;
        }
    }

    // A mail kept on the phone only for a send waiting is what it was once
    // that send has gone: a server's mail the server no longer has goes at
    // the server's next word, and a search result found again is the stored
    // one. One the user moved too, before or after it was kept, stays the
    // phone's. What the send carries is kept whether or not the send names
    // it as the mail it answers.
    void keptForASendIsWhatItWasAfterTheSend_data()
    {
        QTest::addColumn<PhoneOnly>("kind");
        QTest::addColumn<Road>("road");
        QTest::addColumn<bool>("moved"); // the user moved the forwarded mail into the Inbox first
        QTest::addColumn<bool>("movedOn"); // the user moved it into a folder of their own once kept
        QTest::addColumn<bool>("named"); // the forward names the mail it carries as the one it answers
        QTest::newRow("server-delete") << PhoneOnly::ForwardedSource << Road::ServerDelete << false << false << true;
        QTest::newRow("whole-listing-leaves-it-out")
                << PhoneOnly::ForwardedSource << Road::WholeListingLeavesOut << false << false << true;
        QTest::newRow("folder-removed") << PhoneOnly::ForwardedSource << Road::FolderRemoved << false << false << true;
        QTest::newRow("service-off-and-on")
                << PhoneOnly::ForwardedSource << Road::ServiceOffAndOn << false << false << true;
        QTest::newRow("moved-server-delete") << PhoneOnly::ForwardedSource << Road::ServerDelete << true << false << true;
        QTest::newRow("moved-on-server-delete")
                << PhoneOnly::ForwardedSource << Road::ServerDelete << false << true << true;
        QTest::newRow("moved-on-folder-removed")
                << PhoneOnly::ForwardedSource << Road::FolderRemoved << false << true << true;
        QTest::newRow("unnamed-server-delete") << PhoneOnly::ForwardedSource << Road::ServerDelete << false << false << false;
        QTest::newRow("unnamed-folder-removed")
                << PhoneOnly::ForwardedSource << Road::FolderRemoved << false << false << false;
        QTest::newRow("search-result-search-again")
                << PhoneOnly::ForwardedResult << Road::SearchAgain << false << false << true;
    }

    void keptForASendIsWhatItWasAfterTheSend()
    {
        QFETCH(PhoneOnly, kind);
        QFETCH(Road, road);
        QFETCH(bool, moved);
        QFETCH(bool, movedOn);
        QFETCH(bool, named);
        const QMailMessageId id = make(kind);
        QVERIFY(id.isValid());
        if (!named) {
            QMailMessage forward(mForward);
            forward.setInResponseTo(QMailMessageId());
            forward.setResponseType(QMailMessage::NoResponse);
            QVERIFY(mailStore()->updateMessage(&forward));
        }
        if (moved) {
            QMailMessage mail(id);
            mail.setPreviousParentFolderId(mail.parentFolderId());
            mail.setParentFolderId(folder(MailStoreFixture::kInboxId));
            QVERIFY(mailStore()->updateMessage(&mail));
        }
        const QString serverId = QMailMessageMetaData(id).serverUid();
        takeRoad(road, kind, MailStoreFixture::kFolderId, serverId, id);
        if (QTest::currentTestFailed())
            return;
        verifyForwardCarries(id);
        const QMailFolderId own = addOwnFolder(QStringLiteral("Keep"), folder(MailStoreFixture::kInboxId));
        if (movedOn) {
            QMailMessageMetaData mail(id);
            mail.setParentFolderId(own);
            QVERIFY(mailStore()->updateMessage(&mail));
        }

        // The message server marks the forward sent.
        QMailMessage forward(mForward);
        forward.setStatus(QMailMessage::Outbox | QMailMessage::Outgoing, false);
        forward.setStatus(QMailMessage::Sent, true);
        QVERIFY(mailStore()->updateMessage(&forward));

        if (kind == PhoneOnly::ForwardedResult) {
            QList<EasEmailItem> found{searchResult()};
            found.first().setSubject(QStringLiteral("Renamed on the server"));
            QList<unsigned long long> ids;
            QVERIFY(mFixture->store()->addSearchResults(found, ids));
            // Found again, it is the stored result, kept no longer for the
            // send: one copy, under its local id.
            QCOMPARE(ids.size(), 1);
            QCOMPARE(QMailMessageId(ids.first()), id);
            QCOMPARE(mailStore()->countMessages(QMailMessageKey::serverUid(serverId)), 1);
            return;
        }
        // The server's next word, on another mail.
        EasEmailItem change = MailStoreFixture::serverChanges(QStringLiteral("mail/sync-14.1-change.xml")).at(0);
        change.setServerId(QStringLiteral("4"));
        change.setCollectionId(MailStoreFixture::kFolderId);
        QVERIFY(mFixture->applyServerChanges({}, {change}));
        const QMailMessage after(id);
        QCOMPARE(after.id().isValid(), moved || movedOn);
        QCOMPARE(mailStore()->countMessages(QMailMessageKey::serverUid(serverId)
                                            & QMailMessageKey::parentAccountId(QMailAccountId(mFixture->accountId()))),
                 0);
        if (moved || movedOn)
            QCOMPARE(after.parentFolderId(), movedOn ? own : folder(MailStoreFixture::kInboxId));
    }

    // The server removes its Drafts, holding a draft the user edited, and
    // later makes a folder under the same id: the removed folder's mappings
    // went with it, so the new folder's mail of the same server id is a new
    // mail, and the draft the phone kept stays as the user left it.
    void reusedFolderIdFindsNoMailOfTheRemovedFolder_data()
    {
        QTest::addColumn<Road>("road");
        QTest::newRow("folder-removed") << Road::FolderRemoved;
        QTest::newRow("service-off-and-on") << Road::ServiceOffAndOn;
    }

    void reusedFolderIdFindsNoMailOfTheRemovedFolder()
    {
        QFETCH(Road, road);
        const QMailMessageId kept = make(PhoneOnly::EditedServerDraft);
        QVERIFY(kept.isValid());
        takeRoad(road, PhoneOnly::EditedServerDraft, kDraftsId, QStringLiteral("d1"), kept);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(EasDatabase::instance()->serverToLocalEmailIds(mFixture->accountId(), kDraftsId).isEmpty());

        QVERIFY(mFixture->addFolders({MailStoreFixture::folderItem(kDraftsId, QStringLiteral("0"),
                                                                   QStringLiteral("Drafts"),
                                                                   EasFolderItem::DefaultDraftsFolder)}));
        QVERIFY(EasDatabase::instance()->serverToLocalEmailIds(mFixture->accountId(), kDraftsId).isEmpty());
        EasEmailItem other = MailStoreFixture::serverAdds(kFixture).at(2);
        other.setServerId(QStringLiteral("d1"));
        other.setCollectionId(kDraftsId);
        QVERIFY(mFixture->applyServerChanges({other}));

        const QMailMessage draft(kept);
        QCOMPARE(draft.subject(), QStringLiteral("Renamed on the phone"));
        QVERIFY(draft.serverUid().isEmpty());
        const QMailMessage added = mFixture->message(QStringLiteral("d1"));
        QVERIFY(added.id().isValid() && added.id() != kept);
        QCOMPARE(added.subject(), other.subject());
        QCOMPARE(added.parentFolderId(), folder(kDraftsId));
        QCOMPARE(EasDatabase::instance()->serverToLocalEmailIds(mFixture->accountId(), kDraftsId),
                 (QMap<QString, QString>{{QStringLiteral("d1"), QString::number(added.id().toULongLong())}}));
    }

    // A server mail the user removed, the removal not yet sent up, outlives
    // both roads as its removal: the listing does not bring it back.
    void removalOutlivesRetake_data()
    {
        QTest::addColumn<bool>("hierarchy"); // the folder list starts again, else the folder's key is refused
        QTest::newRow("mail-removed") << true;
        QTest::newRow("mail-removed-refused-key") << false;
    }
    void removalOutlivesRetake()
    {
        QFETCH(bool, hierarchy);
        QVERIFY(mailStore()->removeMessage(mFixture->message(QStringLiteral("2")).id(), QMailStore::CreateRemovalRecord));

        bool handled = false;
        if (hierarchy) {
            QCOMPARE(FolderSyncRequest::restartHierarchy(mFixture->account(), handled),
                     FolderSyncRequest::HierarchyRestart::Restarted);
        } else {
            const EasFolderItem folderItem =
                    EasDatabase::instance()->folderItemByServerId(mFixture->accountId(), MailStoreFixture::kFolderId);
            QVERIFY(FolderSyncRequest::dropServerItems(mFixture->account(), folderItem, true));
        }
        QVERIFY(listFolderAgain());
        QCOMPARE(mailStore()->countMessages(QMailMessageKey::serverUid(QStringLiteral("2"))), 0);
        QCOMPARE(mFixture->store()->deletedEmails(localFolder(MailStoreFixture::kFolderId)),
                 QStringList{QStringLiteral("2")});
    }

    // The user saves an edit of a server's draft while the store drops the
    // Drafts' server mails: removals, like writes, happen only if the mail
    // is still as read, and the edit stays. A whole listing that left the
    // draft out makes it the phone's own; a retake keeps it mapped, for the
    // listing to find.
    void draftEditedDuringTheCleanUpStays_data()
    {
        QTest::addColumn<bool>("wholeListing");
        QTest::newRow("whole-listing-leaves-it-out") << true;
        QTest::newRow("retake") << false;
    }

    void draftEditedDuringTheCleanUpStays()
    {
        QFETCH(bool, wholeListing);
        QList<EasEmailItem> drafts;
        for (const QString &serverId : {QStringLiteral("d1"), QStringLiteral("d2"), QStringLiteral("d3")}) {
            EasEmailItem draft = serverDraftItem();
            draft.setServerId(serverId);
            drafts.append(draft);
        }
        QVERIFY(mFixture->applyServerChanges(drafts));
        const QMailMessageId edited = mFixture->message(QStringLiteral("d3")).id();
        bool saved = false;
        QMailStore::setConditionalWriteHook([&] {
            QMailStore::setConditionalWriteHook(nullptr);
            QMailMessage draft(edited);
            saved = editDraft(draft);
        });
        const auto noHook = qScopeGuard([] { QMailStore::setConditionalWriteHook(nullptr); });

        const QSet<QString> listed{QStringLiteral("d1"), QStringLiteral("d2")};
        const EasFolderItem folderItem = EasDatabase::instance()->folderItemByServerId(mFixture->accountId(), kDraftsId);
        QVERIFY(FolderSyncRequest::dropServerItems(mFixture->account(), folderItem, true,
                                                   wholeListing ? &listed : nullptr));
        const QMailMessage kept(edited);
        QVERIFY2(kept.id().isValid(), "the draft is gone with the edit");
        QVERIFY(saved);
        QCOMPARE(kept.subject(), QStringLiteral("Renamed on the phone"));
        QCOMPARE(kept.parentFolderId(), folder(kDraftsId));
        QCOMPARE(kept.serverUid().isEmpty(), wholeListing);
        if (!wholeListing)
            QCOMPARE(mFixture->message(QStringLiteral("d3")).id(), edited);
        QCOMPARE(mailStore()->countMessages(QMailMessageKey::serverUid(QStringLiteral("d1"))), wholeListing ? 1 : 0);
    }

    // A server's draft arrives with its text cut; the user asks for the
    // text, and saves an edit of the draft before the answer comes. The
    // fetched text is the server's last version, not the user's: the edit
    // stays, as it does over a server's Change, and the draft stays edited.
    // A draft the user left alone takes the text, still the server's.
    void bodyFetchedOverAnEditedDraftKeepsTheEdit_data()
    {
        QTest::addColumn<bool>("edited");
        QTest::addColumn<bool>("mime"); // the body comes as the whole MIME text
        QTest::newRow("edited-plain-text") << true << false;
        QTest::newRow("edited-mime") << true << true;
        QTest::newRow("unedited-plain-text") << false << false;
        QTest::newRow("unedited-mime") << false << true;
    }

    void bodyFetchedOverAnEditedDraftKeepsTheEdit()
    {
        QFETCH(bool, edited);
        QFETCH(bool, mime);
        EasEmailItem cut = cutMail2();
        cut.setServerId(QStringLiteral("d2"));
        cut.setCollectionId(kDraftsId);
        QVERIFY(mFixture->applyServerChanges({cut}));
        QMailMessage draft = mFixture->message(QStringLiteral("d2"));
        QVERIFY(draft.id().isValid());
        QVERIFY(draft.status() & QMailMessage::Draft);
        QVERIFY(!(draft.status() & QMailMessage::ContentAvailable));
        if (edited)
            QVERIFY(editDraft(draft));
        QCOMPARE(MailServerRecord::isEditedDraft(QMailMessage(draft.id())), edited);

        EasBodyContainer body;
        body.setTruncated(false);
        if (mime) {
            body.setType(EasBodyContainer::MimeBody);
            body.setData(QStringLiteral("From: alice@example.test\r\nTo: bob@example.test\r\n"
                                        "Subject: As the server holds it\r\nMIME-Version: 1.0\r\n"
                                        "Content-Type: text/plain; charset=UTF-8\r\n\r\nthe server's text\r\n"));
        } else {
            body.setType(EasBodyContainer::PlainTextBody);
            body.setData(QStringLiteral("the server's text"));
        }
        QVERIFY(mFixture->store()->updateBodyPart(draft.id().toULongLong(), body));

        const QMailMessage after(draft.id());
        QVERIFY(after.id().isValid());
        QVERIFY(after.findPlainTextContainer());
        QCOMPARE(MailServerRecord::isEditedDraft(after), edited);
        if (!edited) {
            QCOMPARE(after.findPlainTextContainer()->body().data().trimmed(), QStringLiteral("the server's text"));
            return;
        }
        QCOMPARE(after.subject(), QStringLiteral("Renamed on the phone"));
        QCOMPARE(after.findPlainTextContainer()->body().data(), QStringLiteral("rewritten on the phone"));
    }

    // The server removes its Drafts folder; the user saves an edit of one of
    // its drafts after the store read what the folder holds and before it
    // removes the folder: removals happen only to mails still as read, and
    // the edited draft stays, the phone's own, with the edit.
    void draftEditedWhileItsFolderIsRemovedStays()
    {
        QVERIFY(mFixture->applyServerChanges({serverDraftItem()}));
        const QMailMessageId edited = mFixture->message(QStringLiteral("d1")).id();
        QVERIFY(edited.isValid());
        QVERIFY(!MailServerRecord::isEditedDraft(QMailMessage(edited)));
        // A draft the server never had: the store moves it out of the
        // folder before it removes the folder.
        const QMailMessageId own = addDraft(folder(kDraftsId), QStringLiteral("Mine"));
        QVERIFY(own.isValid());
        const QMailFolderId drafts = folder(kDraftsId);

        // Another process saves the edit as soon as the store has moved the
        // phone's own draft out: the store read the folder's mails before.
        bool inHook = false;
        bool saved = false;
        QMailStore::setQueryHook([&] {
            if (inHook || saved)
                return;
            inHook = true;
            if (QMailMessageMetaData(own).parentFolderId() != drafts) {
                QMailMessage draft(edited);
                if (draft.id().isValid())
                    saved = editDraft(draft);
            }
            inHook = false;
        });
        const auto noHook = qScopeGuard([] { QMailStore::setQueryHook(nullptr); });

        QVERIFY(mFixture->removeFolders({kDraftsId}));
        QMailStore::setQueryHook(nullptr);
        QVERIFY(saved);
        QVERIFY(QMailMessage(own).id().isValid());
        const QMailMessage kept(edited);
        QVERIFY2(kept.id().isValid(), "the draft is gone with the edit");
        QCOMPARE(kept.subject(), QStringLiteral("Renamed on the phone"));
        QVERIFY(kept.findPlainTextContainer());
        QCOMPARE(kept.findPlainTextContainer()->body().data(), QStringLiteral("rewritten on the phone"));
    }

    // The user keeps writing while the server's Drafts is removed: each
    // write of the removal is answered by an edit of another server's draft,
    // or by a folder made under the Drafts with a draft in it. Every one is
    // decided again, for as many rounds as it takes.
    void removalDecidesWhatIsWrittenMeanwhile_data()
    {
        QTest::addColumn<bool>("folderMade");
        QTest::newRow("an-edit-at-each-write") << false;
        QTest::newRow("a-folder-made-at-the-first-write") << true;
    }

    void removalDecidesWhatIsWrittenMeanwhile()
    {
        QFETCH(bool, folderMade);
        const int drafts = 6;
        QList<EasEmailItem> items;
        for (int i = 1; i <= drafts; ++i) {
            EasEmailItem item = serverDraftItem();
            item.setServerId(QStringLiteral("d%1").arg(i));
            items.append(item);
        }
        QVERIFY(mFixture->applyServerChanges(items));
        // The phone's own draft gives the removal a first write.
        QVERIFY(addDraft(folder(kDraftsId), QStringLiteral("Mine")).isValid());
        const QMailFolderId removed = folder(kDraftsId);

        int edits = 0;
        QMailMessageId inMade;
        bool inHook = false;
        QMailStore::setConditionalWriteHook([&] {
            if (inHook)
                return;
            inHook = true;
            if (folderMade && !inMade.isValid()) {
                inMade = addDraft(addOwnFolder(QStringLiteral("Made meanwhile"), removed), QStringLiteral("Inside"));
            } else if (!folderMade && edits < drafts) {
                QMailMessage draft = mFixture->message(QStringLiteral("d%1").arg(++edits));
                editDraft(draft);
            }
            inHook = false;
        });
        const auto noHook = qScopeGuard([] { QMailStore::setConditionalWriteHook(nullptr); });

        QVERIFY(mFixture->removeFolders({kDraftsId}));
        QMailStore::setConditionalWriteHook(nullptr);
        if (folderMade) {
            const QMailMessage inside(inMade);
            QVERIFY2(inside.id().isValid(), "the draft in the folder made meanwhile is gone");
            QCOMPARE(QMailFolder(inside.parentFolderId()).displayName(), QStringLiteral("Made meanwhile"));
            return;
        }
        QCOMPARE(edits, drafts);
        const QMailMessageIdList kept = mailStore()->queryMessages(
                QMailMessageKey::subject(QStringLiteral("Renamed on the phone"))
                & QMailMessageKey::parentAccountId(QMailAccountId(mFixture->accountId())));
        QCOMPARE(kept.size(), drafts);
    }

    // The user opens a search result and downloads its attachment, then
    // searches again and the same mail is found: the result the phone holds
    // stands for it, with its local id and the downloaded file, as one a
    // mail waiting to go carries does.
    void searchAgainKeepsTheResultsDownload()
    {
        EasEmailItem result = MailStoreFixture::serverAdds(kFixture).at(1);
        result.setLongId(QStringLiteral("long-2"));
        result.setServerId(QString());
        QList<EasEmailItem> found{result};
        QList<unsigned long long> ids;
        QVERIFY(mFixture->store()->addSearchResults(found, ids));
        QCOMPARE(ids.size(), 1);
        const unsigned long long id = ids.first();
        const QStringList waiting = mFixture->store()->queryAttachmentsLocations(id, false);
        QCOMPARE(waiting.size(), 2);
        QVERIFY(mFixture->store()->updateMessagePart(id, waiting.at(1), QString(), kPdf, QString()));
        QVERIFY(mFixture->store()->isAttachmentDownloaded(id, waiting.at(1)));
        // A mark an added copy would not carry, whatever local id the
        // store gives it.
        QMailMessage opened{QMailMessageId(id)};
        opened.setCustomField(QStringLiteral("opened-in"), QStringLiteral("viewer"));
        QVERIFY(mailStore()->updateMessage(&opened));

        QList<EasEmailItem> again{result};
        QList<unsigned long long> idsAgain;
        QVERIFY(mFixture->store()->addSearchResults(again, idsAgain));
        QCOMPARE(idsAgain.size(), 1);
        QCOMPARE(idsAgain.first(), id);
        const QMailMessage held{QMailMessageId(id)};
        QVERIFY2(held.id().isValid(), "the result the user had open is gone");
        QCOMPARE(held.customField(QStringLiteral("opened-in")), QStringLiteral("viewer"));
        QCOMPARE(mailStore()->countMessages(QMailMessageKey::serverUid(QStringLiteral("long-2"))), 1);
        QVERIFY(mFixture->store()->isAttachmentDownloaded(id, waiting.at(1)));
        QCOMPARE(held.partAt(QMailMessagePart::Location(waiting.at(1))).body().data(QMailMessageBody::Decoded), kPdf);
    }

    // The server deletes every mail of a folder: only the mails it names go.
    void serverDeleteTakesOnlyTheServersMails_data() { phoneOnlyRows(); }
    void serverDeleteTakesOnlyTheServersMails()
    {
        QFETCH(PhoneOnly, kind);
        const QMailMessageId id = make(kind);
        QVERIFY(id.isValid());
        // Mail 2 and 3 carry the phone's changes; the server deletes the rest.
        QVERIFY(mFixture->applyServerChanges({}, {}, {QStringLiteral("1"), QStringLiteral("4"), QStringLiteral("5"),
                                                      QStringLiteral("6")}));
        verifyKept(kind, id);
        QCOMPARE(mailStore()->countMessages(QMailMessageKey::serverUid(QStringLiteral("1"))), 0);
    }

    // The server deletes a draft of its Drafts. One the user edited on the
    // phone since the server last gave it stays, the phone's own draft, with
    // the edit; one as the server gave it goes, also when the phone saved it
    // again unchanged or wrote the server's later content into it.
    void serverDeleteOfDraftKeepsTheUsersEdit_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<bool>("stays");
        QTest::newRow("body-edited") << QStringLiteral("body") << true;
        QTest::newRow("subject-edited") << QStringLiteral("subject") << true;
        QTest::newRow("attachment-added") << QStringLiteral("attachment") << true;
        QTest::newRow("priority-raised") << QStringLiteral("priority") << true;
        QTest::newRow("sender-changed") << QStringLiteral("from") << true;
        QTest::newRow("reply-to-changed") << QStringLiteral("reply-to") << true;
        // Stored before the digest covered the sender and the priority.
        QTest::newRow("first-form-unedited") << QStringLiteral("first-form") << false;
        QTest::newRow("first-form-subject-edited") << QStringLiteral("first-form-subject") << true;
        QTest::newRow("unedited") << QString() << false;
        QTest::newRow("saved-again-unchanged") << QStringLiteral("saved") << false;
        QTest::newRow("changed-by-the-server") << QStringLiteral("server") << false;
    }

    void serverDeleteOfDraftKeepsTheUsersEdit()
    {
        QFETCH(QString, edit);
        QFETCH(bool, stays);
        EasEmailItem serverDraft = serverDraftItem();
        QVERIFY(mFixture->applyServerChanges({serverDraft}));
        QMailMessage draft = mFixture->message(QStringLiteral("d1"));
        QVERIFY(draft.status() & QMailMessage::Draft);

        if (edit == QLatin1String("server")) {
            serverDraft.setSubject(QStringLiteral("Renamed on the web"));
            QVERIFY(mFixture->applyServerChanges({}, {serverDraft}));
        } else if (!edit.isEmpty()) {
            if (edit == QLatin1String("body")) {
                draft.setPlainTextBody(QMailMessageBody::fromData(QStringLiteral("rewritten on the phone"),
                                                                  QMailMessageContentType("text/plain; charset=UTF-8"),
                                                                  QMailMessageBody::QuotedPrintable));
            } else if (edit == QLatin1String("subject")) {
                draft.setSubject(QStringLiteral("Renamed on the phone"));
            } else if (edit == QLatin1String("priority")) {
                QVERIFY(!(draft.status() & QMailMessage::HighPriority));
                draft.setStatus(QMailMessage::HighPriority, true);
            } else if (edit == QLatin1String("from")) {
                draft.setFrom(QMailAddress(QStringLiteral("Bob Other <bob.other@example.test>")));
            } else if (edit == QLatin1String("reply-to")) {
                draft.setReplyTo(QMailAddress(QStringLiteral("replies@example.test")));
            } else if (edit.startsWith(QLatin1String("first-form"))) {
                draft.setCustomField(QStringLiteral("X-EAS-SERVER-DRAFT"), firstFormDigest(draft));
                if (edit.endsWith(QLatin1String("subject")))
                    draft.setSubject(QStringLiteral("Renamed on the phone"));
            } else if (edit == QLatin1String("attachment")) {
                QMailMessageContentDisposition disposition(QMailMessageContentDisposition::Attachment);
                disposition.setFilename("report.pdf");
                draft.setAttachments({QMailMessagePart::fromData(kPdf, disposition,
                                                                 QMailMessageContentType("application/pdf"),
                                                                 QMailMessageBody::Base64)});
            }
            QVERIFY(mailStore()->updateMessage(&draft));
        }
        const QMailMessage before(draft.id());

        QVERIFY(mFixture->applyServerChanges({}, {}, {QStringLiteral("d1")}));
        QCOMPARE(mailStore()->countMessages(QMailMessageKey::serverUid(QStringLiteral("d1"))), 0);
        QVERIFY(EasDatabase::instance()->serverToLocalEmailIds(mFixture->accountId()).value(QStringLiteral("d1")).isEmpty());
        const QMailMessage kept(draft.id());
        QCOMPARE(kept.id().isValid(), stays);
        if (!stays)
            return;
        QCOMPARE(kept.parentFolderId(), folder(kDraftsId));
        QVERIFY(kept.serverUid().isEmpty());
        QVERIFY(kept.status() & QMailMessage::Draft);
        QCOMPARE(kept.subject(), before.subject());
        QCOMPARE(kept.from(), before.from());
        QCOMPARE(kept.replyTo(), before.replyTo());
        QCOMPARE(kept.status() & QMailMessage::HighPriority, before.status() & QMailMessage::HighPriority);
        QCOMPARE(kept.findAttachmentLocations().size(), before.findAttachmentLocations().size());
        const QMailMessagePartContainer *text = kept.findPlainTextContainer();
        const QMailMessagePartContainer *textBefore = before.findPlainTextContainer();
        QCOMPARE(text ? text->body().data() : QString(), textBefore ? textBefore->body().data() : QString());
        // Nothing of it goes up as a server mail's change or removal.
        QVERIFY(mFixture->store()->deletedEmails(localFolder(kDraftsId)).isEmpty());
        QVERIFY(mFixture->store()->updatedEmails(localFolder(kDraftsId)).isEmpty());
    }

    // Random edits of server drafts, some of them put back as the server
    // gave them, then a server's Delete or a fetched body: a draft is the
    // user's exactly when some field the user writes differs from the
    // server's version, and then neither road takes the edit away.
    // EAS_PHONEONLY_SEED picks the run ("time" for a new one); the seed is
    // printed so that a failure repeats.
    void randomDraftEditsStayExactlyWhenTheyDiffer()
    {
        const QByteArray given = qgetenv("EAS_PHONEONLY_SEED");
        const quint64 seed = given == "time" ? quint64(QDateTime::currentMSecsSinceEpoch())
                                             : given.isEmpty() ? 1 : given.toULongLong();
        qInfo().noquote() << QStringLiteral("seed %1 (EAS_PHONEONLY_SEED=%1 repeats it)").arg(seed);
        QRandomGenerator random(quint32(seed ^ (seed >> 32)));
        const int rounds = 24;
        for (int round = 0; round < rounds; ++round) {
            const QString where = QStringLiteral("seed %1 round %2: ").arg(seed).arg(round);
            const QString serverId = QStringLiteral("r%1").arg(round);
            EasEmailItem item = serverDraftItem();
            item.setServerId(serverId);
            QVERIFY(mFixture->applyServerChanges({item}));
            QMailMessage draft = mFixture->message(serverId);
            const QMailMessage server(draft.id());

            // Each field: left, changed, or changed and put back.
            bool edited = false;
            QStringList done;
            const auto draw = [&](const char *field, const std::function<void()> &change,
                                  const std::function<void()> &back) {
                switch (random.bounded(back ? 3 : 2)) {
                case 1:
                    change();
                    edited = true;
                    done.append(QLatin1String(field));
                    break;
                case 2:
                    change();
                    back();
                    done.append(QLatin1String(field) + QLatin1String("-back"));
                    break;
                }
            };
            draw("subject", [&] { draft.setSubject(QStringLiteral("Renamed on the phone")); },
                 [&] { draft.setSubject(server.subject()); });
            draw("from", [&] { draft.setFrom(QMailAddress(QStringLiteral("Bob Other <bob.other@example.test>"))); },
                 [&] { draft.setFrom(server.from()); });
            draw("reply-to", [&] { draft.setReplyTo(QMailAddress(QStringLiteral("replies@example.test"))); },
                 [&] { draft.setReplyTo(server.replyTo()); });
            draw("to", [&] { draft.setTo(server.to() + QList<QMailAddress>{QMailAddress(QStringLiteral("carol@example.test"))}); },
                 [&] { draft.setTo(server.to()); });
            const quint64 priority = random.bounded(2) ? QMailMessage::HighPriority : QMailMessage::LowPriority;
            const bool serverPriority = server.status() & priority;
            draw("priority", [&] { draft.setStatus(priority, !serverPriority); },
                 [&] { draft.setStatus(priority, serverPriority); });
            // The server's text is HTML: a plain text written over it is
            // no text put back.
            draw("text", [&] {
                draft.setPlainTextBody(QMailMessageBody::fromData(QStringLiteral("rewritten on the phone"),
                                                                  QMailMessageContentType("text/plain; charset=UTF-8"),
                                                                  QMailMessageBody::QuotedPrintable));
            }, nullptr);
            QVERIFY2(mailStore()->updateMessage(&draft), qPrintable(where));
            const QString what = where + done.join(QLatin1Char(','));
            const QMailMessage before(draft.id());
            QVERIFY2(MailServerRecord::isEditedDraft(before) == edited, qPrintable(what));

            const bool deleted = random.bounded(2);
            if (deleted) {
                QVERIFY2(mFixture->applyServerChanges({}, {}, {serverId}), qPrintable(what));
            } else {
                EasBodyContainer body;
                body.setType(EasBodyContainer::PlainTextBody);
                body.setData(QStringLiteral("the server's text"));
                QVERIFY2(mFixture->store()->updateBodyPart(draft.id().toULongLong(), body), qPrintable(what));
            }
            const QMailMessage after(draft.id());
            QVERIFY2(after.id().isValid() == (edited || !deleted), qPrintable(what + QLatin1String(" kept")));
            if (!edited) {
                if (!deleted)
                    QVERIFY2(!MailServerRecord::isEditedDraft(after), qPrintable(what));
                continue;
            }
            QVERIFY2(after.serverUid().isEmpty() == deleted, qPrintable(what));
            QVERIFY2(after.subject() == before.subject() && after.from() == before.from()
                             && after.replyTo() == before.replyTo() && after.to() == before.to()
                             && (after.status() & (QMailMessage::HighPriority | QMailMessage::LowPriority))
                                     == (before.status() & (QMailMessage::HighPriority | QMailMessage::LowPriority)),
                     qPrintable(what));
            const QMailMessagePartContainer *text = after.findPlainTextContainer();
            const QMailMessagePartContainer *textBefore = before.findPlainTextContainer();
            QVERIFY2((text ? text->body().data() : QString()) == (textBefore ? textBefore->body().data() : QString()),
                     qPrintable(what));
            QVERIFY2(deleted || MailServerRecord::isEditedDraft(after), qPrintable(what));
        }
    }

    // The server changes a draft of its Drafts. One the user edited on the
    // phone keeps the user's subject and text, and stays edited; the read
    // state comes from the server. So does one the user sent as it was,
    // waiting in the Outbox, which stays there. One as the server gave it
    // takes the server's change.
    void serverChangeOfDraftKeepsTheUsersEdit_data()
    {
        QTest::addColumn<bool>("edited");
        QTest::addColumn<bool>("sent"); // moved to the Outbox to go, unedited
        QTest::addColumn<bool>("rewritten"); // the web rewrote subject and text, else it only read and flagged it
        QTest::newRow("edited-rewritten-on-the-web") << true << false << true;
        QTest::newRow("edited-read-and-flagged-on-the-web") << true << false << false;
        QTest::newRow("unedited-rewritten-on-the-web") << false << false << true;
        QTest::newRow("sent-rewritten-on-the-web") << false << true << true;
        QTest::newRow("sent-read-and-flagged-on-the-web") << false << true << false;
    }

    void serverChangeOfDraftKeepsTheUsersEdit()
    {
        QFETCH(bool, edited);
        QFETCH(bool, sent);
        QFETCH(bool, rewritten);
        EasEmailItem change;
        QVERIFY(addServerDraft(&change));
        QMailMessage draft = mFixture->message(QStringLiteral("d2"));
        QVERIFY(!(draft.status() & QMailMessage::Read));
        if (edited)
            QVERIFY(editDraft(draft));
        if (sent) {
            draft.setParentFolderId(folder(kOutboxId));
            draft.setStatus(QMailMessage::Outbox | QMailMessage::Outgoing, true);
            QVERIFY(mailStore()->updateMessage(&draft));
        }
        const QMailMessage before(draft.id());
        if (rewritten) {
            change.setSubject(QStringLiteral("Rewritten on the web"));
            EasBodyContainer body = change.body();
            body.setData(QStringLiteral("rewritten on the web"));
            change.setBody(body);
            change.setAttachments(change.attachments().mid(0, 1));
        }

        QVERIFY(mFixture->applyServerChanges({}, {change}));
        const QMailMessage after(draft.id());
        QVERIFY(after.status() & QMailMessage::Read);
        QCOMPARE(after.parentFolderId(), before.parentFolderId());
        QCOMPARE(bool(after.status() & QMailMessage::Outbox), sent);
        if (!edited && !sent) {
            // The server's version whole: its subject, text and attachments.
            QCOMPARE(after.subject(), QStringLiteral("Rewritten on the web"));
            QVERIFY(after.findPlainTextContainer());
            QCOMPARE(after.findPlainTextContainer()->body().data(), QStringLiteral("rewritten on the web"));
            QCOMPARE(after.findAttachmentLocations().size(), 1);
            QCOMPARE(after.partAt(after.findAttachmentLocations().first()).displayName(), QStringLiteral("agenda.txt"));
            return;
        }
        QCOMPARE(after.subject(), before.subject());
        QCOMPARE(after.to(), before.to());
        QVERIFY(after.findPlainTextContainer());
        QCOMPARE(after.findPlainTextContainer()->body().data(), before.findPlainTextContainer()->body().data());
        QCOMPARE(after.findAttachmentLocations().size(), before.findAttachmentLocations().size());
        // Still the user's: the server's Delete leaves it on the phone, as
        // the user left it.
        QVERIFY(mFixture->applyServerChanges({}, {}, {QStringLiteral("d2")}));
        const QMailMessage kept(draft.id());
        QVERIFY(kept.id().isValid());
        QCOMPARE(kept.parentFolderId(), before.parentFolderId());
        QCOMPARE(kept.subject(), before.subject());
        QCOMPARE(bool(kept.status() & QMailMessage::Outbox), sent);
    }

    // The server rewrites a draft the phone holds as the server gave it,
    // and sends the new text cut: the old text is not the draft's any more,
    // and is neither shown nor sent as it.
    void serverChangeOfDraftWithCutBodyDropsTheOldText()
    {
        EasEmailItem change;
        QVERIFY(addServerDraft(&change));
        const QMailMessageId draft = mFixture->message(QStringLiteral("d2")).id();
        QVERIFY(QMailMessage(draft).status() & QMailMessage::ContentAvailable);
        QVERIFY(QMailMessage(draft).findPlainTextContainer());
        QCOMPARE(QMailMessage(draft).findPlainTextContainer()->body().data(), QStringLiteral("See the two files."));

        change.setSubject(QStringLiteral("Rewritten on the web"));
        EasBodyContainer body = change.body();
        body.setData(QStringLiteral("Rewritten on the web, a long"));
        body.setTruncated(true);
        body.setEstimatedDataSize(40000);
        change.setBody(body);
        QVERIFY(mFixture->applyServerChanges({}, {change}));

        const QMailMessage after(draft);
        QCOMPARE(after.subject(), QStringLiteral("Rewritten on the web"));
        QVERIFY(!(after.status() & QMailMessage::ContentAvailable));
        const QMailMessagePartContainer *text = after.findPlainTextContainer();
        QVERIFY2(!text || text->body().data() != QStringLiteral("See the two files."),
                 "the draft keeps the text the server replaced");
        // Sent now, it would go with the old text under the new subject.
        const MailStorage::OutgoingMime outgoing =
                mFixture->store()->outgoingMime(QString::number(draft.toULongLong()), false);
        QVERIFY2(!outgoing.mime.contains("See the two files."), outgoing.mime.constData());
    }

    // A server's draft the user never edited, with an attachment downloaded,
    // is rewritten on the web while its folder's key is refused: the retake
    // lists it again, and the phone takes the server's version whole, not
    // the new subject over the old text.
    void retakenDraftRewrittenOnTheWebTakesTheServersText()
    {
        EasEmailItem draft = MailStoreFixture::serverAdds(kFixture).at(1);
        draft.setServerId(QStringLiteral("d2"));
        draft.setCollectionId(kDraftsId);
        QVERIFY(mFixture->applyServerChanges({draft}));
        const unsigned long long id = mFixture->message(QStringLiteral("d2")).id().toULongLong();
        const QStringList waiting = mFixture->store()->queryAttachmentsLocations(id, false);
        QCOMPARE(waiting.size(), 2);
        QVERIFY(mFixture->store()->updateMessagePart(id, waiting.at(1), QString(), kPdf, QString()));
        QVERIFY(!MailServerRecord::isEditedDraft(QMailMessage(QMailMessageId(id))));

        const EasFolderItem drafts = EasDatabase::instance()->folderItemByServerId(mFixture->accountId(), kDraftsId);
        QVERIFY(FolderSyncRequest::dropServerItems(mFixture->account(), drafts, true));

        // The listing from "0": the draft as the web left it, an Add of a
        // mail the store kept mapped, which the synchronisation takes as a
        // change tagged with the file reference alone.
        QVERIFY(EasDatabase::instance()->serverToLocalEmailIds(mFixture->accountId(), kDraftsId).contains(QStringLiteral("d2")));
        draft.setSubject(QStringLiteral("Rewritten on the web"));
        EasBodyContainer body = draft.body();
        body.setData(QStringLiteral("rewritten on the web"));
        draft.setBody(body);
        draft.appendChangedField(EasTag::AirSyncBaseFileReference);
        QVERIFY(mFixture->applyServerChanges({}, {draft}));
        QCOMPARE(mailStore()->countMessages(QMailMessageKey::serverUid(QStringLiteral("d2"))), 1);
        const QMailMessage after = mFixture->message(QStringLiteral("d2"));
        QCOMPARE(after.subject(), QStringLiteral("Rewritten on the web"));
        QVERIFY(after.findPlainTextContainer());
        QCOMPARE(after.findPlainTextContainer()->body().data(), QStringLiteral("rewritten on the web"));
        // The file the server lists again under its reference stays downloaded.
        QCOMPARE(mFixture->store()->queryAttachmentsLocations(id, false).size(), 1);
    }

    // The server removes a folder with its subfolders. A mail moved into it
    // on the phone goes back to the folder the server holds it in; a folder
    // the user made in it moves up to the nearest folder that stays, or to
    // the top, with its mails; a mail the server never had goes to the
    // nearest folder that stays, or to the Drafts, or with no Drafts left to
    // the local storage folder; a mail moved out of it on the phone stays
    // where it is, the phone's own now.
    void folderRemovedOnServerKeepsWhatOnlyThePhoneHolds_data()
    {
        QTest::addColumn<InRemoved>("what");
        QTest::addColumn<QString>("removed");
        QTest::addColumn<QString>("holder");   // the server folder the phone's state is made in
        QTest::addColumn<QString>("expected"); // where it is then: a server folder id, "top" or "local"
        QTest::newRow("moved-in-goes-back-to-its-source")
                << InRemoved::MovedIn << kArchiveId << kArchiveId << MailStoreFixture::kFolderId;
        QTest::newRow("moved-into-subfolder-goes-back")
                << InRemoved::MovedIn << kArchiveId << kSubId << MailStoreFixture::kFolderId;
        QTest::newRow("own-folder-moves-up-to-the-parent")
                << InRemoved::OwnFolder << kArchiveId << kArchiveId << MailStoreFixture::kInboxId;
        QTest::newRow("own-folder-in-subfolder-moves-up")
                << InRemoved::OwnFolder << kArchiveId << kSubId << MailStoreFixture::kInboxId;
        QTest::newRow("own-folder-of-top-folder-moves-to-top")
                << InRemoved::OwnFolder << kTopId << kTopId << QStringLiteral("top");
        QTest::newRow("draft-goes-to-the-parent") << InRemoved::Draft << kArchiveId << kSubId << MailStoreFixture::kInboxId;
        QTest::newRow("draft-of-top-folder-goes-to-drafts") << InRemoved::Draft << kTopId << kTopId << kDraftsId;
        // The server has no Drafts left: the phone makes its own.
        QTest::newRow("draft-of-removed-drafts-goes-to-the-phones-drafts")
                << InRemoved::Draft << kDraftsId << kDraftsId << QStringLiteral("phone-drafts");
        QTest::newRow("moved-out-stays-the-devices")
                << InRemoved::MovedOut << kArchiveId << kArchiveId << MailStoreFixture::kInboxId;
        QTest::newRow("moved-out-of-subfolder-stays-the-devices")
                << InRemoved::MovedOut << kArchiveId << kSubId << MailStoreFixture::kInboxId;
    }

    void folderRemovedOnServerKeepsWhatOnlyThePhoneHolds()
    {
        QFETCH(InRemoved, what);
        QFETCH(QString, removed);
        QFETCH(QString, holder);
        QFETCH(QString, expected);
        const QMailFolderId expectedFolder = expected == QLatin1String("top") ? QMailFolderId()
                : expected == QLatin1String("local")                        ? QMailFolderId(QMailFolderId::LocalStorageFolderId)
                                                                            : folder(expected);

        if (what == InRemoved::MovedIn) {
            const QMailMessageId moved = mFixture->message(QStringLiteral("3")).id();
            QVERIFY(moveInto(folder(holder)));
            QVERIFY(mFixture->removeFolders({removed}));
            const QMailMessage back(moved);
            QVERIFY2(back.id().isValid(), "the moved mail is gone");
            QCOMPARE(back.parentFolderId(), expectedFolder);
            QVERIFY(!back.previousParentFolderId().isValid());
            QVERIFY(mFixture->store()->movedEmails().isEmpty());
            // Still the mapped mail of its folder: the server's changes reach it.
            QCOMPARE(mFixture->message(QStringLiteral("3")).id(), moved);
        } else if (what == InRemoved::OwnFolder) {
            const QMailFolderId own = addOwnFolder(QStringLiteral("Mine"), folder(holder));
            const QMailFolderId inner = addOwnFolder(QStringLiteral("Inner"), own);
            const QMailMessageId draft = addDraft(inner, QStringLiteral("In my folder"));
            QVERIFY(own.isValid() && inner.isValid() && draft.isValid());
            QVERIFY(mFixture->removeFolders({removed}));
            const QMailFolder kept(own);
            QVERIFY2(kept.id().isValid(), "the user's folder is gone");
            QCOMPARE(kept.parentFolderId(), expectedFolder);
            QCOMPARE(QMailFolder(inner).parentFolderId(), own);
            QCOMPARE(QMailMessage(draft).parentFolderId(), inner);
        } else if (what == InRemoved::MovedOut) {
            // A mail reached the removed folder from the server; the user
            // moved it out before the removal, and the move never went up.
            EasEmailItem there = MailStoreFixture::serverAdds(kFixture).at(2);
            there.setServerId(QStringLiteral("archived"));
            there.setCollectionId(holder);
            QVERIFY(mFixture->applyServerChanges({there}));
            QMailMessage mail = mailStore()->message(QStringLiteral("archived"), QMailAccountId(mFixture->accountId()));
            QCOMPARE(mail.parentFolderId(), folder(holder));
            mail.setPreviousParentFolderId(mail.parentFolderId());
            mail.setParentFolderId(expectedFolder);
            QVERIFY(mailStore()->updateMessage(&mail));
            QVERIFY(mFixture->removeFolders({removed}));
            const QMailMessage kept(mail.id());
            QCOMPARE(kept.parentFolderId(), expectedFolder);
            QVERIFY(!kept.previousParentFolderId().isValid());
            QVERIFY(kept.serverUid().isEmpty());
            QVERIFY(mFixture->store()->movedEmails().isEmpty());
        } else {
            const QMailMessageId draft = addDraft(folder(holder), QStringLiteral("Saved there"));
            QVERIFY(draft.isValid());
            QVERIFY(mFixture->removeFolders({removed}));
            const QMailMessage kept(draft);
            QVERIFY2(kept.id().isValid(), "the draft is gone");
            if (expected == QLatin1String("phone-drafts")) {
                const QMailFolder drafts(
                        QMailAccount(QMailAccountId(mFixture->accountId())).standardFolder(QMailFolder::DraftsFolder));
                QVERIFY(!drafts.customField(QStringLiteral("eas-phone-standard")).isEmpty());
                QCOMPARE(kept.parentFolderId(), drafts.id());
            } else {
                QCOMPARE(kept.parentFolderId(), expectedFolder);
            }
        }
        // The mappings of the removed folders' mails go with them.
        for (const QString &gone : {removed, holder})
            QVERIFY(EasDatabase::instance()->serverToLocalEmailIds(mFixture->accountId(), gone).isEmpty());
        const QString removedName = removed == kTopId ? QStringLiteral("Top")
                : removed == kDraftsId                ? QStringLiteral("Drafts")
                                                      : QStringLiteral("Archive");
        QCOMPARE(mailStore()->countFolders(QMailFolderKey::displayName(removedName)),
                 expected == QLatin1String("phone-drafts") ? 1 : 0);
    }
};

QTEST_GUILESS_MAIN(tst_MailPhoneOnly)
#include "tst_mailphoneonly.moc"
