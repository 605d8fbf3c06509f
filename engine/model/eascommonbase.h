#ifndef EASCOMMONBASE_H
#define EASCOMMONBASE_H

#include <QString>

// Root of the item values: the server's id of the item.
class EasCommonBase
{
public:
    EasCommonBase() = default;
    EasCommonBase(const EasCommonBase &other) = default;
    EasCommonBase &operator=(const EasCommonBase &other) = default;

    QString serverId() const { return mServerId; }
    void setServerId(const QString &serverId) { mServerId = serverId; }

    void clear();

private:
    QString mServerId;
};

#endif // EASCOMMONBASE_H
