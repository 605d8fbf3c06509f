#ifndef CONTACTSTORAGEIMPL_H
#define CONTACTSTORAGEIMPL_H

#include "contactstorage.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <QUrl>

class ContactsObserver;
class EasAccount;

// Only the store's own sources see Qt Contacts; the account's room sees the
// store through StoragesFactory.
namespace QtContacts {
class QContact;
class QContactAddress;
class QContactAnniversary;
class QContactAvatar;
class QContactBirthday;
class QContactCollection;
class QContactCollectionId;
class QContactDetail;
class QContactEmailAddress;
class QContactExtendedDetail;
class QContactFamily;
class QContactManager;
class QContactName;
class QContactNickname;
class QContactNote;
class QContactOnlineAccount;
class QContactOrganization;
class QContactPhoneNumber;
class QContactTag;
class QContactUrl;
}
namespace QtContactsSqliteExtensions {
class ContactManagerEngine;
}

// The account's contacts store over the platform's contacts engine. Server
// contacts are stored in batches that set no change flags; the engine's
// change flags tell the user's own edits, which go back to the server once.
class ContactStorageImpl : public ContactStorage
{
    Q_OBJECT
public:
    // The contacts engine the store writes to.
    static const QString EngineName;
    // Past this many base64 characters a picture goes to the server as a JPEG
    // of at most this many bytes.
    static constexpr int PictureLimit = 49152;
    // A picture file of the device past this size is not read at all: any
    // app that may edit contacts can name any file as one.
    static constexpr qint64 PictureFileLimit = 16 * 1024 * 1024;

    ContactStorageImpl(EasAccount &account, QObject *parent = nullptr);
    ~ContactStorageImpl() override;

    bool updateFolders(QList<EasFolderItem> &added, QList<EasFolderItem> &changed,
                       const QStringList &deleted) override;
    void beginFolderSteps(const QMap<QString, QString> *folderIds) override;
    void endFolderSteps(const QMap<QString, QString> *folderIds) override;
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

    QtContacts::QContactCollection populateCollection(const EasFolderItem &folder) const;

    static bool cleanUpDeletedAccounts(const QList<unsigned long long> &accountIds);
    // Relative to the home directory.
    static QString avatarsDirInHome(unsigned long long accountId);
    // Of the pictures of contacts the phone kept as its own, of no account.
    static QString ownAvatarsDirInHome();
    static void removeAvatars(const QStringList &paths);

    // Conversion between server items and contacts.
    QtContacts::QContact prepareContact(EasContactsItem &item);
    EasContactsItem convertContact(const QtContacts::QContact &contact);
    void easPhoneNumbersToContacts(QtContacts::QContact &contact, const EasContactsItem &item) const;
    // Into the account's folder of pictures unless another is given.
    QUrl saveAvatar(const QByteArray &picture, const QString &directoryInHome = QString()) const;
    // Re-encodes the image in the bytes as a JPEG of at most PictureLimit
    // bytes, in a bounded number of passes; false for no image, and for one
    // not decoded for its size or format (refused set, the warning given).
    static bool compressAvatar(const QByteArray &data, QString &base64, bool *refused = nullptr);
    static QString getRawEmailAddress(const QString &address);
    // One detail read into the item as an upload reads it; false for a
    // kind an upload does not read. Addresses and phone numbers are placed
    // over the whole contact instead.
    static bool readDetail(const QtContacts::QContactDetail &detail, EasContactsItem &item);
    // With left, what finds no slot goes there, unlogged.
    static void processDetailAddresses(const QtContacts::QContact &contact, EasContactsItem &item,
                                       QList<QtContacts::QContactAddress> *left = nullptr);
    static void processPhoneNumbers(const QtContacts::QContact &contact, EasContactsItem &item,
                                    QList<QtContacts::QContactPhoneNumber> *left = nullptr);

public slots:
    void onSyncCompleted(EasAccountId accountId, qulonglong requestId, int status) override;

protected slots:
    void onContactsConfigurationChanged(EasAccountId accountId);
    void onLocalChangesAvailable(QStringList serverFolderIds);

private:
    bool handleAddedFolders(QList<EasFolderItem> &folders);
    bool handleUpdatedFolders(QList<EasFolderItem> &folders);
    bool handleDeletedFolders(const QStringList &serverIds);
    // The folder's collection removed with its contacts; those living in
    // another collection by now keep their pictures. Given changedMeanwhile,
    // a collection holding a contact added or changed on the device is kept,
    // and changedMeanwhile tells it.
    bool removeCollection(const EasFolderItem &folder, bool *changedMeanwhile = nullptr);
    // Moves the contacts only the device held in the folder's collection to
    // an address book of the account that stays; with none staying, the
    // collection stays, and stays is set. changedMeanwhile: a contact to
    // drop was changed after the read, and nothing else was written.
    bool keepDevicesContacts(const QString &serverId, const QStringList &removed, bool *stays,
                             bool *changedMeanwhile);
    // The collection made an address book of the phone's own holding only
    // these contacts (those only the device held); the dropped ones go.
    bool keepAsPhonesOwn(QtContacts::QContactCollection collection, const QList<QtContacts::QContact> &devices,
                         const QList<QtContacts::QContact> &dropped, bool *changedMeanwhile);
    // The collection left holding only these contacts, without the server's
    // ids and with their pictures out of the account's folder; the dropped
    // ones go, and with them their pictures. One changed since it was read
    // stays, the rest is left unwritten, and changedMeanwhile tells it.
    bool keepOnlyDevicesContacts(QtContacts::QContactCollection collection, QList<QtContacts::QContact> devices,
                                 const QList<QtContacts::QContact> &dropped, bool *changedMeanwhile);
    // An address book of the account that stays when these folders go: the
    // default one if it does; a null one when none stays.
    QtContacts::QContactCollection remainingCollection(const QStringList &removed) const;
    void initializeObserver();
    void releaseObserver();
    // The folder's collection of this account; invalid when there is none.
    QtContacts::QContactCollection folderCollection(const QString &serverId) const;
    // The engine's extension object; logs and gives null when the manager's
    // engine has none, so that every caller can fail cleanly.
    QtContactsSqliteExtensions::ContactManagerEngine *extension() const;
    static bool deleteCollection(QtContacts::QContactManager &manager,
                                 const QtContacts::QContactCollectionId &collectionId,
                                 bool *changedMeanwhile = nullptr);

    // The server-id to local-id map of these server ids (into the contact
    // map) and their local-id to avatar and, with records, to slot record
    // maps; false without a contact manager.
    bool readContactMaps(const QString &folderServerId, const QStringList &serverIds, QMap<QString, QUrl> *avatars,
                         QMap<QString, QString> *records = nullptr);
    bool handleAddedContacts(QList<EasContactsItem> &items, QList<QtContacts::QContact> &contacts);
    bool handleUpdatedContacts(const QString &folderServerId, QList<EasContactsItem> &items,
                               QList<QtContacts::QContact> &contacts);
    // The server's removals that reach here are of contacts untouched since
    // the last sync (reconcileServerChanges took out the others): they go,
    // with what only the phone held of them.
    bool handleDeletedContacts(const QString &folderServerId, const QStringList &serverIds,
                               QList<QtContacts::QContact> &contacts, QStringList &avatarPaths);
    // Takes out of the server's adds and changes those of contacts changed
    // or removed on the device (their change goes up instead), out of its
    // removals those of contacts changed on the device (they go up as new
    // ones) and, with byContent, into matched with their local ids, copies
    // of the device's new contacts, matched by content.
    bool reconcileServerChanges(const QString &folderServerId, QList<EasContactsItem> &added,
                                QList<EasContactsItem> &changed, QStringList &removed,
                                QList<EasContactsItem> &matched, bool byContent);
    // Gives the folder's contacts of server ids neither listed nor in the
    // window the server id of an added copy of their content.
    bool followNewServerIds(const QString &folderServerId, const QList<EasContactsItem> &added,
                            const QSet<QString> &listed);
    // Whether the contact read for an upload was written or removed since;
    // forgets the reading.
    bool changedSinceRead(const QString &localId);
    // Moves server adds of known contacts to the changes and changes of
    // unknown ones to the adds.
    void sortServerChanges(const QString &folderServerId, QList<EasContactsItem> &added,
                           QList<EasContactsItem> &changed) const;

    static void processDetailName(const QtContacts::QContactName &detail, EasContactsItem &item);
    static void processDetailAnniversary(const QtContacts::QContactAnniversary &detail, EasContactsItem &item);
    static void processDetailBirthday(const QtContacts::QContactBirthday &detail, EasContactsItem &item);
    static void processDetailEmailAddress(const QtContacts::QContactEmailAddress &detail, EasContactsItem &item);
    static void processDetailNickname(const QtContacts::QContactNickname &detail, EasContactsItem &item);
    static void processDetailTag(const QtContacts::QContactTag &detail, EasContactsItem &item);
    static void processDetailUrl(const QtContacts::QContactUrl &detail, EasContactsItem &item);
    static void processDetailNote(const QtContacts::QContactNote &detail, EasContactsItem &item);
    static void processDetailExtended(const QtContacts::QContactExtendedDetail &detail, EasContactsItem &item);
    static void processDetailFamily(const QtContacts::QContactFamily &detail, EasContactsItem &item);
    static void processDetailOrganization(const QtContacts::QContactOrganization &detail, EasContactsItem &item);
    static void processDetailAccount(const QtContacts::QContactOnlineAccount &detail, EasContactsItem &item);
    static void processDetailAvatar(const QtContacts::QContactAvatar &detail, EasContactsItem &item);
    void writeAvatar(QtContacts::QContact &contact, EasContactsItem &item);

    EasAccount &mAccount;
    QString mApplicationName;
    QMap<QString, QString> mFolderMap;
    // While a reply's folders come in steps (beginFolderSteps()): the
    // caller's folder ids, and the account's collections once read.
    const QMap<QString, QString> *mStepFolderIds = nullptr;
    QHash<QString, QtContacts::QContactCollectionId> mStepCollections;
    bool mStepCollectionsRead = false;
    QMap<QString, QString> mContactMap;
    QtContacts::QContactManager *mManager = nullptr;
    ContactsObserver *mObserver = nullptr;
    // Avatar files replaced or written while a batch is prepared: the old
    // ones go once the batch is stored, the new ones when it is not.
    QStringList mReplacedAvatars;
    QStringList mWrittenAvatars;
    // The contacts as read for the uploads on their way, by local id.
    QHash<QString, QtContacts::QContact> mReadForUpload;
};

#endif // CONTACTSTORAGEIMPL_H
