#include "debugtools.h"
#include "tessarileasdaemon.h"

#include <QThread>

#include <cstdlib>

int main(int argc, char **argv)
{
    setenv("QT_QPA_PLATFORM", "minimal", 1);
    QThread::currentThread()->setObjectName(QStringLiteral("main-thread"));
    DebugTools::init();
    TessarilEasDaemon daemon(argc, argv);
    return daemon.exec();
}
