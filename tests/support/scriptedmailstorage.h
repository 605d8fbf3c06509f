#ifndef SCRIPTEDMAILSTORAGE_H
#define SCRIPTEDMAILSTORAGE_H

// A mail store in memory for tests of the synchronisation (library
// eas-engine-test-support): it keeps the synchronised mail folders and the
// mails by server id, offers the local changes a test puts in, and records
// what the synchronisation hands it. Install it before the engine makes its
// accounts:
//
//   ScriptedMailStorage::install();
//   ... start the engine ...
//   auto *mail = ScriptedMailStorage::of(account);

#include "mailstoragedouble.h"

#include <QMap>
#include <QSet>

#include <functional>

class EasAccount;

class ScriptedMailStorage : public MailStorageDouble
{
    Q_OBJECT
public:
    explicit ScriptedMailStorage(QObject *parent = nullptr);

    // Accounts made from now on get a store of this kind.
    static void install();
    static void uninstall();
    static ScriptedMailStorage *of(EasAccount *account);

    // What the store holds: mails by server id.
    QMap<QString, EasEmailItem> mails;
    // Local changes for the next synchronisation.
    QList<EasEmailItem> moved;
    QMap<QString, QList<EasEmailItem>> updated; // by local folder id
    QMap<QString, QStringList> deleted;         // by local folder id
    // What the synchronisation handed over.
    QList<EasEmailItem> storedAsChanged;
    QList<EasEmailItem> confirmedUpdates;
    QStringList purged;
    QList<EasEmailItem> movedOnServer;
    // Server ids of mails the server deleted while their local move waited:
    // kept where the user moved them, as the device's own.
    QStringList keptMoved;
    // Mails stored as search results, and whether the store refuses them.
    QList<EasEmailItem> searchResults;
    bool refuseSearchResults = false;
    // New server mail is stored and then refused, as when the process ends
    // between the store and the engine database.
    bool failAfterStoring = false;
    // Called as updatedEmails() starts, while a Sync is made: it leaves after.
    std::function<void()> beforeQuerying;
    // Called as updateEmails() starts.
    std::function<void()> beforeStoring;
    // Folder changes are refused, nothing of them kept.
    bool refuseFolders = false;
    // Server ids of mails whose content the device holds: a clean-up that
    // keeps local changes and has no listing keeps them, and names them.
    QSet<QString> heldContent;
    // When not empty, the one mail folder synchronised, by display name.
    QString onlyFolder;
    // The local id of a mail folder by its server id.
    QString localFolderId(const QString &serverId) const;

    bool updateFolders(QList<EasFolderItem> &added, QList<EasFolderItem> &changed,
                       const QStringList &deleted) override;
    bool updateEmails(QList<EasEmailItem> &added, QList<EasEmailItem> &changed, const QStringList &deletedIds,
                      const QString &collectionId) override;
    bool successfullyUpdatedEmails(QList<EasEmailItem> &emails) override;
    bool addSearchResults(QList<EasEmailItem> &found, QList<unsigned long long> &localIds) override;
    QList<EasEmailItem> updatedEmails(const QString &localFolderId) override;
    QList<EasEmailItem> movedEmails() override;
    QStringList deletedEmails(const QString &localFolderId) override;
    // Only the mails it holds; removing one from mails is a removal without
    // a record.
    bool holdsMessage(unsigned long long localMessageId, MessageKind kind, const QString &mark) const override;
    QList<unsigned long long> foreignMessages(const QList<unsigned long long> &localMessageIds) const override;
    bool purgeDeletedEmails(const QString &localFolderId, const QStringList &serverIds) override;
    EasEmailItem queryMessage(const QString &localMessageId) override;
    bool updateMovedEmails(const QList<EasEmailItem> &emails) override;
    bool undoRefusedMoves(const QList<EasEmailItem> &emails) override;
    QString serverUidFromMessageId(unsigned long long localMessageId) override;
    // A mail is told apart by its subject and sender.
    QString mailIdentity(const QString &localMessageId) const override;
    QString mailIdentity(const EasEmailItem &serverMail) const override;
    bool addDeletion(const QString &localFolderId, const QString &serverId) override;
    void cleanUpFolder(const EasFolderItem &folder, QStringList *kept = nullptr,
                       const QSet<QString> *listed = nullptr) override;
    QStringList serverIdsReceivedBefore(const QString &localFolderId, const QDateTime &time) const override;
    QList<EasFolderItem> foldersToSynchronize() override;

private:
    // A local change no longer waits once the server took it or the mail went.
    void forgetUpdates(const QString &serverId);
    // The device moved the mail of this server id out of this folder.
    bool movedAway(const QString &folderId, const QString &serverId) const;
    // A local change of the mail of this local id waits.
    bool hasUpdate(const QString &localId) const;

    QList<EasFolderItem> mFolders;
    int mNextId = 100;
};

#endif // SCRIPTEDMAILSTORAGE_H
