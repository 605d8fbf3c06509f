#include "messageserverhost.h"

#include <QCommandLineParser>
#include <QCoreApplication>

// The message server: serves the messaging actions of every process on the
// session bus through the message-service plug-ins of a folder.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("tessaril-messageserver"));

    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption plugins(QStringLiteral("plugins"),
                                     QStringLiteral("Folder of the message-service plug-ins (else "
                                                    "TESSARIL_QMF_PLUGINS, else Qt's messageservices)."),
                                     QStringLiteral("folder"));
    parser.addOption(plugins);
    parser.process(app);

    QString folder = parser.value(plugins);
    if (folder.isEmpty())
        folder = qEnvironmentVariable("TESSARIL_QMF_PLUGINS");
    MessageServerHost host(folder);
    if (!host.start())
        return 1;
    return app.exec();
}
