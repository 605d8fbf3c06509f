#ifndef MAILSTORAGEDOUBLE_H
#define MAILSTORAGEDOUBLE_H

// A mail store that holds given MIME texts by local message id, and a way to
// give a command that store in place of its account's (library
// eas-engine-test-support).

#include "mailstorage.h"

#include <QHash>
#include <QSet>
#include <QSharedPointer>

#include <utility>

class MailStorageDouble : public MailStorage
{
    Q_OBJECT
public:
    explicit MailStorageDouble(QObject *parent = nullptr) : MailStorage(nullptr, parent) {}

    // A new text for the id is a new or changed message: it keeps no
    // Message-ID the store gave the one before.
    void setMime(quint64 localMessageId, const QString &mime);
    void setMime(quint64 localMessageId, const QByteArray &mime);
    void setServerUid(quint64 localMessageId, const QString &serverUid);
    // The message would carry this many attachments never downloaded.
    void setMissingAttachments(quint64 localMessageId, int count) { mMissing.insert(localMessageId, count); }
    // How often queryMessage() or outgoingMime() was asked.
    int queries() const { return mQueries; }

    EasEmailItem queryMessage(const QString &localMessageId) override;
    // The text as given, after the Message-ID the store gave it, if any; its
    // recipients are the addresses of every To, Cc and Bcc field.
    OutgoingMime outgoingMime(const QString &localMessageId, bool smart) override;
    QString serverUidFromMessageId(unsigned long long localMessageId) override;

    // The rest holds nothing.
    bool updateFolders(QList<EasFolderItem> &, QList<EasFolderItem> &, const QStringList &) override { return true; }
    bool updateEmails(QList<EasEmailItem> &, QList<EasEmailItem> &, const QStringList &, const QString &) override
    {
        return true;
    }
    bool addSearchResults(QList<EasEmailItem> &, QList<unsigned long long> &) override { return true; }
    bool successfullyUpdatedEmails(QList<EasEmailItem> &) override { return true; }
    QList<EasEmailItem> addedEmails(const QString &) override { return {}; }
    QList<EasEmailItem> updatedEmails(const QString &) override { return {}; }
    QList<EasEmailItem> movedEmails() override { return {}; }
    QStringList deletedEmails(const QString &) override { return {}; }
    bool purgeDeletedEmails(const QString &, const QStringList &) override { return true; }
    QList<EasFolderItem> addedFolders() override { return {}; }
    bool purgeAddedFolders() override { return true; }
    QStringList deletedFolders() override { return {}; }
    bool purgeDeletedFolders() override { return true; }
    bool deleteEmailsByLocalIds(const QList<unsigned long long> &) override { return true; }
    EasEmailItem smartQueryMessage(const QString &localMessageId) override { return queryMessage(localMessageId); }
    // The MIME text's own Message-ID, else one made from the id, which the
    // message carries from then on.
    QString outgoingMessageId(const QString &localMessageId) override;
    // Whether outgoingMessageId() gave the message a Message-ID.
    bool gaveMessageId(quint64 localMessageId) const { return mGivenMessageIds.contains(localMessageId); }
    // Only messages given a MIME text are held.
    bool isDiscarded(const QString &localMessageId) const override
    {
        return !mMime.contains(localMessageId.toULongLong());
    }
    // Every message is the account's. A message given a MIME text waits in
    // the Outbox until it leaves, carrying its Message-ID; a meeting answer
    // is a message marked for its meeting.
    bool holdsMessage(unsigned long long localMessageId, MessageKind kind, const QString &mark) const override;
    QList<unsigned long long> foreignMessages(const QList<unsigned long long> &) const override { return {}; }
    void setMeetingAnswer(quint64 localMessageId, const QString &mark) { mMeetingAnswers.insert(localMessageId, mark); }
    // Held messages wait in the Outbox until they are set aside or leave.
    bool hasLeftOutbox(const QString &localMessageId) const override
    {
        return isDiscarded(localMessageId) || mOutOfOutbox.contains(localMessageId.toULongLong());
    }
    bool setAsideUnconfirmedSend(const QString &localMessageId) override;
    void leaveOutbox(quint64 localMessageId) { mOutOfOutbox.insert(localMessageId); }
    // The messages set aside as sends that may have gone out, in order.
    QList<quint64> setAside() const { return mSetAside; }
    // setAsideUnconfirmedSend() fails.
    bool refuseSetAside = false;
    bool isReply(const QString &) const override { return false; }
    bool isForward(const QString &) const override { return false; }
    bool initialized() const override { return true; }
    bool updateMovedEmails(const QList<EasEmailItem> &) override { return true; }
    bool undoRefusedMoves(const QList<EasEmailItem> &) override { return true; }
    bool updateBodyPart(unsigned long long, const EasBodyContainer &) override { return true; }
    bool updateMessagePart(unsigned long long, const QString &, const QString &, const QByteArray &,
                           const QString &) override { return true; }
    bool updateCalendarResponsePart(unsigned long long, unsigned long long, EasItemsCommon::UserResponseType,
                                    qint64, QString *) override { return false; }
    bool updateCalendarResponsePart(unsigned long long, const QString &, const QString &,
                                    EasItemsCommon::UserResponseType, qint64, QString *) override { return false; }
    QString invitationText(unsigned long long) override { return QString(); }
    QStringList queryAttachmentsLocations(unsigned long long, bool) override { return {}; }
    bool isAttachmentDownloaded(unsigned long long, const QString &) override { return false; }
    int isAttachmentPart(unsigned long long, const QString &) override { return -1; }
    QString fileReferenceFromLocation(unsigned long long, const QString &) override { return QString(); }
    int estimatedDataSizeFromLocation(unsigned long long, const QString &) override { return -1; }
    void cleanUpFolder(const EasFolderItem &, QStringList * = nullptr, const QSet<QString> * = nullptr) override {}
    QStringList serverIdsReceivedBefore(const QString &, const QDateTime &) const override { return {}; }
    QList<EasFolderItem> foldersToSynchronize() override { return {}; }

private:
    // The Message-ID the message carries; empty for none.
    QString messageIdOf(quint64 localMessageId) const;

    QHash<quint64, QByteArray> mMime;
    QHash<quint64, int> mMissing;
    QHash<quint64, QString> mServerUids;
    QSet<quint64> mOutOfOutbox;
    QSet<quint64> mGivenMessageIds;
    QHash<quint64, QString> mMeetingAnswers;
    QList<quint64> mSetAside;
    int mQueries = 0;
};

// The command, reading this store (null: an account without mail service).
template <typename Command>
class OnMailStorage : public Command
{
public:
    template <typename... Arguments>
    explicit OnMailStorage(QSharedPointer<MailStorage> storage, Arguments &&...arguments)
        : Command(std::forward<Arguments>(arguments)...)
        , mStorage(std::move(storage))
    {
    }

protected:
    QSharedPointer<MailStorage> mailStorage() const override { return mStorage; }

private:
    QSharedPointer<MailStorage> mStorage;
};

#endif // MAILSTORAGEDOUBLE_H
