#ifndef IDENTITYREMOVAL_H
#define IDENTITYREMOVAL_H

#include <QObject>
#include <QSet>

namespace SignOn {
class Error;
}

// Removes the single sign-on identities of wiped accounts. Each identity is
// noted in a settings file of the daemon before its removal is asked and
// forgotten only once single sign-on confirms it is gone, so a removal that
// was refused, or cut short by a stop, is asked again at the next start.
class IdentityRemoval : public QObject
{
    Q_OBJECT
public:
    static IdentityRemoval *instance();

    // Notes the identities (0 stands for none); false when the note cannot be saved.
    bool note(const QList<quint32> &identityIds);
    // Asks single sign-on to remove every noted identity not already asked.
    void removeNoted();
    // The identities still to remove, as saved.
    QList<quint32> noted() const;

signals:
    // One answer of single sign-on: the identity is gone, or still there.
    void finished(quint32 identityId, bool removed);

private:
    explicit IdentityRemoval(QObject *parent);
    void onError(quint32 identityId, const SignOn::Error &error);
    void confirmGone(quint32 identityId);
    void finish(quint32 identityId, bool removed);
    bool save(const QList<quint32> &identityIds);

    QSet<quint32> mUnderWay;
};

#endif // IDENTITYREMOVAL_H
