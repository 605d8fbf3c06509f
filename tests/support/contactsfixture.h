#ifndef CONTACTSFIXTURE_H
#define CONTACTSFIXTURE_H

#include "enginefixture.h"
#include "eascontactsitem.h"
#include "easfolderitem.h"

#include <QList>
#include <QSet>
#include <QStringList>

class ContactStorageImpl;
class EasAccount;

// Engine accounts with their contacts stores over the platform's contacts
// engine, and the steps of a synchronisation that the requests would take
// around a store: folders and mappings written to the engine database.
class ContactsFixture
{
public:
    // Starts the engine over this many enabled accounts whose contacts
    // service uploads local edits; false when they do not get ready.
    bool start(int accounts = 1);
    // Starts the engine over one account of a real server (host:port, plain
    // HTTP) with these credentials instead.
    bool startWithServer(const QString &host, int port, const QString &userName, const QString &password);

    EngineFixture &engine();
    EasAccount *account(int index = 0) const;
    ContactStorageImpl *store(int index = 0) const;

    // A contacts folder of the server, as a folder-hierarchy update brings it.
    EasFolderItem addFolder(const QString &serverId, const QString &name = QStringLiteral("Contacts"),
                            EasFolderItem::FolderType type = EasFolderItem::DefaultContactsFolder, int index = 0);
    // The server's changes of one folder stored, and on success their
    // mappings recorded, as a synchronisation records them; with listed, as
    // a window of a listing after the windows that named those server ids.
    bool applyServerChanges(const QString &folderServerId, QList<EasContactsItem> &added,
                            QList<EasContactsItem> &changed, const QStringList &deleted = QStringList(),
                            int index = 0, EasItemsCommon::ServerAdds adds = EasItemsCommon::PlainAdds,
                            const QSet<QString> *listed = nullptr);

    // The contacts the server adds in a Sync reply fixture.
    static QList<EasContactsItem> serverContacts(const QString &fixture);

private:
    EngineFixture mEngine;
    QList<quint64> mAccountIds;
};

#endif // CONTACTSFIXTURE_H
