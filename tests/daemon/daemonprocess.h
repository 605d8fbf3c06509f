#ifndef DAEMONPROCESS_H
#define DAEMONPROCESS_H

#include <QByteArrayList>
#include <QProcess>
#include <QStringList>

// The built daemon program run by a test, with the test's environment (its
// accounts database, its private bus and lock file), the device said to be
// online, and the wait for enabled accounts shortened.
class DaemonProcess
{
public:
    explicit DaemonProcess(int accountsCheckInterval = 60000);
    ~DaemonProcess();

    void setEnvironment(const QString &name, const QString &value);
    // Starts it and waits until its service is on the bus; false when it is not.
    bool start(const QStringList &arguments = {QStringLiteral("-c")});
    // Starts it without waiting for anything.
    void launch(const QStringList &arguments = {QStringLiteral("-c")});
    // Waits for the end: its exit status, -1 when it does not end in time or crashed.
    int waitForExit(int timeout = 20000);
    bool isRunning() const;
    qint64 processId() const;
    // Ends it with SIGKILL and waits for the end.
    void kill();
    // What it wrote to its standard output and error so far.
    QString errorOutput();

    // A user's password, which no daemon of the test may write, nor the
    // Basic credentials made of it.
    static void addSecret(const QString &userName, const QString &password);
    // What the daemons of the test that have ended wrote of a secret or of
    // an Authorization header, one line each; empties the list. Call it
    // where a test function ends (cleanup).
    static QStringList takeLeaks();

private:
    void scanForSecrets();

    QProcess mProcess;
    QString mErrors;
};

#endif // DAEMONPROCESS_H
