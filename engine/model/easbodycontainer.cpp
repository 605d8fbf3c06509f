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

QString EasBodyContainer::mimeHeader(const QString &name) const
{
    if (mType != MimeBody)
        return QString();
    QString value;
    bool inField = false;
    // The header ends at the first empty line; a line that begins with white
    // space continues the field before it.
    const QString whole = data();
    for (const QStringRef &line : whole.splitRef(QLatin1Char('\n'))) {
        const QStringRef text = line.endsWith(QLatin1Char('\r')) ? line.chopped(1) : line;
        if (text.isEmpty())
            break;
        if (text.at(0) == QLatin1Char(' ') || text.at(0) == QLatin1Char('\t')) {
            if (inField)
                value += QLatin1Char(' ') + text.trimmed();
            continue;
        }
        if (inField)
            break;
        const int colon = text.indexOf(QLatin1Char(':'));
        if (colon > 0 && text.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0) {
            inField = true;
            value = text.mid(colon + 1).trimmed().toString();
        }
    }
    return value.trimmed();
}
