#ifndef QMAILMESSAGEBODY_H
#define QMAILMESSAGEBODY_H

#include "qmailmessagecontenttype.h"

#include <QByteArray>
#include <QSharedPointer>
#include <QString>

class QDataStream;
class QFile;

// The content of a leaf part, decoded, with the content type and the
// transfer encoding it is sent in. Content in a file (the store's, or one
// given to fromFile) stays there until it is asked for.
class QMailMessageBody
{
public:
    enum TransferEncoding { NoEncoding = 0, SevenBit = 1, EightBit = 2, Base64 = 3, QuotedPrintable = 4, Binary = 5 };
    // Whether the input given to fromData is already in the transfer encoding.
    enum EncodingStatus { AlreadyEncoded = 1, RequiresEncoding = 2 };
    enum EncodingFormat { None = 0, Encoded = 1, Decoded = 2 };

    QMailMessageBody() = default;

    // Text is stored in the content type's charset (UTF-8 when it names
    // none, and then text types get charset UTF-8).
    static QMailMessageBody fromData(const QString &input, const QMailMessageContentType &type,
                                     TransferEncoding encoding, EncodingStatus status = RequiresEncoding);
    static QMailMessageBody fromData(const QByteArray &input, const QMailMessageContentType &type,
                                     TransferEncoding encoding, EncodingStatus status = RequiresEncoding);
    // The file is held open: what it holds when the content is read is the
    // content, even once its name is gone.
    static QMailMessageBody fromFile(const QString &fileName, const QMailMessageContentType &type,
                                     TransferEncoding encoding, EncodingStatus status = RequiresEncoding);

    bool isEmpty() const { return size() == 0; }
    QMailMessageContentType contentType() const { return mType; }
    TransferEncoding transferEncoding() const { return mEncoding; }

    // The decoded bytes read in the content type's charset.
    QString data() const;
    // Decoded (None counts as decoded) or in the transfer encoding.
    QByteArray data(EncodingFormat format) const;
    // Decoded, the content goes out piece by piece without being held
    // whole; the encoded form is made whole first. False when it could not
    // be read or written.
    bool toStream(QDataStream &out, EncodingFormat format) const;

    bool operator==(const QMailMessageBody &other) const;

private:
    friend class QMailMessagePartContainer;
    friend class QMailStorePrivate;
    static QMailMessageBody fromOpenFile(const QSharedPointer<QFile> &file, const QMailMessageContentType &type,
                                         TransferEncoding encoding);
    qint64 size() const;
    QByteArray content() const;

    QMailMessageContentType mType;
    TransferEncoding mEncoding = NoEncoding;
    QByteArray mData;
    // Holds the content instead of mData when set, opened for reading.
    QSharedPointer<QFile> mFile;
    qint64 mFileSize = 0;
};

#endif // QMAILMESSAGEBODY_H
