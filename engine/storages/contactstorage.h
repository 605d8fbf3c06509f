#ifndef CONTACTSTORAGE_H
#define CONTACTSTORAGE_H

#include "easaccountid.h"
#include "eascontactsitem.h"
#include "easfolderitem.h"
#include "easitemscommon.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QStringList>

// The account's contacts in the platform's contacts store: one collection per
// server contacts folder. Lists passed by reference are in-out: the store
// writes back the local ids and avatar URLs it assigned.
class ContactStorage : public QObject
{
    Q_OBJECT
public:
    explicit ContactStorage(QObject *parent = nullptr) : QObject(parent) {}
    ~ContactStorage() override = default;

    // Creates, updates and removes the collections of contacts folders;
    // folders of other kinds are passed over.
    virtual bool updateFolders(QList<EasFolderItem> &added, QList<EasFolderItem> &changed,
                               const QStringList &deleted) = 0;
    // A reply's folders stored over several updateFolders() calls: until
    // endFolderSteps() the store takes the folders' local ids from
    // folderIds, the server ids to local ids the caller keeps as the engine
    // database holds them, and reads the folders it holds itself once,
    // keeping them by what it writes. The account's requests run one at a
    // time: no other folder change comes between the calls.
    virtual void beginFolderSteps(const QMap<QString, QString> *folderIds) { Q_UNUSED(folderIds) }
    virtual void endFolderSteps(const QMap<QString, QString> *folderIds) { Q_UNUSED(folderIds) }
    // Stores the server's changes of one folder, all or nothing. A change of
    // a contact the store does not know moves to the added items, an add of
    // one it knows to the changed items, so that the caller records them so.
    // While the folder is taken again, adds of contacts changed or removed
    // on the device are left out, and after a lost reply adds that are the
    // device's new contacts by content come back in added with their local
    // ids. A contact the server deletes that holds what the server never
    // had stays, to go up as a new one once the caller drops its mapping.
    // With listed (the server ids the listing named before), a contact kept
    // over the listing whose server id it has not named takes the server id
    // of the one added copy of its content, which comes as a change of it.
    virtual bool updateItems(const QString &folderServerId, QList<EasContactsItem> &added,
                             QList<EasContactsItem> &changed, const QStringList &deleted,
                             EasItemsCommon::ServerAdds adds = EasItemsCommon::PlainAdds,
                             const QSet<QString> *listed = nullptr) = 0;
    // Removes the folder's collection with its contacts and their avatar files.
    virtual bool cleanUpFolder(const EasFolderItem &folder) = 0;
    // Drops the folder's server contacts for a listing from "0": those
    // stored without their mapping when a process ended in between go, and
    // the device's own that never went up stay. With kept, every mapped
    // contact is listed again and stays the same contact, its mapping kept
    // (its server id listed there); without, the server's go. With listed (a
    // whole listing), one of those server ids stays; one it left out is
    // deleted on the server: untouched since the last sync it goes with
    // what only the phone held of it, changed since it stays unmapped to go
    // up as new. False when the contacts could not be read or written.
    virtual bool dropServerContacts(const QString &folderServerId, QStringList *kept = nullptr,
                                    const QSet<QString> *listed = nullptr) = 0;
    // The collection's local changes to upload; null lists are not filled.
    virtual bool queryChanges(const EasFolderItem &folder, QList<EasContactsItem> *added,
                              QList<EasContactsItem> *changed, QStringList *deleted) = 0;
    // These local contacts (by local id) reached the server, in the folder
    // when it is given: a contact moved between folders may await the
    // answers of both.
    virtual void uploadedLocalChanges(const QStringList &added, const QStringList &changed,
                                      const QStringList &deleted, const QString &collectionId = QString()) = 0;
    // Gives the answered uploads the record of the slot values the server
    // holds of them now; changes of the untaken server ids (not taken, or
    // with the server's version at hand) keep the record of that version.
    virtual void recordTakenUploads(QList<EasContactsItem> &added, QList<EasContactsItem> &changed,
                                    const QStringList &untaken) = 0;
    virtual void setFailedLocalChangesIds(const QStringList &ids) = 0;

public slots:
    virtual void onSyncCompleted(EasAccountId accountId, qulonglong requestId, int status) = 0;

signals:
    // Local edits wait for upload in these folders (local folder ids).
    void changesAvailable(QStringList localFolderIds);
};

#endif // CONTACTSTORAGE_H
