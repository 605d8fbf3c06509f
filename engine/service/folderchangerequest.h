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
public:
    // A reply Status that one kind of change names, the status the request
    // ends with, and what is logged with the request's description.
    struct StatusOutcome
    {
        int status;
        int requestStatus;
        const char *message;
    };
    // What sets one kind of change apart besides its command and its
    // change: the command the server must offer, the words of its messages
    // (action "create", the folder after it "created") and its own statuses.
    struct Kind
    {
        const char *command;
        const char *action;
        const char *changed;
        QVector<StatusOutcome> outcomes;
    };

protected:
    // The folder and the parent by local ids, and the name; each kind uses
    // those it needs and leaves the others empty. kind must outlive the
    // request.
    FolderChangeRequest(quint64 accountId, quint64 requestId, const Kind &kind, const QString &localId,
                        const QString &parentLocalId, const QString &displayName, QObject *parent);

    // The request's checks and look-ups, then its command, not started;
    // null when a check ended the request.
    virtual FolderChangeCommand *makeCommand() = 0;
    // The accepted change as the stores and the database take it; false when
    // the reply cannot be applied (the request has ended).
    virtual bool localChanges(const FolderChangeCommand &command, QList<EasFolderItem> &added,
                              QList<EasFolderItem> &updated, QStringList &deleted) = 0;

    QString commandName() const override;
    void startRequest() override;
    void cancelRequest() override;

    void fail(int status);
    // False (the request ended with -3) for an empty name.
    bool checkName();
    // mFolder from the engine database by mLocalId; false (the request ended
    // with -2) when it has none.
    bool lookUpFolder();
    // mParentServerId from mParentLocalId; "0" with no folder of its own is
    // the top of the hierarchy. False (the request ended) for an empty id
    // (-3) and for any other id without a folder (-2).
    bool lookUpParent();

    const QString mLocalId;
    const QString mParentLocalId;
    const QString mDisplayName;
    QString mParentServerId;
    // The folder changed, as the database knows it; its type says which
    // store must be there.
    EasFolderItem mFolder;

protected slots:
    void retrySend() override;

private slots:
    void handleFinished(bool success);

private:
    // The folder and names of the request, for the log.
    QString describe() const;
    bool processResponse(const FolderChangeCommand &command);

    const Kind &mKind;
    QPointer<FolderChangeCommand> mCommand;
};

#endif // FOLDERCHANGEREQUEST_H
