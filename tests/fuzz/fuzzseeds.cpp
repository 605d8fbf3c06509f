// Writes every ActiveSync XML fixture, encoded as WBXML, into a folder: the
// seeds of the fuzz targets; and the raw time-zone blobs that the fixtures'
// calendar items carry into another.
// Usage: fuzz-seeds <fixtures folder> <seed folder> <time-zone seed folder>
#include "wbxmlfixtures.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <cstdio>

namespace {

// A blob that decodes to another length than this is left out of the seeds.
const int kTimeZoneBlobSize = 172;

// Opening with WriteOnly alone empties a file that is already there, so a second run replaces its
// seeds. A write of fewer bytes than given counts as a failure.
bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <fixtures folder> <seed folder> <time-zone seed folder>\n", argv[0]);
        return 2;
    }
    const QDir fixtures(QString::fromLocal8Bit(argv[1]));
    const QDir seeds(QString::fromLocal8Bit(argv[2]));
    const QDir timeZoneSeeds(QString::fromLocal8Bit(argv[3]));
    // mkpath(".") creates the folder itself along with its parents, and succeeds when it is
    // already there.
    if (!seeds.mkpath(QStringLiteral(".")) || !timeZoneSeeds.mkpath(QStringLiteral(".")))
        return 1;

    // The element may carry a namespace prefix, in any letter case; the capture is the base64 text
    // up to the next tag.
    static const QRegularExpression kTimeZone(QStringLiteral("<(?:\\w+:)?TimeZone>([A-Za-z0-9+/=]+)<"),
                                              QRegularExpression::CaseInsensitiveOption);
    QSet<QByteArray> blobs;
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
        // One fixture that cannot be encoded ends the run, so it does not drop out of the seeds
        // unnoticed.
        if (wbxml.isEmpty()) {
            std::fprintf(stderr, "cannot encode %s\n", qPrintable(path));
            return 1;
        }
        // The relative path becomes a flat file name: "sync/a.xml" is written as
        // "sync_a.xml.wbxml", which keeps files of the same name in different folders apart.
        QString name = fixtures.relativeFilePath(path);
        name.replace(QLatin1Char('/'), QLatin1Char('_'));
        if (!writeFile(seeds.filePath(name + QStringLiteral(".wbxml")), wbxml))
            return 1;
        ++written;

        QRegularExpressionMatchIterator zones = kTimeZone.globalMatch(QString::fromUtf8(xml));
        while (zones.hasNext()) {
            const QByteArray blob = QByteArray::fromBase64(zones.next().captured(1).toLatin1());
            if (blob.size() != kTimeZoneBlobSize || blobs.contains(blob))
                continue;
            // Inserted before the name is built, so the numbers start at 1 and run on over the
            // whole set of fixtures, not per file.
            blobs.insert(blob);
            if (!writeFile(timeZoneSeeds.filePath(QStringLiteral("%1-%2.blob").arg(name).arg(blobs.size())), blob))
                return 1;
        }
    }
    std::printf("%d seeds in %s, %d time-zone blobs in %s\n", written, qPrintable(seeds.path()),
                int(blobs.size()), qPrintable(timeZoneSeeds.path()));
    // A run without a seed or without a blob fails, as one of the two folders would have gained
    // nothing.
    return written > 0 && !blobs.isEmpty() ? 0 : 1;
}
