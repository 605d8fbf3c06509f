#ifndef MAILSTORAGEDOUBLE_H
#define MAILSTORAGEDOUBLE_H

// A mail store that holds given MIME texts by local message id, and a way to
// give a command that store in place of its account's (library
// eas-engine-test-support).

#include "scriptedmailstorage.h"

#include <QHash>
#include <QSharedPointer>

#include <utility>

class MailStorageDouble : public ScriptedMailStorage
{
    Q_OBJECT
public:
    void setMime(quint64 localMessageId, const QString &mime);
    void setServerUid(quint64 localMessageId, const QString &serverUid);
    // How often queryMessage() was asked.
    int queries() const { return mQueries; }

    EasEmailItem queryMessage(const QString &localMessageId) override;
    QString serverUidFromMessageId(unsigned long long localMessageId) override;

private:
    QHash<quint64, QString> mMime;
    QHash<quint64, QString> mServerUids;
    int mQueries = 0;
};

// The command, reading this store (null: an account without mail service).
template <typename Command>
class OnMailStorage : public Command
{
public:
    template <typename... Arguments>
    explicit OnMailStorage(QSharedPointer<MailStorage> storage, Arguments &&...arguments)
        : Command(std::forward<Arguments>(arguments)...)
        , mStorage(std::move(storage))
    {
    }

protected:
    QSharedPointer<MailStorage> mailStorage() const override { return mStorage; }

private:
    QSharedPointer<MailStorage> mStorage;
};

#endif // MAILSTORAGEDOUBLE_H
