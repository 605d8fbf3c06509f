#include "tessarileasdaemon.h"

#include "debugtools.h"
#include "request.h"
#include "requestmanager.h"
#include "sendmailrequest.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSettings>
#include <QTextStream>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace {

QFile *gLogFile = nullptr;

QMutex &logFileMutex()
{
    static QMutex mutex;
    return mutex;
}

// EAS_LOCK_FILE moves the lock, so that daemons of separate test runs on one
// machine do not stop each other.
QByteArray lockFilePath()
{
    const QByteArray path = qgetenv("EAS_LOCK_FILE");
    return path.isEmpty() ? QByteArrayLiteral("/var/tmp/eas.lock") : path;
}

// One message makes one line: a caller's folder id or a server's text with
// a line break in it would otherwise forge lines of their own in the log.
QString oneLine(const QString &message)
{
    QString line;
    line.reserve(message.size());
    for (const QChar c : message) {
        if (c == QLatin1Char('\n'))
            line += QLatin1String("\\n");
        else if (c == QLatin1Char('\r'))
            line += QLatin1String("\\r");
        else if (c == QLatin1Char('\t'))
            line += QLatin1String("\\t");
        else if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            line += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            line += c;
    }
    return line;
}

// The category, then the function and line where the message recorded them,
// then the message: the engine's messages record only their category.
QString logText(const QMessageLogContext &context, const QString &message)
{
    QString text;
    if (context.category && *context.category)
        text = QLatin1String(context.category) + QLatin1String(": ");
    const QString function = TessarilEasDaemon::trimFunctionName(QString::fromLatin1(context.function)).trimmed();
    if (!function.isEmpty())
        text += function + (context.line > 0 ? QStringLiteral(", %1: ").arg(context.line) : QStringLiteral(": "));
    return text + oneLine(message);
}

void syslogMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    int priority;
    switch (type) {
    case QtDebugMsg: priority = LOG_DEBUG; break;
    case QtWarningMsg: priority = LOG_WARNING; break;
    case QtCriticalMsg: priority = LOG_CRIT; break;
    case QtFatalMsg: priority = LOG_ALERT; break;
    default: priority = LOG_INFO; break;
    }
    const QString line = QDateTime::currentDateTime().toString(Qt::RFC2822Date) + QLatin1Char(' ')
            + logText(context, message);
    syslog(priority, "%s", line.toLatin1().constData());
}

void fileMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const char *word;
    switch (type) {
    case QtDebugMsg: word = " Debug: "; break;
    case QtWarningMsg: word = " Warning: "; break;
    case QtCriticalMsg: word = " Critical: "; break;
    case QtFatalMsg: word = " Fatal: "; break;
    default: word = " Info: "; break;
    }
    const QString prefix = QDateTime::currentDateTime().toString(Qt::TextDate) + QLatin1String(word);
    const QString text = logText(context, message);
    QMutexLocker locker(&logFileMutex());
    if (!gLogFile)
        return;
    QTextStream stream(gLogFile);
    stream << prefix << text << Qt::endl;
}

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The log file opened for appending, or -1 and why not. What people wrote
// can show in the log at some levels: it is the user's alone, also a file
// of an earlier run that others could read. A link at its name or in place
// of its folder would take the log and its mode to what it leads to, a FIFO
// would hold the start until a reader came, and another user's file is not
// the daemon's to write.
int openLogFile(const QString &path, QString *why)
{
    const QFileInfo info(path);
    const QByteArray folderPath = QFile::encodeName(info.absolutePath());
    const QByteArray name = QFile::encodeName(info.fileName());
    if (name.isEmpty()) {
        *why = QStringLiteral("no file name");
        return -1;
    }
    const int folder = ::open(folderPath.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) {
        const int error = errno;
        struct stat status;
        *why = lstat(folderPath.constData(), &status) == 0 && S_ISLNK(status.st_mode)
                ? QStringLiteral("a symbolic link stands in place of its folder")
                : errorText(error);
        return -1;
    }
    const int flags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    const int descriptor = ::openat(folder, name.constData(), flags, 0600);
    const int error = errno;
    ::close(folder);
    if (descriptor < 0) {
        // A FIFO without a reader refuses a writer that does not wait.
        *why = error == ELOOP ? QStringLiteral("a symbolic link stands there")
             : error == ENXIO ? QStringLiteral("not a regular file")
                              : errorText(error);
        return -1;
    }
    struct stat status;
    if (fstat(descriptor, &status) != 0)
        *why = errorText(errno);
    else if (!S_ISREG(status.st_mode))
        *why = QStringLiteral("not a regular file");
    else if (status.st_uid != geteuid())
        *why = QStringLiteral("owned by another user");
    else
        why->clear();
    if (!why->isEmpty()) {
        ::close(descriptor);
        return -1;
    }
    if ((status.st_mode & 077) != 0)
        fchmod(descriptor, 0600);
    return descriptor;
}

} // namespace

TessarilEasDaemon::TessarilEasDaemon(int &argc, char **argv)
    : QGuiApplication(argc, argv)
{
    acquireInstanceLock();
    if (!arguments().contains(QStringLiteral("-c")))
        setupLogging();
    // Tests wait out the requests' back-off in a fraction of its time.
    bool scaled = false;
    const double scale = qEnvironmentVariable("EAS_TIME_SCALE").toDouble(&scaled);
    if (scaled && scale > 0)
        Request::setBackOffScale(scale);
    // Tests of a kill right after a send's answer came.
    if (qEnvironmentVariableIntValue("EAS_KILL_AFTER_SEND") == 1)
        SendMailRequest::setKillAfterSend(true);
    RequestManager::instance();
}

TessarilEasDaemon::~TessarilEasDaemon()
{
    qInstallMessageHandler(nullptr);
    {
        // A Qt thread may still be in the file handler.
        QMutexLocker locker(&logFileMutex());
        delete gLogFile;
        gLogFile = nullptr;
    }
    closelog();
}

void TessarilEasDaemon::acquireInstanceLock()
{
    const QByteArray path = lockFilePath();
    // Held, never closed, until the process ends; the kernel then frees it.
    const int descriptor = open(path.constData(), O_RDWR | O_CREAT, 0600);
    // std::exit: inside an application class, exit() is QCoreApplication's.
    if (descriptor < 0) {
        const int error = errno;
        qCCritical(eas) << "Error: can't open file:" << QLatin1String(path) << "errno = " << error;
        std::exit(1);
    }
    if (flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        qCWarning(eas) << "daemon already started. Exit";
        std::exit(1);
    }
}

void TessarilEasDaemon::setupLogging()
{
    QSettings settings(QStringLiteral("eas-tessaril"), QString());
    settings.beginGroup(QStringLiteral("logging"));
    const QString logFile = settings.value(QStringLiteral("Tessaril.logfile"), QString()).toString();
    settings.endGroup();

    if (logFile.isEmpty()) {
        openlog("[EAS] ", LOG_PID | LOG_CONS, LOG_USER);
        qInstallMessageHandler(syslogMessageHandler);
        return;
    }
    QString why;
    const int descriptor = openLogFile(logFile, &why);
    if (descriptor < 0) {
        qCCritical(eas).noquote()
                << QStringLiteral("Cannot open the log file %1 (%2): logging to standard error").arg(logFile, why);
        return;
    }
    gLogFile = new QFile;
    if (gLogFile->open(descriptor, QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle)) {
        qInstallMessageHandler(fileMessageHandler);
    } else {
        ::close(descriptor);
        delete gLogFile;
        gLogFile = nullptr;
    }
}

QString TessarilEasDaemon::trimFunctionName(const QString &name)
{
    if (name.isEmpty())
        return name;
    QString trimmed = name;
    const int parenthesis = trimmed.indexOf(QLatin1Char('('));
    if (parenthesis >= 0)
        trimmed.truncate(parenthesis);
    const int blank = trimmed.lastIndexOf(QLatin1Char(' '));
    if (blank >= 0)
        trimmed.remove(0, blank);
    return trimmed;
}
