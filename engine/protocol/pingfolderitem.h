#ifndef PINGFOLDERITEM_H
#define PINGFOLDERITEM_H

#include <QString>

// One folder a Ping watches: its server id and its content class.
class PingFolderItem
{
public:
    enum ClassId {
        Email = 0,
        Calendar = 1,
        Contacts = 2,
        Tasks = 3,
        Notes = 4,
    };

    QString id() const;
    void setId(const QString &id);
    QString getClass() const;
    void setClass(const QString &folderClass);
    // The class's protocol name; a value outside ClassId leaves it as it was.
    void setClass(ClassId classId);
    void clear();

    bool operator==(const PingFolderItem &other) const
    {
        return mId == other.mId && mClass == other.mClass;
    }

private:
    QString mId;
    QString mClass;
};

#endif // PINGFOLDERITEM_H
