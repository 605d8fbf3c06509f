#include "easaccount.h"
#include "easdatabase.h"
#include "eastags.h"
#include "foldersyncrequest.h"
#include "mailstorefixture.h"
#include "wbxmlfixtures.h"

#include <qmailstore.h>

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
        case PhoneOnly::MovedIn:
            return moveInto(folder(MailStoreFixture::kInboxId)) ? mFixture->message(QStringLiteral("3")).id()
                                                                : QMailMessageId();
        }
        return QMailMessageId();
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
        }
    }

    // The server's listing of the captured folder from "0": what the phone
    // still maps comes as a change of it, as the synchronisation hands it.
    // A server that cut mail 2's body at first cuts it again. The server
    // ids listed go to listed, when given; a server that lost mail 2 leaves
    // it out. A server's draft the phone edited is listed again in the
    // Drafts, unless listed is given.
    bool listFolderAgain(PhoneOnly kind = PhoneOnly::ReadMark, QSet<QString> *listed = nullptr)
    {
        if (kind == PhoneOnly::EditedServerDraft && !listed) {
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
        if (listed)
            listing.removeAt(1);
        for (EasEmailItem item : qAsConst(listing)) {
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

    // Those, and the content the phone holds of a server mail: a retake
    // drops the server's mails, and the listing would not bring it again.
    void retakeRows()
    {
        phoneOnlyRows();
        QTest::newRow("downloaded-attachment") << PhoneOnly::Downloaded;
        QTest::newRow("fetched-body") << PhoneOnly::FetchedBody;
        QTest::newRow("edited-server-draft") << PhoneOnly::EditedServerDraft;
    }

    // The server removes these folders, as a folder-sync reply's Deletes.
    bool serverRemovesFolders(const QStringList &serverIds)
    {
        QList<EasFolderItem> none;
        QList<EasFolderItem> unchanged;
        return mFixture->store()->updateFolders(none, unchanged, serverIds)
                && EasDatabase::instance()->folderItemsChanges(mFixture->accountId(), {}, {}, serverIds);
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

    // The folder list started again (FolderSync status 9, or replies that
    // stay unreadable): every folder's server mails go, and come again.
    void hierarchyRestartKeepsWhatOnlyThePhoneHolds_data() { retakeRows(); }
    void hierarchyRestartKeepsWhatOnlyThePhoneHolds()
    {
        QFETCH(PhoneOnly, kind);
        const QMailMessageId id = make(kind);
        QVERIFY(id.isValid());

        bool handled = false;
        QCOMPARE(FolderSyncRequest::restartHierarchy(mFixture->account(), handled),
                 FolderSyncRequest::HierarchyRestart::Restarted);
        QVERIFY(listFolderAgain(kind));
        verifyKept(kind, id);
        verifyServerMailsOnce();
        if (kind == PhoneOnly::EditedServerDraft)
            QCOMPARE(mFixture->message(QStringLiteral("d1")).id(), id);
    }

    // A Sync answered "invalid sync key": the collection is taken again
    // from "0", its server mails dropped first.
    void collectionRetakenAfterRefusedKeyKeepsWhatOnlyThePhoneHolds_data() { retakeRows(); }
    void collectionRetakenAfterRefusedKeyKeepsWhatOnlyThePhoneHolds()
    {
        QFETCH(PhoneOnly, kind);
        const QMailMessageId id = make(kind);
        QVERIFY(id.isValid());

        const bool inDrafts = kind == PhoneOnly::DraftInDrafts || kind == PhoneOnly::EditedServerDraft;
        const QString retaken = inDrafts                     ? kDraftsId
                : kind == PhoneOnly::WaitingInOutbox         ? kOutboxId
                : kind == PhoneOnly::MovedIn                 ? MailStoreFixture::kInboxId
                                                             : MailStoreFixture::kFolderId;
        for (const QString &serverId : {retaken, MailStoreFixture::kFolderId}) {
            const EasFolderItem folderItem = EasDatabase::instance()->folderItemByServerId(mFixture->accountId(), serverId);
            QVERIFY(FolderSyncRequest::dropServerItems(mFixture->account(), folderItem, true));
        }
        QVERIFY(listFolderAgain(kind));
        verifyKept(kind, id);
        verifyServerMailsOnce();
        if (kind == PhoneOnly::EditedServerDraft)
            QCOMPARE(mFixture->message(QStringLiteral("d1")).id(), id);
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

    // After the folder list started again, a whole listing that leaves out
    // a mail kept for its content alone has it go; one whose read mark
    // waits to go up stays, and so does a server's draft the user edited,
    // the phone's own draft now.
    void keptContentOfMailGoneFromServerGoes_data()
    {
        QTest::addColumn<PhoneOnly>("kind");
        QTest::addColumn<bool>("stays");
        QTest::newRow("downloaded-attachment") << PhoneOnly::Downloaded << false;
        QTest::newRow("fetched-body") << PhoneOnly::FetchedBody << false;
        QTest::newRow("read-mark-with-download") << PhoneOnly::ReadMarkWithDownload << true;
        QTest::newRow("edited-server-draft") << PhoneOnly::EditedServerDraft << true;
    }

    void keptContentOfMailGoneFromServerGoes()
    {
        QFETCH(PhoneOnly, kind);
        QFETCH(bool, stays);
        const QMailMessageId id = make(kind);
        QVERIFY(id.isValid());

        bool handled = false;
        QCOMPARE(FolderSyncRequest::restartHierarchy(mFixture->account(), handled),
                 FolderSyncRequest::HierarchyRestart::Restarted);
        QSet<QString> listed;
        QVERIFY(listFolderAgain(kind, &listed));
        // The whole listing of the Drafts names nothing.
        const bool draft = kind == PhoneOnly::EditedServerDraft;
        const QSet<QString> noDrafts;
        const EasFolderItem folderItem = EasDatabase::instance()->folderItemByServerId(
                mFixture->accountId(), draft ? kDraftsId : MailStoreFixture::kFolderId);
        QVERIFY(FolderSyncRequest::dropServerItems(mFixture->account(), folderItem, true, draft ? &noDrafts : &listed));
        if (draft) {
            QVERIFY(QMailMessageMetaData(id).serverUid().isEmpty());
            QVERIFY(EasDatabase::instance()->serverToLocalEmailIds(mFixture->accountId(), kDraftsId).isEmpty());
        }
        if (stays)
            verifyKept(kind, id);
        else
            QCOMPARE(mailStore()->countMessages(QMailMessageKey::serverUid(QStringLiteral("2"))), 0);
        for (const QString &serverId : qAsConst(listed))
            QCOMPARE(mailStore()->countMessages(QMailMessageKey::serverUid(serverId)), 1);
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

    // The server deletes the very mail the phone's state is on. A mail the
    // user moved, the move not yet confirmed, stays where the user put it,
    // the phone's own: no server id, no move or removal left to go up. A
    // read mark or downloaded content alone does not outweigh the server's
    // Delete: the user deleted the mail elsewhere.
    void serverDeleteOfTheMailKeepsOnlyAMove_data()
    {
        QTest::addColumn<PhoneOnly>("kind");
        QTest::addColumn<bool>("stays");
        QTest::newRow("moved-in") << PhoneOnly::MovedIn << true;
        QTest::newRow("read-mark") << PhoneOnly::ReadMark << false;
        QTest::newRow("downloaded-attachment") << PhoneOnly::Downloaded << false;
        QTest::newRow("fetched-body") << PhoneOnly::FetchedBody << false;
        QTest::newRow("read-mark-with-download") << PhoneOnly::ReadMarkWithDownload << false;
    }

    void serverDeleteOfTheMailKeepsOnlyAMove()
    {
        QFETCH(PhoneOnly, kind);
        QFETCH(bool, stays);
        const QMailMessageId id = make(kind);
        QVERIFY(id.isValid());
        const QString serverId = QMailMessageMetaData(id).serverUid();
        const QMailFolderId there = QMailMessageMetaData(id).parentFolderId();

        QVERIFY(mFixture->applyServerChanges({}, {}, {serverId}));
        QCOMPARE(mailStore()->countMessages(QMailMessageKey::serverUid(serverId)), 0);
        QVERIFY(EasDatabase::instance()->serverToLocalEmailIds(mFixture->accountId()).value(serverId).isEmpty());
        QVERIFY(mFixture->store()->deletedEmails(localFolder(MailStoreFixture::kFolderId)).isEmpty());
        QVERIFY(mFixture->store()->movedEmails().isEmpty());
        QVERIFY(mFixture->store()->updatedEmails(localFolder(MailStoreFixture::kFolderId)).isEmpty());
        const QMailMessage kept(id);
        QCOMPARE(kept.id().isValid(), stays);
        if (!stays)
            return;
        QCOMPARE(kept.parentFolderId(), there);
        QVERIFY(kept.serverUid().isEmpty());
        QVERIFY(!kept.previousParentFolderId().isValid());
        QCOMPARE(kept.subject(), MailStoreFixture::serverAdds(kFixture).at(2).subject());
        // Nothing of it goes up in the folder it is in either.
        QVERIFY(mFixture->store()->updatedEmails(localFolder(MailStoreFixture::kInboxId)).isEmpty());
        QVERIFY(mFixture->store()->deletedEmails(localFolder(MailStoreFixture::kInboxId)).isEmpty());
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
        QCOMPARE(kept.findAttachmentLocations().size(), before.findAttachmentLocations().size());
        const QMailMessagePartContainer *text = kept.findPlainTextContainer();
        const QMailMessagePartContainer *textBefore = before.findPlainTextContainer();
        QCOMPARE(text ? text->body().data() : QString(), textBefore ? textBefore->body().data() : QString());
        // Nothing of it goes up as a server mail's change or removal.
        QVERIFY(mFixture->store()->deletedEmails(localFolder(kDraftsId)).isEmpty());
        QVERIFY(mFixture->store()->updatedEmails(localFolder(kDraftsId)).isEmpty());
    }

    // The server changes a draft of its Drafts. One the user edited on the
    // phone keeps the user's subject and text, and stays edited; the read
    // state comes from the server. One as the server gave it takes the
    // server's change.
    void serverChangeOfDraftKeepsTheUsersEdit_data()
    {
        QTest::addColumn<bool>("edited");
        QTest::addColumn<bool>("rewritten"); // the web rewrote subject and text, else it only read and flagged it
        QTest::newRow("edited-rewritten-on-the-web") << true << true;
        QTest::newRow("edited-read-and-flagged-on-the-web") << true << false;
        QTest::newRow("unedited-rewritten-on-the-web") << false << true;
    }

    void serverChangeOfDraftKeepsTheUsersEdit()
    {
        QFETCH(bool, edited);
        QFETCH(bool, rewritten);
        // Mail 2 of the captured folder as a draft, and the server's reply
        // changing it.
        EasEmailItem added = MailStoreFixture::serverAdds(kFixture).at(1);
        EasEmailItem change = MailStoreFixture::serverChanges(QStringLiteral("mail/sync-14.1-change.xml")).at(0);
        for (EasEmailItem *item : {&added, &change}) {
            item->setServerId(QStringLiteral("d2"));
            item->setCollectionId(kDraftsId);
        }
        QVERIFY(mFixture->applyServerChanges({added}));
        QMailMessage draft = mFixture->message(QStringLiteral("d2"));
        QVERIFY(!(draft.status() & QMailMessage::Read));
        if (edited)
            QVERIFY(editDraft(draft));
        const QMailMessage before(draft.id());
        if (rewritten) {
            change.setSubject(QStringLiteral("Rewritten on the web"));
            EasBodyContainer body = change.body();
            body.setData(QStringLiteral("rewritten on the web"));
            change.setBody(body);
        }

        QVERIFY(mFixture->applyServerChanges({}, {change}));
        const QMailMessage after(draft.id());
        QVERIFY(after.status() & QMailMessage::Read);
        QCOMPARE(after.parentFolderId(), folder(kDraftsId));
        if (!edited) {
            QCOMPARE(after.subject(), QStringLiteral("Rewritten on the web"));
            return;
        }
        QCOMPARE(after.subject(), before.subject());
        QCOMPARE(after.to(), before.to());
        QVERIFY(after.findPlainTextContainer());
        QCOMPARE(after.findPlainTextContainer()->body().data(), QStringLiteral("rewritten on the phone"));
        QCOMPARE(after.findAttachmentLocations().size(), before.findAttachmentLocations().size());
        // Still the user's edit: the server's Delete leaves it on the phone.
        QVERIFY(mFixture->applyServerChanges({}, {}, {QStringLiteral("d2")}));
        QVERIFY(QMailMessage(draft.id()).id().isValid());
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
        QTest::newRow("draft-of-removed-drafts-goes-to-local-storage")
                << InRemoved::Draft << kDraftsId << kDraftsId << QStringLiteral("local");
        QTest::newRow("moved-out-stays-the-devices")
                << InRemoved::MovedOut << kArchiveId << kArchiveId << MailStoreFixture::kInboxId;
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
            QVERIFY(serverRemovesFolders({removed}));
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
            QVERIFY(serverRemovesFolders({removed}));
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
            QVERIFY(serverRemovesFolders({removed}));
            const QMailMessage kept(mail.id());
            QCOMPARE(kept.parentFolderId(), expectedFolder);
            QVERIFY(!kept.previousParentFolderId().isValid());
            QVERIFY(kept.serverUid().isEmpty());
            QVERIFY(mFixture->store()->movedEmails().isEmpty());
        } else {
            const QMailMessageId draft = addDraft(folder(holder), QStringLiteral("Saved there"));
            QVERIFY(draft.isValid());
            QVERIFY(serverRemovesFolders({removed}));
            const QMailMessage kept(draft);
            QVERIFY2(kept.id().isValid(), "the draft is gone");
            QCOMPARE(kept.parentFolderId(), expectedFolder);
        }
        const QString removedName = removed == kTopId ? QStringLiteral("Top")
                : removed == kDraftsId                ? QStringLiteral("Drafts")
                                                      : QStringLiteral("Archive");
        QCOMPARE(mailStore()->countFolders(QMailFolderKey::displayName(removedName)), 0);
    }
};

QTEST_GUILESS_MAIN(tst_MailPhoneOnly)
#include "tst_mailphoneonly.moc"
