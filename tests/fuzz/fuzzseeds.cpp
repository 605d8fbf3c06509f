// Writes every ActiveSync XML fixture, encoded as WBXML, into a folder: the
// seeds of the fuzz targets. Usage: fuzz-seeds <fixtures folder> <seed folder>
#include "wbxmlfixtures.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <fixtures folder> <seed folder>\n", argv[0]);
        return 2;
    }
    const QDir fixtures(QString::fromLocal8Bit(argv[1]));
    const QDir seeds(QString::fromLocal8Bit(argv[2]));
    if (!seeds.mkpath(QStringLiteral(".")))
        return 1;

    int written = 0;
    QDirIterator it(fixtures.path(), {QStringLiteral("*.xml")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return 1;
        const QByteArray xml = file.readAll();
        // Other XML (autodiscover and the like) is no WBXML seed.
        if (!xml.contains("-//MICROSOFT//DTD ActiveSync//EN"))
            continue;
        const QByteArray wbxml = EasTest::xmlToWbxml(xml);
        if (wbxml.isEmpty()) {
            std::fprintf(stderr, "cannot encode %s\n", qPrintable(path));
            return 1;
        }
        QString name = fixtures.relativeFilePath(path);
        name.replace(QLatin1Char('/'), QLatin1Char('_'));
        QFile seed(seeds.filePath(name + QStringLiteral(".wbxml")));
        if (!seed.open(QIODevice::WriteOnly) || seed.write(wbxml) != wbxml.size())
            return 1;
        ++written;
    }
    std::printf("%d seeds in %s\n", written, qPrintable(seeds.path()));
    return written > 0 ? 0 : 1;
}
