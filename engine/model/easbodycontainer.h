#ifndef EASBODYCONTAINER_H
#define EASBODYCONTAINER_H

#include <QByteArray>
#include <QString>
#include <QStringList>

// An AirSyncBase Body: the content of a mail, or the notes of an event or contact.
class EasBodyContainer
{
public:
    // The AirSyncBase Type numbers.
    enum BodyType : int {
        BodyTypeUnset = -1,
        PlainTextBody = 1,
        HtmlBody = 2,
        RtfBody = 3,
        MimeBody = 4,
    };

    // The Data as text; Data that came as bytes reads as UTF-8.
    QString data() const { return mBytes.isNull() ? mData : QString::fromUtf8(mBytes); }
    void setData(const QString &data);
    // The Data as it came over the wire, byte for byte: a MIME message may
    // be in any charset and hold any byte. Text set with setData() gives its
    // UTF-8 form.
    QByteArray bytes() const { return mBytes.isNull() ? mData.toUtf8() : mBytes; }
    // One element's content may come in pieces.
    void appendBytes(const QByteArray &bytes);
    QString preview() const { return mPreview; }
    void setPreview(const QString &preview) { mPreview = preview; }
    BodyType type() const { return mType; }
    void setType(BodyType type) { mType = type; }
    int estimatedDataSize() const { return mEstimatedDataSize; }
    void setEstimatedDataSize(int size) { mEstimatedDataSize = size; }
    // The part of a multipart reply that holds the data.
    int part() const { return mPart; }
    void setPart(int part) { mPart = part; }
    bool truncated() const { return mTruncated; }
    void setTruncated(bool truncated) { mTruncated = truncated; }
    // Data holds a MIME message reduced for a smart reply or forward.
    bool smartMimeData() const { return mSmartMimeData; }
    void setSmartMimeData(bool smart) { mSmartMimeData = smart; }

    bool isEmpty() const;
    void clear();
    // The unfolded value of a header field of a MIME body, searched by name
    // without regard to case; empty for other bodies and missing fields.
    QString mimeHeader(const QString &name) const;
    // The unfolded values of every field of that name in the head of a MIME
    // text, in order.
    static QStringList mimeHeaders(const QByteArray &mime, const QString &name);

    bool operator==(const EasBodyContainer &other) const;

private:
    QString mData;
    QByteArray mBytes; // null unless the Data came as bytes
    QString mPreview;
    BodyType mType = BodyTypeUnset;
    int mEstimatedDataSize = 0;
    int mPart = 0;
    bool mTruncated = false;
    bool mSmartMimeData = false;
};

#endif // EASBODYCONTAINER_H
