/*
 * Turns the contacts engine's change notices into a signal that names the server folders touched.
 * The constructor scans the manager for the account's collections and then connects to the engine;
 * each notice is filtered against that list before any server id is looked up.
 */
#include "contactsobserver.h"

#include "contactmanagerengine.h"
#include "debugtools.h"

#include <QContactManager>

QTCONTACTS_USE_NAMESPACE

ContactsObserver::ContactsObserver(quint64 accountId, const QString &applicationName, QContactManager &manager,
                                   QObject *parent)
    : QObject(parent)
    , mAccountId(accountId)
    , mApplicationName(applicationName)
    , mManager(manager)
{
    const auto collections = mManager.collections();
    for (const QContactCollection &collection : collections) {
        // Both must match: a collection under the same account number but another application name
        // is not observed. Missing AccountId metadata reads as 0.
        if (collection.extendedMetaData(QStringLiteral("AccountId")).toInt() == int(mAccountId)
            && collection.extendedMetaData(QStringLiteral("ApplicationName")).toString() == mApplicationName) {
            mObservedCollections.append(collection.id());
        }
    }
    auto *engine = QtContactsSqliteExtensions::contactManagerEngine(mManager);
    if (!engine) {
        qCCritical(eas) << "The contacts engine offers no change notices; local edits are not announced";
        return;
    }
    connect(engine, &QtContactsSqliteExtensions::ContactManagerEngine::collectionContactsChanged, this,
            &ContactsObserver::onCollectionContactsChanged);
}

void ContactsObserver::observeCollection(const QContactCollectionId &collectionId)
{
    // A repeated id is appended again, which does not matter as the list is only searched with
    // contains().
    mObservedCollections.append(collectionId);
}

void ContactsObserver::onCollectionContactsChanged(const QList<QContactCollectionId> &collectionIds)
{
    QList<QString> serverIds;
    for (const QContactCollectionId &id : collectionIds) {
        if (!mObservedCollections.contains(id))
            continue;
        // Read at each notice, so a ServerId stored after the collection was observed still
        // counts; until then its changes go unannounced.
        const QString serverId = mManager.collection(id).extendedMetaData(QStringLiteral("ServerId")).toString();
        if (!serverId.isEmpty() && !serverIds.contains(serverId))
            serverIds.append(serverId);
    }
    if (!serverIds.isEmpty())
        emit localChangesAvailable(serverIds);
}
