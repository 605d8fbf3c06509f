/*
 * Keeps a saved list of sign-on identity ids and works it off against the single sign-on service.
 * Ids enter through note(), which has to come before removeNoted(), since the latter asks only for
 * what the saved list holds. The answers arrive later as signals and end in finish(), where an id
 * leaves the list and finished() is emitted. mUnderWay lives in memory only, so after a restart
 * the ids still saved can be asked again.
 */
#include "identityremoval.h"

#include "debugtools.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSettings>
#include <SignOn/AuthService>
#include <SignOn/Error>
#include <SignOn/Identity>
#include <SignOn/IdentityInfo>

namespace {
const QString kIdentitiesKey = QStringLiteral("removal/identities");

// Beside the daemon's settings, not in them: the file outlives every account.
QSettings *openSettings(QObject *parent)
{
    return new QSettings(QSettings::UserScope, QStringLiteral("eas-tessaril"), QStringLiteral("credentials"), parent);
}
} // namespace

IdentityRemoval::IdentityRemoval(QObject *parent)
    : QObject(parent)
{
}

IdentityRemoval *IdentityRemoval::instance()
{
    // The application object owns the instance. The QPointer turns null when that owner deletes
    // it, so a later call does not return a dangling pointer.
    static QPointer<IdentityRemoval> removal;
    if (!removal)
        removal = new IdentityRemoval(QCoreApplication::instance());
    return removal;
}

QList<quint32> IdentityRemoval::noted() const
{
    QScopedPointer<QSettings> settings(openSettings(nullptr));
    QList<quint32> identityIds;
    for (const QVariant &value : settings->value(kIdentitiesKey).toList()) {
        const quint32 id = value.toUInt();
        // An entry that is not a number converts to 0 and is dropped like a repeated one: saved 7,
        // "x", 7 yields just 7.
        if (id && !identityIds.contains(id))
            identityIds.append(id);
    }
    return identityIds;
}

bool IdentityRemoval::save(const QList<quint32> &identityIds)
{
    QScopedPointer<QSettings> settings(openSettings(nullptr));
    if (identityIds.isEmpty()) {
        settings->remove(kIdentitiesKey);
    } else {
        QVariantList values;
        for (const quint32 id : identityIds)
            values.append(id);
        settings->setValue(kIdentitiesKey, values);
    }
    // Forces the write now, because status() can report a failed write only once it was tried;
    // callers rely on true meaning the list is saved.
    settings->sync();
    if (settings->status() != QSettings::NoError) {
        qCCritical(eas) << "can't save the credentials to remove in" << settings->fileName();
        return false;
    }
    return true;
}

bool IdentityRemoval::note(const QList<quint32> &identityIds)
{
    // Merges with the saved list instead of replacing it: 3, 5 saved and 5, 0, 8 given leaves 3,
    // 5, 8.
    QList<quint32> all = noted();
    for (const quint32 id : identityIds) {
        if (id && !all.contains(id))
            all.append(id);
    }
    return save(all);
}

void IdentityRemoval::removeNoted()
{
    for (const quint32 id : noted()) {
        if (mUnderWay.contains(id))
            continue;
        SignOn::Identity *identity = SignOn::Identity::existingIdentity(id, this);
        // The id stays noted but not under way, and no finished() is emitted for it, so a later
        // call tries it again.
        if (!identity) {
            qCWarning(eas) << "can't reach the credentials" << id << "to remove them";
            continue;
        }
        mUnderWay.insert(id);
        qCInfo(eas) << "removing credentials" << id;
        connect(identity, &SignOn::Identity::removed, this, [this, identity, id] {
            identity->deleteLater();
            finish(id, true);
        });
        connect(identity, &SignOn::Identity::error, this, [this, identity, id](const SignOn::Error &error) {
            identity->deleteLater();
            onError(id, error);
        });
        identity->remove();
    }
}

void IdentityRemoval::onError(quint32 identityId, const SignOn::Error &error)
{
    qCWarning(eas) << "Received an Identity deletion error: type=" << error.type() << ", message:" << error.message();
    // An identity that is already missing counts as removed; otherwise its id would stay in the
    // list and be asked for again and again.
    if (error.type() == SignOn::Error::IdentityNotFound) {
        finish(identityId, true);
    } else if (error.type() == SignOn::Error::PermissionDenied) {
        // Single sign-on refuses an identity it no longer has in the same
        // words as one it keeps from us: its list of identities tells which.
        confirmGone(identityId);
    } else {
        finish(identityId, false);
    }
}

void IdentityRemoval::confirmGone(quint32 identityId)
{
    auto *service = new SignOn::AuthService(this);
    connect(service, &SignOn::AuthService::identities, this,
            [this, service, identityId](const QList<SignOn::IdentityInfo> &identities) {
                service->deleteLater();
                bool listed = false;
                for (const SignOn::IdentityInfo &info : identities)
                    listed |= info.id() == identityId;
                // With 7 asked for, a list of 4 and 7 keeps the note, while 4 and 9, or an empty
                // list, clears it.
                finish(identityId, !listed);
            });
    connect(service, &SignOn::AuthService::error, this, [this, service, identityId](const SignOn::Error &) {
        service->deleteLater();
        // A failed query proves nothing about the identity, so its id stays noted.
        finish(identityId, false);
    });
    service->queryIdentities();
}

void IdentityRemoval::finish(quint32 identityId, bool removed)
{
    // Cleared before the signal below, so a slot of finished() can call removeNoted() and have
    // this id asked again.
    mUnderWay.remove(identityId);
    if (removed) {
        // Read afresh, so that ids noted since the request was sent are not lost by the save.
        QList<quint32> left = noted();
        left.removeAll(identityId);
        if (save(left))
            qCInfo(eas) << "credentials" << identityId << "removed";
    } else {
        qCWarning(eas) << "credentials" << identityId << "not removed; asked again at the next start";
    }
    emit finished(identityId, removed);
}
