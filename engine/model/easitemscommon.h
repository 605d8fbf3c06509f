#ifndef EASITEMSCOMMON_H
#define EASITEMSCOMMON_H

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>

// Enumerations shared by several items; registered so that logs can print names.
namespace EasItemsCommon {
Q_NAMESPACE

// A protocol boolean that the server may leave out.
enum TBoolean : int {
    TUndefined = -1,
    TFalse = 0,
    TTrue = 1,
};
Q_ENUM_NS(TBoolean)

// The format in which the server stores an item's body.
enum NativeBodyType : int {
    NativeBodyTypeUnspecified = -1,
    PlainTextNativeBodyType = 1,
    HTMLNativeBodyType = 2,
    RTFNativeBodyType = 3,
};
Q_ENUM_NS(NativeBodyType)

// The user's answer to a meeting request.
enum UserResponseType : int {
    UserResponseUndefined = 0,
    UserResponseAccepted = 1,
    UserResponseTentativelyAccepted = 2,
    UserResponseDeclined = 3,
    UserResponseMin = UserResponseAccepted,
    UserResponseMax = UserResponseDeclined,
};
Q_ENUM_NS(UserResponseType)

// How a store meets the server's Adds of a collection. While a collection is
// taken again from key "0", the server's copies of items the device changed
// or removed give way to those changes, which go up after; when the reply of
// the Sync before was lost, the device's new items that Sync may have made
// on the server are matched too rather than uploaded again.
enum ServerAdds : int {
    PlainAdds = 0,
    RetakenAdds = 1,
    RetakenAfterLostReply = 2,
};
Q_ENUM_NS(ServerAdds)

// Folds the items a window names more than once into one, in the place of the
// first and with the last version (a change after an add): an id added twice
// makes one item.
template<typename Item>
void mergeRepeatedIds(QList<Item> &added, QList<Item> &changed)
{
    QHash<QString, Item> last;
    for (const QList<Item> *items : {&added, &changed}) {
        for (const Item &item : *items)
            last.insert(item.serverId(), item);
    }
    if (last.size() == added.size() + changed.size())
        return;
    QSet<QString> taken;
    for (QList<Item> *items : {&added, &changed}) {
        QList<Item> merged;
        for (const Item &item : qAsConst(*items)) {
            if (item.serverId().isEmpty())
                merged.append(item);
            else if (!taken.contains(item.serverId())) {
                taken.insert(item.serverId());
                merged.append(last.value(item.serverId()));
            }
        }
        items->swap(merged);
    }
}

} // namespace EasItemsCommon

#endif // EASITEMSCOMMON_H
