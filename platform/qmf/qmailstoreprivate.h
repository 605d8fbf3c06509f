#ifndef QMAILSTOREPRIVATE_H
#define QMAILSTOREPRIVATE_H

#include "qmailstore.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QSqlQuery>
#include <QStringList>

#include <functional>
#include <memory>

class QMailKeySql;
class QMailSqlStatement;

// The SQLite side of the store and its change notices. Each write runs in
// one IMMEDIATE transaction, so writers of several processes wait for each
// other (busy time-out) instead of failing on a lock upgrade. A committed
// change is announced to this process from its event loop and to the other
// processes through a session-bus signal naming the database file.
class QMailStorePrivate : public QObject
{
    Q_OBJECT
public:
    enum Change {
        AccountsAdded, AccountsUpdated, AccountsRemoved, FoldersAdded, FoldersUpdated, FoldersRemoved,
        MessagesAdded, MessagesUpdated, MessagesRemoved, RecordsAdded, RecordsRemoved
    };

    QMailStorePrivate(QMailStore *store, const QString &path);
    ~QMailStorePrivate() override;

    bool open();
    bool isOpen() const { return mOpen; }

    // A prepared, bound and executed statement; its error is logged and
    // sets lastError. A write with parameters reuses its prepared statement.
    bool exec(QSqlQuery &query, const QString &statement, const QVariantList &values = QVariantList());
    bool exec(const QString &statement, const QVariantList &values = QVariantList());
    // Executes a query and moves to its first row; false when there is none.
    bool selectRow(QSqlQuery &query, const QString &statement, const QVariantList &values);
    QList<quint64> ids(const QString &statement, const QVariantList &values = QVariantList());
    bool begin();
    // The stamp of this write transaction, which every message it writes
    // takes as its version; stays the last one after the commit.
    bool writeStamp(quint64 *stamp);
    quint64 lastStamp() const { return mStamp; }
    // Of the messages read as these (id, version), those stored now as
    // another version or not at all.
    QList<quint64> changedSince(const QList<QPair<quint64, quint64>> &read);
    bool commit();
    void rollback();
    // Runs body in one transaction: all of it is written, or nothing.
    bool transaction(const std::function<bool()> &body);
    static QString idText(const QList<quint64> &ids);
    // QMailStore::setQueryHook's.
    static std::function<void()> queryHook;

    // Queued to this process, sent to the others.
    void announce(Change change, const QList<quint64> &ids);

    bool writeAccount(QMailAccount *account, bool insert);
    bool writeConfiguration(const QMailAccountConfiguration &config);
    QMailAccount readAccount(const QMailAccountId &id);
    QMailAccountConfiguration readConfiguration(const QMailAccountId &id);

    bool writeFolder(QMailFolder *folder, bool insert);
    QMailFolder readFolder(const QMailFolderId &id);
    // The folders and every folder below them.
    QList<quint64> folderSubtree(const QList<quint64> &ids);

    bool writeMetaData(QMailMessageMetaData *message, bool insert);
    // Writes the message's parts; replace removes those it had first.
    bool writeContent(const QMailMessage &message, bool replace);
    QMailMessageMetaData readMetaData(const QString &where, const QVariantList &values);
    // The message with its content, all of one state of the store; an empty
    // one when none matches. Content that cannot be read sets lastError.
    QMailMessage readMessage(const QString &where, const QVariantList &values);
    // Writes every message with write, all or none, and announces them.
    // With changedElsewhere, a message stored as another version than it
    // was read as is left out and named there.
    template<class Message, class Write>
    bool updateMessages(const QList<Message *> &messages, Write write, QList<quint64> *changedElsewhere = nullptr)
    {
        QList<quint64> ids;
        QList<Message *> written;
        QList<quint64> changed;
        const bool ok = transaction([&] {
            QList<QPair<quint64, quint64>> read;
            for (Message *message : messages) {
                if (!message->id().isValid()) {
                    mError = QMailStore::InvalidId;
                    return false;
                }
                read.append(qMakePair(message->id().toULongLong(), message->version()));
            }
            if (changedElsewhere)
                changed = changedSince(read);
            const QSet<quint64> left(changed.cbegin(), changed.cend());
            for (Message *message : messages) {
                if (left.contains(message->id().toULongLong()))
                    continue;
                if (!write(message))
                    return false;
                ids.append(message->id().toULongLong());
                written.append(message);
            }
            return true;
        });
        if (!ok)
            return false;
        for (Message *message : qAsConst(written))
            message->setVersion(mStamp);
        if (changedElsewhere)
            *changedElsewhere = changed;
        announce(MessagesUpdated, ids);
        return true;
    }
    // Removes the messages, leaving records when asked; gives their ids and
    // the accounts that got records.
    void records(const QString &statement, const QVariantList &values, QMailMessageRemovalRecordList *records);
    bool removeMessages(const QList<quint64> &ids, QMailStore::MessageRemovalOption option,
                        QList<quint64> *recordAccounts);

    QMailStore::ErrorCode mError = QMailStore::NoError;

private slots:
    void onNotice(const QString &origin, const QString &path, int change, const QStringList &ids);

private:
    // False when a body's file is gone (a writer replaced it meanwhile) or
    // the parts cannot be read.
    bool readContent(QMailMessage *message, const QString &connection);
    QMailMessageMetaData readMetaData(const QString &where, const QVariantList &values, const QString &connection);
    QString contentPath(const QString &name) const;
    // The body into a new file of the content folder, named in name.
    bool writeBodyFile(quint64 message, const QMailMessageBody &body, QString *name);
    // The files of these messages' parts go once the transaction is in.
    bool dropFiles(const QString &messages);
    void removeFiles(QSet<QString> &names);
    // Removes the content folder's files no row names; in a transaction.
    bool removeStrayFiles();
    // The kept prepared statement of a text, prepared on its first use.
    bool prepared(QSqlQuery &query, const QString &statement);
    // A write of every message, prepared into its slot on its first use.
    QMailSqlStatement *statement(std::unique_ptr<QMailSqlStatement> &slot, const QString &text);
    // Runs a bound write; its error is logged and sets lastError.
    bool run(QMailSqlStatement &statement, const char *what);
    void forgetStatements();
    void emitChange(Change change, const QList<quint64> &ids);

    QMailStore *q;
    QString mPath;
    QString mConnection;
    // Messages are read here, each in a transaction of its own: the main
    // connection may be inside a write, whose lock the read must not wait for.
    QString mReadConnection;
    int mReadDepth = 0;
    QString mOrigin;
    QString mContentDir;
    // This transaction's new body files, and those its rows no longer name.
    QSet<QString> mWrittenFiles;
    QSet<QString> mDroppedFiles;
    bool mOpen = false;
    quint64 mStamp = 0;
    QHash<QString, QSqlQuery> mStatements;
    std::unique_ptr<QMailSqlStatement> mInsertMessage;
    std::unique_ptr<QMailSqlStatement> mUpdateMessage;
    std::unique_ptr<QMailSqlStatement> mInsertField;
    std::unique_ptr<QMailSqlStatement> mInsertPart;
};

#endif // QMAILSTOREPRIVATE_H
