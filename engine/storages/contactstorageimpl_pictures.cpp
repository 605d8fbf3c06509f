// Contacts store: a contact's picture, read from the device's file for the
// server within bounds of size and memory.
#include "contactstorageimpl.h"

#include "debugtools.h"

#include <QBuffer>
#include <QContactAvatar>
#include <QFile>
#include <QImage>
#include <QImageReader>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QTCONTACTS_USE_NAMESPACE

namespace {

// A compressed picture that does not fit shrinks by a quarter a side each
// pass; this many passes bring any image under the limit or end in failure.
const int MaxCompressPasses = 24;
const int CompressQuality = 20;

// The bytes of a contact's picture file, read from one descriptor: opened
// without following a link (to a file the calling app may not read) nor
// waiting on a pipe (the thread serves every account), and read only when
// it is a regular file of at most `limit` bytes. False, with a warning,
// for anything else.
bool readPictureFile(const QString &path, qint64 limit, QByteArray *data)
{
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        if (errno == ELOOP)
            qCWarning(eas) << "avatar is a link, left out:" << path;
        else
            qCWarning(eas) << "avatar cannot be opened, left out:" << path << ":"
                           << QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    struct stat status;
    bool whole = false;
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        qCWarning(eas) << "avatar is no regular file, left out:" << path;
    } else if (status.st_size > limit) {
        qCWarning(eas) << "avatar file is over" << limit << "bytes, left out:" << path;
    } else {
        QFile file;
        if (file.open(descriptor, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
            // Bounded also when the file grows meanwhile.
            *data = file.read(limit + 1);
            whole = file.error() == QFileDevice::NoError && data->size() <= limit;
        }
        if (!whole)
            qCWarning(eas) << "avatar file cannot be read within" << limit << "bytes, left out:" << path;
    }
    ::close(descriptor);
    return whole;
}

// A picture decodes to four bytes a pixel: past this many pixels it is not
// decoded whole, as a few kilobytes of PNG can hold hundreds of megabytes.
const qint64 MaxPicturePixels = 4096 * 4096;
// Formats whose header states the size their decoder fills: an icon's, for
// one, names a size that the PNG inside it need not keep.
const QList<QByteArray> MeasuredFormats = {"bmp", "gif", "jpeg", "pbm", "pgm", "png", "ppm", "webp", "xbm", "xpm"};

// The image in the bytes; null when there is none. Its size is read from
// its header first: one larger than the bound is read smaller where its
// format decodes smaller (JPEG, by halves up to an eighth), and refused
// otherwise, with a warning and refused set, as is a format of no such
// header.
QImage decodeImage(const QByteArray &data, bool *refused = nullptr)
{
    QBuffer buffer;
    buffer.setData(data);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    const QByteArray format = reader.format();
    const QSize size = reader.size();
    if (format.isEmpty() || !size.isValid())
        return QImage();
    const auto refuse = [refused](const QString &why) {
        qCWarning(eas).noquote() << QStringLiteral("avatar %1, left out").arg(why);
        if (refused)
            *refused = true;
        return QImage();
    };
    if (!MeasuredFormats.contains(format))
        return refuse(QStringLiteral("in %1, a format that does not state its size").arg(QLatin1String(format)));
    const auto pixels = [](const QSize &of) { return qint64(of.width()) * of.height(); };
    if (pixels(size) > MaxPicturePixels) {
        // The JPEG reader divides by the whole quotient of the sizes asked.
        const auto divided = [&size](int divisor) {
            return QSize(qMax(1, size.width() / divisor), qMax(1, size.height() / divisor));
        };
        int divisor = 1;
        if (format == "jpeg") {
            while (divisor < 8 && pixels(divided(divisor)) > MaxPicturePixels)
                divisor *= 2;
        }
        const QSize smaller = divided(divisor);
        if (pixels(smaller) > MaxPicturePixels)
            return refuse(QStringLiteral("of %1x%2 pixels is over the %3 pixels decoded")
                                  .arg(size.width()).arg(size.height()).arg(MaxPicturePixels));
        reader.setScaledSize(smaller);
    }
    return reader.read();
}

} // namespace

void ContactStorageImpl::processDetailAvatar(const QContactAvatar &detail, EasContactsItem &item)
{
    const QUrl url = detail.imageUrl();
    if (!url.isLocalFile())
        return;
    // Any app that may edit contacts can name any file here, and swap it for
    // another at any moment: the file is opened once, and only an image
    // read from that one opening goes to the server.
    QByteArray data;
    if (!readPictureFile(url.toLocalFile(), PictureFileLimit, &data))
        return;
    const QByteArray base64 = data.toBase64();
    bool refused = false;
    if (base64.size() <= PictureLimit) {
        if (decodeImage(data, &refused).isNull()) {
            if (!refused)
                qCWarning(eas) << "avatar is no image, left out:" << url;
            return;
        }
        item.setPicture(QString::fromLatin1(base64));
        return;
    }
    QString compressed;
    if (compressAvatar(data, compressed, &refused)) {
        qCInfo(eas) << "new compressed avatar size " << compressed.size();
        item.setPicture(compressed);
    } else if (!refused) {
        qCCritical(eas) << "failed to convert avatar " << url;
    }
}

bool ContactStorageImpl::compressAvatar(const QByteArray &data, QString &base64, bool *refused)
{
    bool warned = false;
    QImage image = decodeImage(data, &warned);
    if (refused)
        *refused = warned;
    if (image.isNull()) {
        if (!warned)
            qCCritical(eas) << "tried to compress avatar of" << data.size() << "bytes, but image is null";
        return false;
    }
    for (int pass = 0; pass < MaxCompressPasses; ++pass) {
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "jpg", CompressQuality)) {
            qCCritical(eas) << "failed to write the avatar to the buffer";
            return false;
        }
        if (jpeg.size() <= PictureLimit) {
            base64 = QString::fromLatin1(jpeg.toBase64());
            return true;
        }
        // The same quality again hardly shrinks a JPEG: make it smaller too.
        image = QImage::fromData(jpeg, "jpg");
        image = image.scaled(qMax(1, image.width() * 3 / 4), qMax(1, image.height() * 3 / 4), Qt::KeepAspectRatio,
                             Qt::SmoothTransformation);
    }
    qCCritical(eas) << "failed to compress avatar within " << MaxCompressPasses << " passes";
    return false;
}
