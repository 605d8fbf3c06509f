#ifndef SYNCPROFILE_H
#define SYNCPROFILE_H

#include <QMap>
#include <QString>

namespace Buteo {

// A sync profile as the framework hands it to a client plug-in: its name, its
// keys (text by name, such as the account a profile belongs to) and how its
// current run was started.
class SyncProfile
{
public:
    enum SyncType {
        // The user asked for the run.
        ManualSync,
        // The run came on the profile's schedule.
        ScheduledSync
    };

    explicit SyncProfile(const QString &name = QString());

    QString name() const;
    // The key's value; defaultValue when the profile has no such key.
    QString key(const QString &name, const QString &defaultValue = QString()) const;
    void setKey(const QString &name, const QString &value);
    void removeKey(const QString &name);

    SyncType syncType() const;
    void setSyncType(SyncType type);

private:
    QString mName;
    QMap<QString, QString> mKeys;
    SyncType mSyncType = ManualSync;
};

} // namespace Buteo

#endif // SYNCPROFILE_H
