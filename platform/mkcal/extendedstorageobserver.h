#ifndef MKCAL_EXTENDEDSTORAGEOBSERVER_H
#define MKCAL_EXTENDEDSTORAGEOBSERVER_H

#include <QString>

namespace mKCal {

class ExtendedStorage;

// Told about changes of the stored data, from the event loop, never from
// inside a storage call.
class ExtendedStorageObserver
{
public:
    virtual ~ExtendedStorageObserver() = default;
    // Something in the storage file changed, by this process or another.
    virtual void storageModified(ExtendedStorage *storage, const QString &info) = 0;
    virtual void storageProgress(ExtendedStorage *storage, const QString &info) = 0;
    virtual void storageFinished(ExtendedStorage *storage, bool error, const QString &info) = 0;
};

} // namespace mKCal

#endif // MKCAL_EXTENDEDSTORAGEOBSERVER_H
