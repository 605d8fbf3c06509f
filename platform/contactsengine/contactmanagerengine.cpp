#include "contactmanagerengine.h"

#include <QPointer>
#include <QUuid>

namespace QtContactsSqliteExtensions {

namespace {

const QString InstanceParameter = QStringLiteral("instance");
const char ExtensionProperty[] = "qc_sqlite_extension_engine";

// Qt Contacts gives no way from a manager to its engine; the engine names
// itself in its manager parameters and is found here by that name.
QHash<QString, QPointer<ContactManagerEngine>> &liveEngines()
{
    static QHash<QString, QPointer<ContactManagerEngine>> engines;
    return engines;
}

std::function<void()> &storeStartHook()
{
    static std::function<void()> hook;
    return hook;
}

} // namespace

void ContactManagerEngine::setStoreStartHook(const std::function<void()> &hook)
{
    storeStartHook() = hook;
}

void ContactManagerEngine::storeStarts()
{
    // A copy: the hook may set another, or none.
    const std::function<void()> hook = storeStartHook();
    if (hook)
        hook();
}

ContactManagerEngine::ContactManagerEngine()
    : mInstanceKey(QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    // Receivers of collectionContactsChanged may sit in other threads or spy on it.
    qRegisterMetaType<QList<QtContacts::QContactCollectionId>>("QList<QtContacts::QContactCollectionId>");
    liveEngines().insert(mInstanceKey, this);
}

ContactManagerEngine::~ContactManagerEngine()
{
    liveEngines().remove(mInstanceKey);
}

QMap<QString, QString> ContactManagerEngine::managerParameters() const
{
    return {{InstanceParameter, mInstanceKey}};
}

ContactManagerEngine *ContactManagerEngine::byInstanceKey(const QString &key)
{
    return liveEngines().value(key);
}

ContactManagerEngine *contactManagerEngine(QtContacts::QContactManager &manager)
{
    QVariantList engines = manager.property(ExtensionProperty).toList();
    for (const QVariant &entry : qAsConst(engines)) {
        auto *engine = qobject_cast<ContactManagerEngine *>(entry.value<QObject *>());
        if (engine && engine->managerName() == manager.managerName())
            return engine;
    }
    ContactManagerEngine *engine =
        ContactManagerEngine::byInstanceKey(manager.managerParameters().value(InstanceParameter));
    if (!engine || engine->managerName() != manager.managerName())
        return nullptr;
    engines.append(QVariant::fromValue<QObject *>(engine));
    manager.setProperty(ExtensionProperty, engines);
    return engine;
}

} // namespace QtContactsSqliteExtensions
