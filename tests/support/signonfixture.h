#ifndef SIGNONFIXTURE_H
#define SIGNONFIXTURE_H

#include <QString>
#include <QStringList>
#include <QVariantMap>

// Identities in the single sign-on daemon of the test's own session bus
// (started on demand; its storage lives in the test's home). Every identity
// is open to every client. The calls wait for the daemon's answer.
namespace SignOnFixture {

// A stored identity with the password method; returns its id, 0 on failure.
quint32 createPasswordIdentity(const QString &userName, const QString &secret);
// Replaces the stored secret of an identity, as the account settings do.
bool setSecret(quint32 identityId, const QString &secret);
// A stored identity with the OAuth 2 method and its web_server mechanism.
quint32 createOAuthIdentity();
// Has the OAuth 2 plug-in keep a token for the identity, as if a sign-in had
// fetched it; later sessions with the same session data get it from the
// plug-in's store without any server.
bool provideOAuthToken(quint32 identityId, const QVariantMap &sessionData, const QString &accessToken);
// The session data the engine gives the OAuth 2 plug-in for an account of
// the service's OAuth provider, with the given client id.
QVariantMap serviceOAuthSessionData(const QString &clientId);
// Whether the daemon still knows the identity.
bool identityExists(quint32 identityId);
// The identity's access control list as the daemon keeps it; empty when it
// knows no such identity.
QStringList accessControlList(quint32 identityId);

// Holds the daemon's store for writing, as another writer would, while it
// lives: the daemon's removals wait for it (5 s, its own wait) and then fail.
class StoreWriter
{
public:
    StoreWriter();
    ~StoreWriter();
    bool isHeld() const;

private:
    bool mHeld = false;
};

// Holds the daemon stopped, as a daemon that does not answer, until resumed
// or gone. Calls to it made meanwhile wait on the bus; it answers them once
// resumed.
class StoppedSignOn
{
public:
    StoppedSignOn();
    ~StoppedSignOn();
    bool isStopped() const;
    void resume();

private:
    qint64 mPid = 0;
};

} // namespace SignOnFixture

#endif // SIGNONFIXTURE_H
