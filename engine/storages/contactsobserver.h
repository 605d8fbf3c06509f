/*
 * Collection ids come in from the contacts manager and leave, filtered to one account and
 * application, as server folder ids in a signal.
 */
#ifndef CONTACTSOBSERVER_H
#define CONTACTSOBSERVER_H

#include <QContactCollectionId>
#include <QObject>

namespace QtContacts {
class QContactManager;
}

// Watches the account's collections for edits made on the phone and names
// their server folders.
class ContactsObserver : public QObject
{
    Q_OBJECT
public:
    ContactsObserver(quint64 accountId, const QString &applicationName, QtContacts::QContactManager &manager,
                     QObject *parent = nullptr);

    void observeCollection(const QtContacts::QContactCollectionId &collectionId);

signals:
    // Carries at least one id, none of them empty or repeated.
    void localChangesAvailable(QList<QString> serverFolderIds);

public slots:
    void onCollectionContactsChanged(const QList<QtContacts::QContactCollectionId> &collectionIds);

private:
    quint64 mAccountId;
    QString mApplicationName;
    // Held by reference and queried at each notice, so it must outlive this object.
    QtContacts::QContactManager &mManager;
    QList<QtContacts::QContactCollectionId> mObservedCollections;
};

#endif // CONTACTSOBSERVER_H
