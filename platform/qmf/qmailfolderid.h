/*
 * Gives folder ids a type of their own over the numeric base and declares it and its list as meta
 * types, so both can be held in a QVariant.
 */
#ifndef QMAILFOLDERID_H
#define QMAILFOLDERID_H

#include "qmailidbase.h"

#include <QList>

class QMailFolderId : public QMailIdBase<QMailFolderId>
{
public:
    static constexpr const char *TypeName = "QMailFolderId";
    // Folders every store has from its creation.
    enum PredefinedFolderId { LocalStorageFolderId = 1 };

    using QMailIdBase::QMailIdBase;
    // Not explicit, so the enum value can be passed where a folder id is expected.
    QMailFolderId(PredefinedFolderId id) : QMailIdBase(quint64(id)) {}
};

typedef QList<QMailFolderId> QMailFolderIdList;

Q_DECLARE_METATYPE(QMailFolderId)
Q_DECLARE_METATYPE(QMailFolderIdList)

#endif // QMAILFOLDERID_H
