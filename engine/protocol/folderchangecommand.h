#ifndef FOLDERCHANGECOMMAND_H
#define FOLDERCHANGECOMMAND_H

#include "baseprotocolcommand.h"

class FolderChangeResponseParser;

// A change to the server's folder hierarchy (FolderCreate, FolderUpdate,
// FolderDelete), made under the stored FolderSync key. After a parsed reply
// the status is the reply's Status and syncKey() the key the server issued
// with it. A run with missing inputs ends at once with -3, nothing sent.
class FolderChangeCommand : public BaseProtocolCommand
{
    Q_OBJECT
public:
    static constexpr int InvalidInputStatus = -3;

    ~FolderChangeCommand() override;

    void setSyncKey(const QString &syncKey);
    QString syncKey() const;

public slots:
    // After the end of a run it does nothing.
    void stop() override;

protected:
    // Reads a reply that carries no more than the status and the key.
    void handleFinished(QNetworkReply *reply) override;

    // The action names the command in its traces ("create").
    FolderChangeCommand(quint64 accountId, const char *action, QObject *parent);

    // Begins the run and checks the sync key; false when the run does not
    // go on (a run it began has ended).
    bool beginChange(QNetworkRequest &request, const QString &command);
    // Ends the run when the input is empty: the message and the input are
    // logged, status -3. False when it ended the run.
    bool checkInput(const QString &input, const char *message);
    // Ends the run over an input it cannot send: status -3.
    void endInvalid();
    // Posts the body; false when the run ended unsent.
    bool postChange(const QNetworkRequest &request, const QByteArray &body);
    // Reads the reply into the parser and takes its status and sync key;
    // false when the run has ended.
    bool readReply(QNetworkReply *reply, FolderChangeResponseParser &parser);

private:
    QString mSyncKey;
    QByteArray mSendingTitle;
    QByteArray mReplyTitle;
    QByteArray mParsedMessage;
};

#endif // FOLDERCHANGECOMMAND_H
