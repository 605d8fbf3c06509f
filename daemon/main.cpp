#include "debugtools.h"
#include "tessarileasdaemon.h"

#include <QThread>

#include <cstdlib>

#include <sqlite3.h>

namespace {
// The databases in this process (the engine's, and the stores' where they
// run in it) grow with the mailboxes; their page caches together stay under
// this, and pages beyond it are read again from the files.
const sqlite3_int64 kDatabaseCacheLimit = 3 * 1024 * 1024;
} // namespace

int main(int argc, char **argv)
{
    setenv("QT_QPA_PLATFORM", "minimal", 1);
    QThread::currentThread()->setObjectName(QStringLiteral("main-thread"));
    DebugTools::init();
    sqlite3_soft_heap_limit64(kDatabaseCacheLimit);
    TessarilEasDaemon daemon(argc, argv);
    return daemon.exec();
}
