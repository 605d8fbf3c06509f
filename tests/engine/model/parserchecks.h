#ifndef PARSERCHECKS_H
#define PARSERCHECKS_H

#include <QByteArray>

// Whether a fresh parser of the given class is ready after reading the
// bytes. Every log line is swallowed: a broken reply logs plenty, and what
// matters is that it is never taken for a whole one.
template<typename Parser>
bool readyAfterQuietParse(const QByteArray &wbxml)
{
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &,
                                                                const QString &) {});
    Parser parser;
    parser.parse(wbxml);
    qInstallMessageHandler(previous);
    return parser.ready();
}

#endif // PARSERCHECKS_H
