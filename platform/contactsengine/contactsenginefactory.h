#ifndef CONTACTSENGINEFACTORY_H
#define CONTACTSENGINEFACTORY_H

#include <QContactManagerEngineFactory>

// Loaded by QContactManager for the platform's contacts engine. The manager
// parameter "databasePath" names another file than the user's own.
class ContactsEngineFactory : public QtContacts::QContactManagerEngineFactory
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QT_CONTACT_MANAGER_ENGINE_INTERFACE FILE "contactsengine.json")
public:
    QtContacts::QContactManagerEngine *engine(const QMap<QString, QString> &parameters,
                                              QtContacts::QContactManager::Error *error) override;
    QString managerName() const override;
};

#endif // CONTACTSENGINEFACTORY_H
