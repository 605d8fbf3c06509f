#ifndef TESSARILEASDAEMON_H
#define TESSARILEASDAEMON_H

#include <QGuiApplication>

// The daemon's application: one instance at a time (a lock file held for the
// process's life), every log message of the process routed to syslog or to a
// log file, and the request manager that does the rest.
class TessarilEasDaemon : public QGuiApplication
{
    Q_OBJECT
public:
    TessarilEasDaemon(int &argc, char **argv);
    ~TessarilEasDaemon() override;

    static QString trimFunctionName(const QString &name);

private:
    static void acquireInstanceLock();
    static void setupLogging();
};

#endif // TESSARILEASDAEMON_H
