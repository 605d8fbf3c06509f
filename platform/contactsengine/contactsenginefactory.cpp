/*
 * Creates the SQLite contacts engine for the file named by the databasePath parameter, or for the
 * default file, and returns it only if it is valid.
 */
#include "contactsenginefactory.h"

#include "contactsdatabase.h"
#include "contactssqliteengine.h"

QTCONTACTS_USE_NAMESPACE

QContactManagerEngine *ContactsEngineFactory::engine(const QMap<QString, QString> &parameters,
                                                     QContactManager::Error *error)
{
    const QString path = parameters.value(QStringLiteral("databasePath"), ContactsDatabase::defaultPath());
    auto *engine = new ContactsSqliteEngine(path);
    if (!engine->isValid()) {
        // The caller gets null and could not free the engine.
        delete engine;
        *error = QContactManager::UnspecifiedError;
        return nullptr;
    }
    return engine;
}

QString ContactsEngineFactory::managerName() const
{
    return ContactsSqliteEngine::EngineName;
}
