#ifndef FOLDERCHANGEREQUEST_H
#define FOLDERCHANGEREQUEST_H

#include "easfolderitem.h"
#include "request.h"

#include <QPointer>
#include <QVector>

class FolderChangeCommand;

// A client's change to the folder hierarchy, given in local folder ids: one
// folder command under the stored FolderSync key; once the server accepted
// it, the same change in the local stores and then, together with the key
// the server issued, in the engine database. The key moves only when all of
// that succeeded. When the stores acted but the database refused, what the
// stores did is recorded, so that the next FolderSync, which reports the
// change again, does not make it twice.
class FolderChangeRequest : public Request
{
    Q_OBJECT
protected:
    // action names the change in messages ("create"), changed the folder
    // after it ("created").
    FolderChangeRequest(quint64 accountId, quint64 requestId, const char *action, const char *changed,
                        QObject *parent);

    // The request's checks and look-ups, then its command, not started;
    // null when a check ended the request.
    virtual FolderChangeCommand *makeCommand() = 0;
    // A reply Status that this kind of request names, the status it ends
    // with, and what is logged with the request's description.
    struct StatusOutcome
    {
        int status;
        int requestStatus;
        const char *message;
    };
    virtual const QVector<StatusOutcome> &statusOutcomes() const = 0;
    // The folder and names of the request, for the log.
    virtual QString describe() const = 0;
    // The type of the folder changed: its store must be there.
    virtual EasFolderItem::FolderType folderType() const = 0;
    // The accepted change as the stores and the database take it; false when
    // the reply cannot be applied (the request has ended).
    virtual bool localChanges(const FolderChangeCommand &command, QList<EasFolderItem> &added,
                              QList<EasFolderItem> &updated, QStringList &deleted) = 0;

    void startRequest() override;
    void cancelRequest() override;

    void fail(int status);
    // False (the request ended with -3) for an empty name.
    bool checkName(const QString &name);
    // The engine database's folder of a local id; false (the request ended
    // with -2) when it has none.
    bool lookUpFolder(const QString &localId, EasFolderItem &folder);
    // The server id of a parent given by its local id; "0" with no folder of
    // its own is the top of the hierarchy. False (the request ended) for an
    // empty id (-3) and for any other id without a folder (-2).
    bool lookUpParent(const QString &localId, QString &serverId);

protected slots:
    void retrySend() override;

private slots:
    void handleFinished(bool success);

private:
    bool processResponse(const FolderChangeCommand &command);
    void releaseCommand();

    const char *mAction;
    const char *mChanged;
    QPointer<FolderChangeCommand> mCommand;
    unsigned int mAttempts = 0;
};

#endif // FOLDERCHANGEREQUEST_H
