#ifndef QMAILMESSAGEBODY_H
#define QMAILMESSAGEBODY_H

#include "qmailmessagecontenttype.h"

#include <QByteArray>
#include <QString>

// The content of a leaf part, held decoded, with the content type and the
// transfer encoding it is sent in.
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
    static QMailMessageBody fromFile(const QString &fileName, const QMailMessageContentType &type,
                                     TransferEncoding encoding, EncodingStatus status = RequiresEncoding);

    bool isEmpty() const { return mData.isEmpty(); }
    QMailMessageContentType contentType() const { return mType; }
    TransferEncoding transferEncoding() const { return mEncoding; }

    // The decoded bytes read in the content type's charset.
    QString data() const;
    // Decoded (None counts as decoded) or in the transfer encoding.
    QByteArray data(EncodingFormat format) const;

    bool operator==(const QMailMessageBody &other) const;

private:
    friend class QMailMessagePartContainer;
    QMailMessageContentType mType;
    TransferEncoding mEncoding = NoEncoding;
    QByteArray mData;
};

#endif // QMAILMESSAGEBODY_H
