// A developer's tool beside the daemon: makes an account, asks the daemon to
// synchronise it and shows what arrived in the local stores.
#include "accountmaker.h"
#include "exchangeactivesync.h"
#include "storereport.h"
#include "syncwatcher.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>
#include <QThread>

namespace {
// The sync watcher has its own stream onto the same stdout. Lines from both stay in order because
// each ends with Qt::endl, which flushes.
QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

// The password from a file, or from standard input for "-": never from the
// command line, where every user of the machine could read it.
bool readPassword(const QString &path, QString *password)
{
    // True means that the source could be opened. Only the first line counts, and only its line
    // ending is removed, so blanks at either end stay part of the password.
    QFile file;
    const bool opened = path == QLatin1String("-") ? file.open(stdin, QIODevice::ReadOnly)
                                                  : (file.setFileName(path), file.open(QIODevice::ReadOnly));
    if (!opened)
        return false;
    *password = QString::fromUtf8(file.readLine()).remove(QLatin1Char('\n')).remove(QLatin1Char('\r'));
    return true;
}

// The daemon registers its service some moments after it was started.
bool waitForDaemon()
{
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    QElapsedTimer waited;
    waited.start();
    // Asks the bus by a blocking call every 100 ms, so it needs no running event loop. It gives up
    // after 30 seconds, or at once when there is no bus interface to ask.
    while (!bus || !bus->isServiceRegistered(ExchangeActiveSync::EAS_DBUS_SERVICE_NAME)) {
        if (!bus || waited.hasExpired(30000))
            return false;
        QThread::msleep(100);
    }
    return true;
}

// Returns the exit code: 2 for missing arguments or an unreadable password, 1 when the account
// could not be made. On success the id is printed alone, ready to be the ACCOUNT-ID of the other
// commands.
int addAccount(const QCommandLineParser &parser)
{
    // A bare host name gets the http scheme here, which later means port 80 and no secure
    // connection; https has to be written out.
    const QUrl server = QUrl::fromUserInput(parser.value(QStringLiteral("server")));
    const QString user = parser.value(QStringLiteral("user"));
    if (!server.isValid() || server.host().isEmpty() || user.isEmpty()) {
        out() << "add-account needs --server and --user" << Qt::endl;
        return 2;
    }
    QString password;
    if (!readPassword(parser.value(QStringLiteral("password-file")), &password)) {
        out() << "Cannot read the password" << Qt::endl;
        return 2;
    }
    const QString email = parser.isSet(QStringLiteral("email")) ? parser.value(QStringLiteral("email")) : user;
    const quint32 id = AccountMaker(server, user, email).create(password);
    if (!id)
        return 1;
    out() << id << Qt::endl;
    return 0;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
            "add-account --server URL --user NAME [--email ADDRESS] --password-file FILE|-\n"
            "sync ACCOUNT-ID\nchoose-inbox ACCOUNT-ID\nshow ACCOUNT-ID"));
    parser.addHelpOption();
    // The last value of password-file is its default, so add-account without that option reads the
    // password from standard input.
    parser.addOptions({
        {QStringLiteral("server"), QStringLiteral("The server's address."), QStringLiteral("url")},
        {QStringLiteral("user"), QStringLiteral("The user name."), QStringLiteral("name")},
        {QStringLiteral("email"), QStringLiteral("The e-mail address."), QStringLiteral("address")},
        {QStringLiteral("password-file"), QStringLiteral("Where the password is; - for standard input."),
         QStringLiteral("file"), QStringLiteral("-")},
    });
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("add-account, sync, choose-inbox or show"));
    parser.process(app);
    const QStringList arguments = parser.positionalArguments();
    // value() gives an empty string for a missing argument instead of failing. With no command, or
    // no id after it, the number below does not parse and the help is shown.
    const QString command = arguments.value(0);
    if (command == QLatin1String("add-account"))
        return addAccount(parser);

    bool valid = false;
    const quint64 accountId = arguments.value(1).toULongLong(&valid);
    // showHelp ends the process with code 2, so the code below can rely on a known command and a
    // parsed id.
    if (!valid || (command != QLatin1String("sync") && command != QLatin1String("show")
                   && command != QLatin1String("choose-inbox")))
        parser.showHelp(2);
    // These two commands work on the local stores, so they are handled before the wait for the
    // daemon.
    if (command == QLatin1String("choose-inbox"))
        return AccountMaker::chooseInbox(accountId) ? 0 : 1;
    if (command == QLatin1String("show")) {
        StoreReport(accountId).print(out());
        return 0;
    }
    if (!waitForDaemon()) {
        out() << "The daemon is not on the session bus" << Qt::endl;
        return 1;
    }
    SyncWatcher watcher(accountId);
    int result = 0;
    // Connected before start, so that no result can be missed. The captured locals live until main
    // returns, after exec has ended.
    QObject::connect(&watcher, &SyncWatcher::done, &app, [&](int status) {
        result = status;
        app.quit();
    });
    watcher.start();
    app.exec();
    // Statuses below 0 are failures; a protocol or network status is one too.
    return result == 0 ? 0 : 1;
}
