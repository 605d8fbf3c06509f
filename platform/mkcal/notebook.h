#ifndef MKCAL_NOTEBOOK_H
#define MKCAL_NOTEBOOK_H

#include <QDateTime>
#include <QHash>
#include <QSharedPointer>
#include <QString>

namespace mKCal {

// One calendar of the storage. A notebook is a value the caller edits and
// hands back to the storage (addNotebook, updateNotebook) to make it durable.
class Notebook
{
public:
    typedef QSharedPointer<Notebook> Ptr;
    typedef QList<Ptr> List;

    // A fresh notebook gets a unique uid of its own.
    Notebook(const QString &name, const QString &description);

    QString uid() const { return mUid; }
    void setUid(const QString &uid) { mUid = uid; }
    QString name() const { return mName; }
    void setName(const QString &name) { mName = name; }
    QString description() const { return mDescription; }
    void setDescription(const QString &description) { mDescription = description; }
    QString account() const { return mAccount; }
    void setAccount(const QString &account) { mAccount = account; }
    QString pluginName() const { return mPluginName; }
    void setPluginName(const QString &name) { mPluginName = name; }
    // Kept to the second, in UTC.
    QDateTime syncDate() const { return mSyncDate; }
    void setSyncDate(const QDateTime &date);

    bool isVisible() const { return mVisible; }
    void setIsVisible(bool visible) { mVisible = visible; }
    bool isReadOnly() const { return mReadOnly; }
    void setIsReadOnly(bool readOnly) { mReadOnly = readOnly; }
    bool isRunTimeOnly() const { return mRunTimeOnly; }
    void setRunTimeOnly(bool runTimeOnly) { mRunTimeOnly = runTimeOnly; }
    bool isMaster() const { return mMaster; }
    void setIsMaster(bool master) { mMaster = master; }
    bool eventsAllowed() const { return mEventsAllowed; }
    void setEventsAllowed(bool allowed) { mEventsAllowed = allowed; }
    bool journalsAllowed() const { return mJournalsAllowed; }
    void setJournalsAllowed(bool allowed) { mJournalsAllowed = allowed; }
    bool todosAllowed() const { return mTodosAllowed; }
    void setTodosAllowed(bool allowed) { mTodosAllowed = allowed; }

    void setCustomProperty(const QByteArray &key, const QString &value);
    QString customProperty(const QByteArray &key, const QString &defaultValue = QString()) const;
    QList<QByteArray> customPropertyKeys() const { return mProperties.keys(); }

    // The flags as one number, and back, as the storage keeps them.
    int flags() const;
    void setFlags(int flags);

private:
    QString mUid;
    QString mName;
    QString mDescription;
    QString mAccount;
    QString mPluginName;
    QDateTime mSyncDate;
    QHash<QByteArray, QString> mProperties;
    bool mVisible = true;
    bool mReadOnly = false;
    bool mRunTimeOnly = false;
    bool mMaster = false;
    bool mEventsAllowed = true;
    bool mJournalsAllowed = true;
    bool mTodosAllowed = true;
};

} // namespace mKCal

#endif // MKCAL_NOTEBOOK_H
