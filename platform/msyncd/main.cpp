// Answers the engine's questions in place of the platform sync daemon.
// Usage: tessaril-msyncd [--synced-externally ACCOUNT-ID]...

#include "synchronizerstandin.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    SynchronizerStandIn synchronizer;

    const QStringList arguments = app.arguments().mid(1);
    for (int i = 0; i < arguments.size(); ++i) {
        // ok stays false for an unknown option, for an option with no id after it and for an id
        // that is not a number, so each of these ends in the usage text and exit code 2.
        bool ok = false;
        if (arguments.at(i) == QLatin1String("--synced-externally") && i + 1 < arguments.size()) {
            const uint id = arguments.at(++i).toUInt(&ok);
            if (ok)
                synchronizer.setSyncedExternally(id, true);
        }
        if (!ok) {
            QTextStream(stderr) << "usage: tessaril-msyncd [--synced-externally ACCOUNT-ID]...\n";
            return 2;
        }
    }

    // The accounts are marked before the name is taken, so even the first question finds them.
    if (!synchronizer.registerOn(QDBusConnection::sessionBus())) {
        QTextStream(stderr) << "com.meego.msyncd is already served on this bus\n";
        return 1;
    }
    return app.exec();
}
