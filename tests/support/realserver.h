#ifndef REALSERVER_H
#define REALSERVER_H

// One of the project's loopback ActiveSync test servers, for the tests
// labelled "integration" (library eas-test-support): SOGo (tests/server) or,
// with EAS_TEST_SERVER=horde, Horde (tests/server-horde); CTest runs each
// integration test against both.
//
// Their start scripts write the settings to $EAS_SERVER_STATE/env (by default
// /tmp/eas-server/env) and $EAS_HORDE_STATE/env (/tmp/eas-horde/env). Without
// that file a test is skipped, except in CI (CI=true), where it fails:
//
//   void initTestCase() { EAS_REQUIRE_REAL_SERVER(mServer); ... }
//
// What one server cannot show is skipped there alone, with the reason:
//
//   EAS_SKIP_ON_SERVER(mServer, RealServer::Horde, "sends no PolicyKey");

#include <QMap>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QUrl>

#include <functional>

#define EAS_REQUIRE_REAL_SERVER(server)                                                        \
    do {                                                                                       \
        QString why_;                                                                          \
        if (!(server).load(&why_)) {                                                           \
            if (qgetenv("CI") == "true")                                                       \
                QFAIL(qPrintable(why_));                                                       \
            QSKIP(qPrintable(why_));                                                           \
        }                                                                                      \
    } while (false)

#define EAS_SKIP_ON_SERVER(server, skipped, reason)                                             \
    do {                                                                                       \
        if ((server).kind() == (skipped))                                                      \
            QSKIP(qPrintable((server).name() + QStringLiteral(": ") + QStringLiteral(reason))); \
    } while (false)

class RealServer
{
public:
    enum Kind { Sogo, Horde };

    // One of the server's test users.
    struct User
    {
        QString name;
        QString password;
        QString address;
    };

    // Reads the settings file of the server EAS_TEST_SERVER names ("sogo",
    // the default, or "horde"); false, with the reason, when there is none.
    bool load(QString *why);

    Kind kind() const;
    // "sogo" or "horde".
    QString name() const;

    // EAS_URL and EAS_TLS_URL: the endpoint over HTTP and over HTTPS.
    QUrl url() const;
    QUrl tlsUrl() const;
    // The CA that signed the HTTPS certificate.
    QString caCertificatePath() const;
    // One of the settings by name ("EAS_USER3", "EAS_PASSWORD3", ...).
    QString value(const QString &name) const;
    // The user numbered in the settings ("" for the first, then "2", "3"
    // ...): EAS_USER, EAS_PASSWORD and EAS_EMAIL of the number; an empty
    // name when there is none.
    User user(const QString &number) const;
    // A text no other run of any test has, to begin with the prefix: the
    // subjects, uids and folder names of a run's own on the shared server.
    static QString newToken(const char *prefix);

    // Runs the server's seed script with these arguments, as root (through
    // sudo when the test is not root: it writes into the maildirs); false,
    // with its output, when it fails. Its time limit grows with the items it
    // is asked to make, so that a slow machine's honest seed ends.
    bool seed(const QStringList &arguments, QString *output) const;
    // Runs a program of a test or benchmark that works on the server as its
    // scripts do: in the caller's process group, ended when the caller dies.
    // The same answer.
    static bool runProgram(const QString &program, const QStringList &arguments, int limitMs, QString *output);
    // Runs the server's change script, a change another client of the
    // server makes ("mail-send", "event-delete", ...); the same answer.
    bool change(const QStringList &arguments, QString *output) const;
    // The same, the arguments and the output shown as a warning when it
    // fails, for a test that only checks that it worked.
    bool change(const QStringList &arguments) const;
    // Runs many such changes in one run of the change script, over one IMAP
    // connection a user, each one's arguments as change takes them; false,
    // with the output, when any of them failed.
    bool changes(const QList<QStringList> &commands, QString *output) const;
    // Seeds a new mail folder of the user with mails alone: message i has the
    // subject "Seed message i of N" (see the seed script); the same answer.
    bool seedMailFolder(const QString &user, const QString &folder, int mails, QString *output) const;
    // Puts an event into the user's calendar, as another client
    // would; an attendee's name makes it an invitation. The same answer.
    bool putEvent(const QString &user, const QString &uid, const QString &summary, const QString &start,
                  const QString &attendee, QString *output) const;
    // Puts a whole iCalendar text, the events of one uid, into the user's
    // calendar, as another client would; the same answer.
    bool putCalendar(const QString &user, const QString &uid, const QByteArray &ics, QString *output) const;
    // Puts a contact of that name ("First Last") into the user's address
    // book, as another client would; the same answer.
    bool putNamedContact(const QString &user, const QString &uid, const QString &name, QString *output) const;
    // Removes one of the user's folders, with its mails; the same answer.
    bool deleteFolder(const QString &user, const QString &folder, QString *output) const;

    // A test's clean-up, each in one run of the change script whatever the
    // number of items; what is already gone is passed over. Set a clean-up
    // up before the set-up it undoes (a name in a list cleanup() reads, a
    // scope guard), so that a set-up that fails half-way or runs out of time
    // leaves nothing behind.
    //
    // Removes the users' mails whose subject holds one of the texts, in the
    // folders named (INBOX and Sent when none is).
    void deleteMail(const QStringList &users, const QStringList &subjects,
                    const QStringList &folders = QStringList()) const;
    // Removes the users' events with these uids.
    void deleteEvents(const QStringList &users, const QStringList &uids) const;
    // Removes the users' contacts with these uids.
    void deleteContacts(const QStringList &users, const QStringList &uids) const;
    // Removes the user's folders, with their mails; empty names are passed
    // over, and a folder not removed is warned of.
    void deleteFolders(const QString &user, const QStringList &folders) const;
    // The names of the user's mail folders that start with the prefix.
    QStringList mailFolders(const QString &user, const QString &prefix) const;
    // Hands a whole message to the server's SMTP service (EAS_SMTP_HOST and
    // EAS_SMTP_PORT) for local delivery; false, with the reason, when it is
    // refused.
    bool sendMail(const QString &from, const QString &to, const QByteArray &message, QString *why) const;

    // Stores a vCard in the user's personal address book over CardDAV
    // (EAS_DAV_URL), as another client of the server would, and removes it
    // again; false, with the reason, when the server refuses.
    bool putContact(const QString &user, const QString &password, const QString &uid, const QByteArray &vcard,
                    QString *why) const;
    bool deleteContact(const QString &user, const QString &password, const QString &uid, QString *why) const;

    // The whole texts of the messages in the user's mailbox whose subject
    // holds the text, read over IMAP (EAS_IMAP_HOST, EAS_IMAP_PORT) without
    // changing anything there: no flag is set, nothing is moved. False, with
    // the reason, when the server cannot be asked.
    bool imapMessages(const QString &user, const QString &password, const QString &mailbox, const QString &subject,
                      QList<QByteArray> *messages, QString *why) const;
    // How many messages of the mailbox have a subject that holds the text.
    bool imapCount(const QString &user, const QString &password, const QString &mailbox, const QString &subject,
                   int *count, QString *why) const;
    // The flags ("\Seen", "\Flagged" ...) of each of those messages, read
    // the same way.
    bool imapFlags(const QString &user, const QString &password, const QString &mailbox, const QString &subject,
                   QList<QStringList> *flags, QString *why) const;
    // The subject and the flags of each of those messages, read the same way.
    struct ImapMessage
    {
        QString subject;
        QStringList flags;
    };
    bool imapSubjects(const QString &user, const QString &password, const QString &mailbox, const QString &subject,
                      QList<ImapMessage> *messages, QString *why) const;
    // The names of the items in one of the user's DAV collections
    // ("Contacts/personal", "Calendar/personal"), as another client lists
    // them; false, with the reason, when the server refuses.
    bool davItems(const QString &user, const QString &password, const QString &collection, QStringList *names,
                  QString *why) const;
    // The text of one item of such a collection; empty when there is none.
    QByteArray davItem(const QString &user, const QString &password, const QString &collection,
                       const QString &name) const;

private:
    // Each message of the mailbox whose subject holds the text, its FETCH of
    // these items handed to take: the untagged lines and their literals.
    bool imapFetch(const QString &user, const QString &password, const QString &mailbox, const QString &subject,
                   const QByteArray &items, QString *why,
                   const std::function<void(const QList<QByteArray> &, const QList<QByteArray> &)> &take) const;
    // False, with the output, when the script fails or does not end within
    // limitMs (the output then says so).
    bool runScript(const QString &name, const QStringList &arguments, bool asRoot, int limitMs, QString *output) const;
    // runProgram, the program called by that name in the output.
    static bool runNamed(const QString &name, const QString &program, const QStringList &arguments, int limitMs,
                         QString *output);
    // Runs changes of a clean-up, warning only of a run that did not end.
    void cleanUp(const QList<QStringList> &commands) const;

    QMap<QString, QString> mValues;
    Kind mKind = Sogo;
};

#endif // REALSERVER_H
