#include "easbodycontainer.h"

#include <QVector>

void EasBodyContainer::setData(const QString &data)
{
    mData = data;
    mBytes = QByteArray();
}

void EasBodyContainer::appendBytes(const QByteArray &bytes)
{
    if (mBytes.isNull()) {
        mBytes = mData.toUtf8();
        mData.clear();
    }
    // A copy of its own: the parser only lends the bytes.
    mBytes.append(bytes.constData(), bytes.size());
}

bool EasBodyContainer::isEmpty() const
{
    return mType == BodyTypeUnset && mData.isEmpty() && mBytes.isEmpty() && mPreview.isEmpty()
            && mEstimatedDataSize == 0 && mPart == 0 && !mTruncated && !mSmartMimeData;
}

void EasBodyContainer::clear()
{
    *this = EasBodyContainer();
}

bool EasBodyContainer::operator==(const EasBodyContainer &other) const
{
    return bytes() == other.bytes() && mPreview == other.mPreview && mType == other.mType
            && mEstimatedDataSize == other.mEstimatedDataSize && mTruncated == other.mTruncated
            && mPart == other.mPart && mSmartMimeData == other.mSmartMimeData;
}

namespace {

// The unfolded values of the fields of that name in text up to its first
// empty line; a line that begins with white space continues the field
// before it.
QStringList headerValues(const QString &text, const QString &name)
{
    QStringList values;
    bool inField = false;
    for (const QStringRef &line : text.splitRef(QLatin1Char('\n'))) {
        const QStringRef field = line.endsWith(QLatin1Char('\r')) ? line.chopped(1) : line;
        if (field.isEmpty())
            break;
        if (field.at(0) == QLatin1Char(' ') || field.at(0) == QLatin1Char('\t')) {
            if (inField)
                values.last() = QString(values.last() + QLatin1Char(' ') + field.trimmed()).trimmed();
            continue;
        }
        const int colon = field.indexOf(QLatin1Char(':'));
        inField = colon > 0 && field.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0;
        if (inField)
            values.append(field.mid(colon + 1).trimmed().toString());
    }
    return values;
}

} // namespace

QString EasBodyContainer::mimeHeader(const QString &name) const
{
    if (mType != MimeBody)
        return QString();
    return headerValues(data(), name).value(0);
}

QStringList EasBodyContainer::mimeHeaders(const QByteArray &mime, const QString &name)
{
    int end = mime.indexOf("\n\n");
    const int crlfEnd = mime.indexOf("\n\r\n");
    if (end < 0 || (crlfEnd >= 0 && crlfEnd < end))
        end = crlfEnd;
    // Header fields are ASCII; Latin-1 keeps any other byte one character.
    return headerValues(QString::fromLatin1(end < 0 ? mime : mime.left(end + 1)), name);
}
