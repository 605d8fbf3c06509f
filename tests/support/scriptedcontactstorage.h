#ifndef SCRIPTEDCONTACTSTORAGE_H
#define SCRIPTEDCONTACTSTORAGE_H

// The account's real contacts store behind a door a test can close (library
// eas-engine-test-support): everything goes to the platform's contacts
// engine as usual, except that the store can be told to refuse the server's
// changes, as when the engine's database is locked or the disk is full.
// Install it before the engine makes its accounts:
//
//   ScriptedContactStorage::install();
//   ... start the engine ...
//   ScriptedContactStorage::of(account)->refuseServerChanges = true;

#include "contactstorage.h"

#include <functional>

class ContactStorageImpl;
class EasAccount;

class ScriptedContactStorage : public ContactStorage
{
    Q_OBJECT
public:
    ScriptedContactStorage(EasAccount &account, QObject *parent = nullptr);

    // Accounts made from now on get a store of this kind.
    static void install();
    static void uninstall();
    static ScriptedContactStorage *of(EasAccount *account);

    ContactStorageImpl *real() const { return mReal; }

    // updateItems() stores nothing and fails.
    bool refuseServerChanges = false;
    // updateItems() stores the changes and then fails, as when the process
    // ends before the engine's database records them.
    bool failAfterStoring = false;
    // Called as updateItems() starts, before the two above are read.
    std::function<void()> beforeStoring;
    // Called as queryChanges() starts: the Sync it goes into leaves after.
    std::function<void()> beforeQuerying;

    bool updateFolders(QList<EasFolderItem> &added, QList<EasFolderItem> &changed,
                       const QStringList &deleted) override;
    bool updateItems(const QString &folderServerId, QList<EasContactsItem> &added, QList<EasContactsItem> &changed,
                     const QStringList &deleted, EasItemsCommon::ServerAdds adds = EasItemsCommon::PlainAdds,
                     const QSet<QString> *listed = nullptr) override;
    bool cleanUpFolder(const EasFolderItem &folder) override;
    bool dropServerContacts(const QString &folderServerId, QStringList *kept = nullptr,
                            const QSet<QString> *listed = nullptr) override;
    bool queryChanges(const EasFolderItem &folder, QList<EasContactsItem> *added, QList<EasContactsItem> *changed,
                      QStringList *deleted) override;
    void uploadedLocalChanges(const QStringList &added, const QStringList &changed, const QStringList &deleted,
                              const QString &collectionId = QString()) override;
    void recordTakenUploads(QList<EasContactsItem> &added, QList<EasContactsItem> &changed,
                            const QStringList &untaken) override;
    void setFailedLocalChangesIds(const QStringList &ids) override;

public slots:
    void onSyncCompleted(EasAccountId accountId, qulonglong requestId, int status) override;

private:
    ContactStorageImpl *mReal = nullptr;
};

#endif // SCRIPTEDCONTACTSTORAGE_H
