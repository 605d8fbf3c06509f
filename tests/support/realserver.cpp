/*
 * Gives tests a running ActiveSync server to work against: it reads the server's settings from an
 * env file, runs the server's seed and change scripts, and speaks DAV, SMTP and IMAP itself to
 * plant items and to look at what the server holds. load() comes first, since it picks the kind of
 * server and fills the values that the address, port and user lookups read. Script runs meet in
 * runNamed(), DAV requests in davCall() and IMAP lookups in imapSearch(). Calls block until an
 * answer or a time limit, and most hand back a text that tells why they failed.
 */
#include "realserver.h"

#include <QDebug>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryFile>
#include <QTimer>

#include <limits>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace {
// Sogo is the default: an unset variable, or a value other than exactly "horde", picks it.
RealServer::Kind chosenKind()
{
    return qgetenv("EAS_TEST_SERVER") == "horde" ? RealServer::Horde : RealServer::Sogo;
}

// Each kind has its own variable and its own default below /tmp, so the two do not share settings
// unless told to. A variable set to nothing counts as unset.
QString settingsPath(RealServer::Kind kind)
{
    const bool horde = kind == RealServer::Horde;
    const QByteArray state = qgetenv(horde ? "EAS_HORDE_STATE" : "EAS_SERVER_STATE");
    if (!state.isEmpty())
        return QString::fromLocal8Bit(state) + QStringLiteral("/env");
    return horde ? QStringLiteral("/tmp/eas-horde/env") : QStringLiteral("/tmp/eas-server/env");
}

// One DAV request of a path below the user's folder; the HTTP status, or 0
// when no answer came. The reply's body goes to replyBody when given.
int davCall(const QUrl &davUrl, const QString &user, const QString &password, const QString &path,
            const QByteArray &verb, const QByteArray &body, const QByteArray &contentType, QString *why,
            QByteArray *replyBody = nullptr, const QByteArray &depth = QByteArray())
{
    QUrl url = davUrl;
    // setPath() replaces the whole path, so the base address's own path is put in front: /dav,
    // user "u" and "Contacts/personal/a.vcf" give /dav/u/Contacts/personal/a.vcf.
    url.setPath(url.path() + QStringLiteral("/%1/%2").arg(user, path));
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64());
    request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    if (!depth.isEmpty())
        request.setRawHeader("Depth", depth);
    QNetworkAccessManager network;
    QNetworkReply *reply = network.sendCustomRequest(request, verb, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Ends the wait after 30 s too. A reply whose headers have not come by then has no status
    // attribute, which toInt() turns into 0, and 0 counts as a failure below.
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (replyBody)
        *replyBody = reply->readAll();
    // The reason is written only outside 2xx; after a success the caller's text is as it was.
    if (status < 200 || status >= 300)
        *why = QStringLiteral("%1 %2: HTTP %3 %4").arg(QString::fromLatin1(verb), url.toString()).arg(status)
                   .arg(reply->errorString());
    delete reply;
    return status;
}

// A blocking IMAP client of the few commands a test needs.
class ImapSession
{
public:
    // Up to 10 s for the connection and 10 s more for each wait for the greeting. Only "* OK" will
    // do, since run() starts with a LOGIN, which a PREAUTH greeting would rule out.
    bool open(const QString &host, quint16 port, QString *why)
    {
        mSocket.connectToHost(host, port);
        QByteArray greeting;
        if (!mSocket.waitForConnected(10000) || !readLine(&greeting) || !greeting.startsWith("* OK")) {
            *why = QStringLiteral("IMAP %1:%2: no greeting (%3)").arg(host).arg(port).arg(mSocket.errorString());
            return false;
        }
        return true;
    }

    // Runs one command; the untagged lines, and the literals they carry.
    bool run(const QByteArray &command, QList<QByteArray> *lines, QList<QByteArray> *literals, QString *why)
    {
        // A new tag for each command, t1, t2 and so on, marks the line that ends its answer.
        const QByteArray tag = "t" + QByteArray::number(++mTag);
        mSocket.write(tag + ' ' + command + "\r\n");
        static const QRegularExpression literal(QStringLiteral("\\{(\\d+)\\}\r\n$"));
        QByteArray line;
        while (readLine(&line)) {
            // The space belongs to the test: without it, tag t1 would also match a line tagged
            // t10.
            if (line.startsWith(tag + ' ')) {
                if (line.startsWith(tag + " OK"))
                    return true;
                *why = QStringLiteral("IMAP refused %1: %2").arg(QString::fromLatin1(command.left(command.indexOf(' '))),
                                                                QString::fromLatin1(line.trimmed()));
                return false;
            }
            // Lines keep their CR LF. Both lists are only added to, so a caller that wants one
            // command's answer alone clears them first.
            lines->append(line);
            // A line that ends in {n} announces a literal: the next n bytes are raw data, which
            // may hold line breaks, so they are read by count. After "* 1 FETCH (BODY[] {5}" come
            // five bytes, and then the rest of the answer, ")", as a line of its own.
            const QRegularExpressionMatch size = literal.match(QString::fromLatin1(line));
            if (size.hasMatch()) {
                QByteArray bytes;
                if (!readBytes(size.captured(1).toInt(), &bytes))
                    break;
                literals->append(bytes);
            }
        }
        *why = QStringLiteral("IMAP: no answer (%1)").arg(mSocket.errorString());
        return false;
    }

    // An IMAP quoted string. Backslashes are doubled before quotes are escaped; the other way
    // round, the backslashes just put before the quotes would be doubled as well.
    static QByteArray quoted(const QString &text)
    {
        QByteArray bytes = text.toUtf8();
        bytes.replace('\\', "\\\\").replace('"', "\\\"");
        return '"' + bytes + '"';
    }

private:
    // The 10 s limit holds for each wait for more data, not for the line as a whole, so a slow
    // server that keeps sending is not cut off.
    bool readLine(QByteArray *line)
    {
        while (!mSocket.canReadLine()) {
            if (!mSocket.waitForReadyRead(10000))
                return false;
        }
        *line = mSocket.readLine();
        return true;
    }

    // Waits until the whole literal is buffered, since read() would otherwise return just the part
    // that has arrived.
    bool readBytes(int count, QByteArray *bytes)
    {
        while (mSocket.bytesAvailable() < count) {
            if (!mSocket.waitForReadyRead(10000))
                return false;
        }
        *bytes = mSocket.read(count);
        return true;
    }

    QTcpSocket mSocket;
    int mTag = 0;
};
// One CardDAV request of a contact of the user's personal address book.
int davRequest(const QUrl &davUrl, const QString &user, const QString &password, const QString &uid,
               const QByteArray &verb, const QByteArray &body, QString *why)
{
    return davCall(davUrl, user, password, QStringLiteral("Contacts/personal/%1.vcf").arg(uid), verb, body,
                   QByteArrayLiteral("text/vcard; charset=utf-8"), why);
}

// Logs in, opens the mailbox read-only and finds the uids of the messages
// whose subject holds the text.
bool imapSearch(ImapSession *imap, const QString &host, quint16 port, const QString &user, const QString &password,
                const QString &mailbox, const QString &subject, QList<QByteArray> *uids, QString *why)
{
    QList<QByteArray> lines;
    QList<QByteArray> literals;
    // The order is the protocol's: log in, open a mailbox, then search it. The first step that
    // fails ends the chain and leaves its reason in why. EXAMINE keeps this connection's search
    // and fetches from changing the mailbox.
    if (!imap->open(host, port, why)
        || !imap->run("LOGIN " + ImapSession::quoted(user) + ' ' + ImapSession::quoted(password), &lines, &literals, why)
        || !imap->run("EXAMINE " + ImapSession::quoted(mailbox), &lines, &literals, why))
        return false;
    // Drops what LOGIN and EXAMINE answered, so that only the search's lines are read below.
    lines.clear();
    if (!imap->run("UID SEARCH SUBJECT " + ImapSession::quoted(subject), &lines, &literals, why))
        return false;
    uids->clear();
    for (const QByteArray &line : qAsConst(lines)) {
        // "* SEARCH 4 7" gives "4" and "7": mid(8) cuts off the first eight characters, and
        // simplified() drops the leading space and the line end.
        if (line.startsWith("* SEARCH"))
            *uids += line.mid(8).simplified().split(' ');
    }
    // A search without a match answers a bare "* SEARCH", and splitting the empty rest yields one
    // empty entry. It would otherwise count as a message.
    uids->removeAll(QByteArray());
    return true;
}

// A server script's time limit: a hang's, not a schedule. A script of few
// items (the seed's defaults among them) ends within seconds on a quiet
// machine; each item it is asked for adds what it takes on a machine several
// times slower (2,000 mails took 166 s to seed on a busy one).
const int kScriptBaseMs = 120000;
const int kSeedMailMs = 250;
const int kSeedDavItemMs = 3000;
const int kSeedSmtpMailMs = 5000;
const int kChangeCommandMs = 10000;

// A script ends with the test that runs it, also a test killed mid-way (a
// seed would otherwise go on filling the server); it stays in the test's
// process group, which a kill of the group reaches. Through sudo only the
// group holds: a set-user-id program drops the parent's death signal.
class ScriptProcess : public QProcess
{
protected:
    // Runs in the child between fork and exec, so the setting applies to the script and not to the
    // test. It outlasts the exec of an ordinary program.
    void setupChildProcess() override { ::prctl(PR_SET_PDEATHSIG, SIGTERM); }
};

// Takes each argument as a possible option with its count in the next one; other arguments add
// nothing, and a count that is no number is 0. "--mails 2000 --events 10" gives 120,000 + 500,000
// + 30,000 = 650,000 ms.
int seedLimitMs(const QStringList &arguments)
{
    qint64 limit = kScriptBaseMs;
    for (int i = 0; i + 1 < arguments.size(); ++i) {
        const QString &option = arguments.at(i);
        const qint64 count = arguments.at(i + 1).toInt();
        if (option == QLatin1String("--mails"))
            limit += count * kSeedMailMs;
        else if (option == QLatin1String("--smtp"))
            limit += count * kSeedSmtpMailMs;
        else if (option == QLatin1String("--events") || option == QLatin1String("--tasks")
                 || option == QLatin1String("--contacts") || option == QLatin1String("--recurring"))
            limit += count * kSeedDavItemMs;
    }
    // Summed in 64 bits and capped, because the wait takes an int: a sum past its range would turn
    // into some other limit.
    return int(qMin<qint64>(limit, std::numeric_limits<int>::max()));
}

// The change script's removals of each user's items with these uids.
QList<QStringList> removalsByUid(const QString &action, const QStringList &users, const QStringList &uids)
{
    // One command for each pair: two users and three uids give six.
    QList<QStringList> commands;
    for (const QString &user : users) {
        for (const QString &uid : uids)
            commands.append({action, QStringLiteral("--user"), user, QStringLiteral("--uid"), uid});
    }
    return commands;
}

// The build has to define EAS_SERVER_SCRIPTS as a string literal, as it is joined with "-horde" at
// compile time. EAS_SERVER_DIR moves the Sogo scripts only.
QString scriptsDirectory(RealServer::Kind kind)
{
    if (kind == RealServer::Horde)
        return QStringLiteral(EAS_SERVER_SCRIPTS "-horde");
    const QByteArray fromEnvironment = qgetenv("EAS_SERVER_DIR");
    return fromEnvironment.isEmpty() ? QStringLiteral(EAS_SERVER_SCRIPTS) : QString::fromLocal8Bit(fromEnvironment);
}
} // namespace

// Has to succeed before the other members are of use, as they read mKind and mValues. Only EAS_URL
// is checked here; another setting that the file lacks shows up as an empty value when it is asked
// for.
bool RealServer::load(QString *why)
{
    mKind = chosenKind();
    QFile file(settingsPath(mKind));
    if (!file.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("No ActiveSync test server: %1 is missing (run %2/start)")
                .arg(file.fileName(), scriptsDirectory(mKind));
        return false;
    }
    // Shell assignments, one a line; values may be quoted.
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        const int equals = line.indexOf(QLatin1Char('='));
        // Covers a line without "=" (-1), blank ones included, and one with no name before it (0).
        if (line.startsWith(QLatin1Char('#')) || equals <= 0)
            continue;
        // Split at the first "=", so a value may hold more of them.
        QString value = line.mid(equals + 1);
        // "a b" in quotes becomes a b. Nothing else of the shell's syntax is applied: escapes and
        // variables stay as written. The size test leaves a lone quote as it is.
        if (value.size() >= 2 && (value.startsWith(QLatin1Char('"')) || value.startsWith(QLatin1Char('\''))))
            value = value.mid(1, value.size() - 2);
        mValues.insert(line.left(equals), value);
    }
    // QUrl takes a bare word such as "localhost" as a valid relative address, so the host is asked
    // for too.
    if (!url().isValid() || url().host().isEmpty()) {
        *why = QStringLiteral("%1 names no EAS_URL").arg(file.fileName());
        return false;
    }
    return true;
}

RealServer::Kind RealServer::kind() const
{
    return mKind;
}

QString RealServer::name() const
{
    return mKind == Horde ? QStringLiteral("horde") : QStringLiteral("sogo");
}

QUrl RealServer::url() const
{
    return QUrl(value(QStringLiteral("EAS_URL")));
}

QUrl RealServer::tlsUrl() const
{
    return QUrl(value(QStringLiteral("EAS_TLS_URL")));
}

QString RealServer::caCertificatePath() const
{
    return value(QStringLiteral("EAS_CA_CERT"));
}

// A name that the file does not set gives an empty string and no error; a port read from it
// becomes 0.
QString RealServer::value(const QString &name) const
{
    return mValues.value(name);
}

// The number is a suffix to the names: "2" reads EAS_USER2, EAS_PASSWORD2 and EAS_EMAIL2. An empty
// one reads the names without a suffix.
RealServer::User RealServer::user(const QString &number) const
{
    return {value(QStringLiteral("EAS_USER") + number), value(QStringLiteral("EAS_PASSWORD") + number),
            value(QStringLiteral("EAS_EMAIL") + number)};
}

// A random 64-bit number in base 36, at most 13 characters, follows the prefix. This keeps the
// items of tests that share a server apart, and lets a search find one test's own.
QString RealServer::newToken(const char *prefix)
{
    return QStringLiteral("%1%2").arg(QLatin1String(prefix)).arg(QRandomGenerator::global()->generate64(), 0, 36);
}

// Runs as root, unlike change(), and with a time limit that grows with the items asked for.
bool RealServer::seed(const QStringList &arguments, QString *output) const
{
    return runScript(QStringLiteral("seed"), arguments, true, seedLimitMs(arguments), output);
}

bool RealServer::change(const QStringList &arguments, QString *output) const
{
    return runScript(QStringLiteral("change"), arguments, false, kScriptBaseMs, output);
}

// For callers that need only the result: the script's output goes to the log if it fails, and is
// dropped otherwise.
bool RealServer::change(const QStringList &arguments) const
{
    QString output;
    if (change(arguments, &output))
        return true;
    qWarning() << arguments << output;
    return false;
}

// Sends many changes through one run of the script, as a file for its batch command. An empty list
// succeeds without starting anything. Each command adds 10 s to the limit: three get 120 + 30 =
// 150 s.
bool RealServer::changes(const QList<QStringList> &commands, QString *output) const
{
    if (commands.isEmpty())
        return true;
    QTemporaryFile file;
    if (!file.open()) {
        *output = QStringLiteral("no temporary file for the changes: ") + file.errorString();
        return false;
    }
    // Compact JSON writes a line break inside an argument as an escape, so each command keeps to
    // one line, such as ["folder-delete","--user","a","--folder","b"].
    for (const QStringList &command : commands)
        file.write(QJsonDocument(QJsonArray::fromStringList(command)).toJson(QJsonDocument::Compact) + '\n');
    // The script opens the file by its name while it is still open here, so the buffered text has
    // to be written out first. The file is removed when the object goes, which is after the script
    // has ended.
    file.flush();
    return runScript(QStringLiteral("change"), {QStringLiteral("batch"), file.fileName()}, false,
                     kScriptBaseMs + kChangeCommandMs * commands.size(), output);
}

bool RealServer::seedMailFolder(const QString &user, const QString &folder, int mails, QString *output) const
{
    // The zeros are given outright, because the seed has defaults of its own for what is not
    // named.
    return seed({QStringLiteral("--user"), user, QStringLiteral("--folder"), folder, QStringLiteral("--mails"),
                 QString::number(mails), QStringLiteral("--events"), QStringLiteral("0"), QStringLiteral("--tasks"),
                 QStringLiteral("0"), QStringLiteral("--contacts"), QStringLiteral("0")},
                output);
}

bool RealServer::putEvent(const QString &user, const QString &uid, const QString &summary, const QString &start,
                          const QString &attendee, QString *output) const
{
    QStringList arguments{QStringLiteral("event-put"), QStringLiteral("--user"), user, QStringLiteral("--uid"), uid,
                          QStringLiteral("--summary"), summary, QStringLiteral("--start"), start};
    // Without an attendee the option is left out altogether, rather than passed with an empty
    // value.
    if (!attendee.isEmpty())
        arguments << QStringLiteral("--attendee") << attendee;
    return change(arguments, output);
}

bool RealServer::putCalendar(const QString &user, const QString &uid, const QByteArray &ics, QString *output) const
{
    QTemporaryFile file;
    if (!file.open()) {
        *output = QStringLiteral("no temporary file for the event: ") + file.errorString();
        return false;
    }
    file.write(ics);
    // Written out before the script reads it. change() returns only after the run, so the local
    // object keeps the file in place long enough.
    file.flush();
    return change({QStringLiteral("event-put"), QStringLiteral("--user"), user, QStringLiteral("--uid"), uid,
                   QStringLiteral("--ics"), file.fileName()},
                  output);
}

// Goes through the change script and needs no password; putContact() sends a whole vCard over
// CardDAV as the user instead.
bool RealServer::putNamedContact(const QString &user, const QString &uid, const QString &name, QString *output) const
{
    return change({QStringLiteral("contact-put"), QStringLiteral("--user"), user, QStringLiteral("--uid"), uid,
                   QStringLiteral("--name"), name},
                  output);
}

// Hands a failure back to the caller, where deleteFolders() only logs it.
bool RealServer::deleteFolder(const QString &user, const QString &folder, QString *output) const
{
    return change({QStringLiteral("folder-delete"), QStringLiteral("--user"), user, QStringLiteral("--folder"), folder},
                  output);
}

// One command for each user, folder and subject, all in one batch: two users, the two default
// folders and one subject make four.
void RealServer::deleteMail(const QStringList &users, const QStringList &subjects, const QStringList &folders) const
{
    QList<QStringList> commands;
    for (const QString &user : users) {
        for (const QString &folder : folders.isEmpty() ? QStringList{QStringLiteral("INBOX"), QStringLiteral("Sent")}
                                                       : folders) {
            for (const QString &subject : subjects)
                commands.append({QStringLiteral("mail-delete"), QStringLiteral("--user"), user,
                                 QStringLiteral("--subject"), subject, QStringLiteral("--folder"), folder,
                                 QStringLiteral("--all")});
        }
    }
    cleanUp(commands);
}

void RealServer::deleteEvents(const QStringList &users, const QStringList &uids) const
{
    cleanUp(removalsByUid(QStringLiteral("event-delete"), users, uids));
}

void RealServer::deleteContacts(const QStringList &users, const QStringList &uids) const
{
    cleanUp(removalsByUid(QStringLiteral("contact-delete"), users, uids));
}

void RealServer::deleteFolders(const QString &user, const QStringList &folders) const
{
    QList<QStringList> commands;
    for (const QString &folder : folders) {
        // An empty name, as of a folder that was never made, would give a command without a
        // target.
        if (!folder.isEmpty())
            commands.append({QStringLiteral("folder-delete"), QStringLiteral("--user"), user,
                             QStringLiteral("--folder"), folder});
    }
    // A folder the test made is there to remove.
    QString output;
    // Calls changes() itself, since cleanUp() would pass over a command that failed.
    if (!changes(commands, &output))
        qWarning() << "clean-up on the server:" << output;
}

// Gives the folders whose names start with the prefix; an empty prefix matches them all. A failed
// command gives an empty list too, so the caller cannot tell it from no match.
QStringList RealServer::mailFolders(const QString &user, const QString &prefix) const
{
    QString output;
    QStringList names;
    if (!change({QStringLiteral("folder-list"), QStringLiteral("--user"), user}, &output))
        return names;
    // An IMAP LIST line: (flags) "delimiter" name, the name quoted or not.
    static const QRegularExpression listLine(QStringLiteral("^\\([^)]*\\) (?:\"[^\"]*\"|NIL) (.+)$"));
    for (const QString &line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // From (\HasNoChildren) "/" "Sent Items" it captures "Sent Items" with its quotes, which
        // go next. A line of another form captures nothing and falls out at the test for an empty
        // name.
        QString name = listLine.match(line.trimmed()).captured(1);
        if (name.size() > 1 && name.startsWith(QLatin1Char('"')) && name.endsWith(QLatin1Char('"')))
            name = name.mid(1, name.size() - 2);
        if (!name.isEmpty() && name.startsWith(prefix))
            names.append(name);
    }
    return names;
}

void RealServer::cleanUp(const QList<QStringList> &commands) const
{
    // An item already gone fails its command, and is no concern of a
    // clean-up; a run that did not end is.
    QString output;
    // changes() returns false in both cases, so the output has to tell them apart. Text without
    // "commands failed", as after a time limit or for a missing script, is logged.
    if (!commands.isEmpty() && !changes(commands, &output) && !output.contains(QLatin1String("commands failed")))
        qWarning() << "clean-up on the server:" << output;
}

bool RealServer::runScript(const QString &name, const QStringList &arguments, bool asRoot, int limitMs,
                           QString *output) const
{
    const QString script = scriptsDirectory(mKind) + QLatin1Char('/') + name;
    // False for a file that does not exist as well, so one test covers both cases.
    if (!QFileInfo(script).isExecutable()) {
        *output = QStringLiteral("%1 is missing (set EAS_SERVER_DIR)").arg(script);
        return false;
    }
    if (!asRoot || geteuid() == 0)
        return runNamed(name, script, arguments, limitMs, output);
    // With -n sudo fails at once where it would ask for a password, instead of waiting out the
    // limit. The two variables are named because sudo by default resets the environment, and the
    // script needs the same state directory as settingsPath(). The script's own name is passed
    // along, so that a time-out message does not speak of "sudo".
    return runNamed(name, QStringLiteral("sudo"),
                    QStringList{QStringLiteral("-n"), QStringLiteral("--preserve-env=EAS_SERVER_STATE,EAS_HORDE_STATE"),
                                script}
                        + arguments,
                    limitMs, output);
}

// For a program outside the scripts' directory: no lookup and no sudo, but the same limit and the
// same rules for success. Messages use the file name alone.
bool RealServer::runProgram(const QString &program, const QStringList &arguments, int limitMs, QString *output)
{
    return runNamed(QFileInfo(program).fileName(), program, arguments, limitMs, output);
}

bool RealServer::runNamed(const QString &name, const QString &program, const QStringList &arguments, int limitMs,
                          QString *output)
{
    // If the limit passes, the destructor kills the process and waits for its end, so it does not
    // run on beyond this function.
    ScriptProcess process;
    // Errors and normal output arrive in one text, which is what the caller gets to show.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // Also false when the program could not be started.
    const bool done = process.waitForFinished(limitMs);
    *output = QString::fromLocal8Bit(process.readAll());
    if (!done)
        *output += QStringLiteral("\n%1 did not end within %2 s").arg(name).arg(limitMs / 1000);
    // The exit code means something only after a normal exit, so a crash is ruled out first.
    return done && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool RealServer::putContact(const QString &user, const QString &password, const QString &uid,
                            const QByteArray &vcard, QString *why) const
{
    const int status = davRequest(QUrl(value(QStringLiteral("EAS_DAV_URL"))), user, password, uid, "PUT", vcard, why);
    return status >= 200 && status < 300;
}

// A contact that is not there counts as a failure, since HTTP 404 lies outside 2xx.
bool RealServer::deleteContact(const QString &user, const QString &password, const QString &uid, QString *why) const
{
    const int status = davRequest(QUrl(value(QStringLiteral("EAS_DAV_URL"))), user, password, uid, "DELETE",
                                  QByteArray(), why);
    return status >= 200 && status < 300;
}

// A small SMTP client without login or encryption. The two addresses make up the envelope only;
// the message's own From and To fields go out as they were given.
bool RealServer::sendMail(const QString &from, const QString &to, const QByteArray &message, QString *why) const
{
    QTcpSocket socket;
    socket.connectToHost(value(QStringLiteral("EAS_SMTP_HOST")), value(QStringLiteral("EAS_SMTP_PORT")).toUShort());
    if (!socket.waitForConnected(10000)) {
        *why = QStringLiteral("SMTP: ") + socket.errorString();
        return false;
    }
    // One command, and the reply's last line must start with the code.
    auto step = [&socket, why](const QByteArray &command, const QByteArray &code) {
        // An empty command only waits: the server speaks first, with its 220 greeting.
        if (!command.isEmpty())
            socket.write(command + "\r\n");
        QByteArray line;
        // A reply may take several lines: "250-SIZE" has a dash in fourth place and goes on, "250
        // HELP" has a space there and is the last.
        do {
            while (!socket.canReadLine()) {
                if (!socket.waitForReadyRead(30000)) {
                    *why = QStringLiteral("SMTP: no answer to %1").arg(QString::fromLatin1(command.left(20)));
                    return false;
                }
            }
            line = socket.readLine();
        } while (line.size() > 3 && line.at(3) == '-');
        if (line.startsWith(code))
            return true;
        *why = QStringLiteral("SMTP: %1 answered %2").arg(QString::fromLatin1(command.left(20)),
                                                          QString::fromLatin1(line.trimmed()));
        return false;
    };
    // Lines that start with a dot are escaped by doubling it.
    QByteArray data = message;
    // Line ends become LF and then CR LF, so a text with either kind, or both, ends up with one CR
    // LF a line. Only then does the search for a dot after CR LF find each line but the first.
    data.replace("\r\n", "\n").replace("\n", "\r\n").replace("\r\n.", "\r\n..");
    // The first line has no CR LF before it, so its dot is doubled here.
    if (data.startsWith('.'))
        data.prepend('.');
    // Each step is sent only after the one before got its code, as the protocol asks. The "\r\n."
    // after the data and the CR LF that step() adds form the mark that ends a message. True needs
    // the answer to QUIT as well.
    return step(QByteArray(), "220") && step("EHLO localhost", "250")
            && step("MAIL FROM:<" + from.toUtf8() + '>', "250") && step("RCPT TO:<" + to.toUtf8() + '>', "250")
            && step("DATA", "354") && step(data + "\r\n.", "250") && step("QUIT", "221");
}

bool RealServer::imapMessages(const QString &user, const QString &password, const QString &mailbox,
                              const QString &subject, QList<QByteArray> *messages, QString *why) const
{
    messages->clear();
    // PEEK fetches the whole message without marking it as seen, so a later look at its flags is
    // not changed by this one.
    return imapFetch(user, password, mailbox, subject, "BODY.PEEK[]", why,
                     [messages](const QList<QByteArray> &, const QList<QByteArray> &literals) {
                         messages->append(literals);
                     });
}

bool RealServer::imapFlags(const QString &user, const QString &password, const QString &mailbox,
                           const QString &subject, QList<QStringList> *flags, QString *why) const
{
    flags->clear();
    static const QRegularExpression list(QStringLiteral("FLAGS \\(([^)]*)\\)"));
    // "FLAGS (\Seen \Answered)" gives two entries. A message without flags still adds an empty
    // list, so the number of lists stays the number of messages found.
    return imapFetch(user, password, mailbox, subject, "FLAGS", why,
                     [flags](const QList<QByteArray> &lines, const QList<QByteArray> &) {
                         QStringList found;
                         for (const QByteArray &line : lines) {
                             const QRegularExpressionMatch match = list.match(QString::fromLatin1(line));
                             if (match.hasMatch())
                                 found += match.captured(1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
                         }
                         flags->append(found);
                     });
}

bool RealServer::imapSubjects(const QString &user, const QString &password, const QString &mailbox,
                              const QString &subject, QList<ImapMessage> *messages, QString *why) const
{
    messages->clear();
    static const QRegularExpression list(QStringLiteral("FLAGS \\(([^)]*)\\)"));
    // The literal may hold more than the one line, hence multi-line matching, where ^ and $ stand
    // at line ends. Field names have no fixed case in mail.
    static const QRegularExpression header(QStringLiteral("^Subject: *(.*)$"),
                                           QRegularExpression::CaseInsensitiveOption
                                                   | QRegularExpression::MultilineOption);
    // One fetch asks for both items, so flags and subject surely belong to the same message: the
    // flags stand in the lines, the field in a literal.
    return imapFetch(user, password, mailbox, subject, "(FLAGS BODY.PEEK[HEADER.FIELDS (SUBJECT)])", why,
                     [messages](const QList<QByteArray> &lines, const QList<QByteArray> &literals) {
                         ImapMessage message;
                         for (const QByteArray &line : lines) {
                             const QRegularExpressionMatch match = list.match(QString::fromLatin1(line));
                             if (match.hasMatch())
                                 message.flags += match.captured(1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
                         }
                         for (const QByteArray &literal : literals) {
                             const QRegularExpressionMatch match = header.match(QString::fromUtf8(literal));
                             if (match.hasMatch())
                                 message.subject = match.captured(1).trimmed();
                         }
                         messages->append(message);
                     });
}

// The search alone gives the number, and no message is fetched. The count is written only on
// success; zero matches are a success too.
bool RealServer::imapCount(const QString &user, const QString &password, const QString &mailbox,
                           const QString &subject, int *count, QString *why) const
{
    ImapSession imap;
    QList<QByteArray> uids;
    if (!imapSearch(&imap, value(QStringLiteral("EAS_IMAP_HOST")), quint16(value(QStringLiteral("EAS_IMAP_PORT")).toUInt()),
                    user, password, mailbox, subject, &uids, why))
        return false;
    *count = uids.size();
    return true;
}

// The shared part of the message lookups. It fetches one uid at a time and calls take() once for
// each, so what a caller collects stays in the order of the search. If a later fetch fails, take()
// has already run for the earlier messages.
bool RealServer::imapFetch(const QString &user, const QString &password, const QString &mailbox,
                           const QString &subject, const QByteArray &items, QString *why,
                           const std::function<void(const QList<QByteArray> &, const QList<QByteArray> &)> &take) const
{
    ImapSession imap;
    QList<QByteArray> uids;
    if (!imapSearch(&imap, value(QStringLiteral("EAS_IMAP_HOST")), quint16(value(QStringLiteral("EAS_IMAP_PORT")).toUInt()),
                    user, password, mailbox, subject, &uids, why))
        return false;
    QList<QByteArray> lines;
    QList<QByteArray> literals;
    for (const QByteArray &uid : qAsConst(uids)) {
        // run() adds to the lists, so without this a message would also be given the lines of
        // those before it.
        lines.clear();
        literals.clear();
        if (!imap.run("UID FETCH " + uid + ' ' + items, &lines, &literals, why))
            return false;
        take(lines, literals);
    }
    // The messages are in hand by now, so a failed LOGOUT does not change the result, though it
    // may leave a text in why.
    imap.run("LOGOUT", &lines, &literals, why);
    return true;
}

bool RealServer::davItems(const QString &user, const QString &password, const QString &collection,
                          QStringList *names, QString *why) const
{
    QByteArray body;
    // Depth 1 asks for the collection and its direct members. The etag is requested just to have a
    // small property; only the addresses in the answer are used.
    const int status = davCall(QUrl(value(QStringLiteral("EAS_DAV_URL"))), user, password, collection + QLatin1Char('/'),
                               "PROPFIND",
                               "<?xml version=\"1.0\"?><propfind xmlns=\"DAV:\"><prop><getetag/></prop></propfind>",
                               QByteArrayLiteral("application/xml; charset=utf-8"), why, &body, "1");
    // 207 Multi-Status is the answer that carries a listing.
    if (status != 207)
        return false;
    names->clear();
    // Every href below the collection names one item.
    const QRegularExpression href(QStringLiteral("<[^>]*href>([^<]*)</[^>]*href>"));
    // The pattern allows a namespace prefix, so <D:href> is found as well as <href>.
    auto it = href.globalMatch(QString::fromUtf8(body));
    while (it.hasNext()) {
        const QString path = QUrl::fromPercentEncoding(it.next().captured(1).toUtf8());
        // ".../personal/a%20b.vcf" gives "a b.vcf". The collection's own address ends in a slash,
        // so its last section is empty and is left out.
        const QString name = path.section(QLatin1Char('/'), -1);
        if (!name.isEmpty())
            names->append(name);
    }
    return true;
}

// The name is taken decoded, as davItems() returns it, since QUrl does the encoding. An empty
// result stands for a failed request, whose reason is dropped, as well as for an empty item.
QByteArray RealServer::davItem(const QString &user, const QString &password, const QString &collection,
                               const QString &name) const
{
    QByteArray body;
    QString why;
    const int status = davCall(QUrl(value(QStringLiteral("EAS_DAV_URL"))), user, password,
                               collection + QLatin1Char('/') + name, "GET", QByteArray(), QByteArray(), &why, &body);
    return status == 200 ? body : QByteArray();
}
