#ifndef MULTIPARTRESPONSE_H
#define MULTIPARTRESPONSE_H

#include <QByteArray>
#include <QString>

// The body of a multipart ItemOperations reply: a part count, a table of
// part offsets and lengths (signed 32-bit little-endian values), then the
// parts. Parts come in pairs: a WBXML document, then the raw content it
// describes. The length of the very last part may be 0: it runs to the end
// of the body.
//
// Nothing in the table is trusted: every entry is checked against the body
// before its bytes are taken, and the table is read only as far as asked.
class MultipartResponse
{
public:
    explicit MultipartResponse(const QByteArray &body);

    // Reads the part count; false, with an error, when the body is too short
    // to hold it or the count is odd.
    bool readHeader();
    // Pairs announced by the header; 0 for a count of 0 or less.
    int pairCount() const;
    // The WBXML and the data part of pair index (from 0); false, with an
    // error, when an entry lies outside the table or the body.
    bool readPair(int index, QByteArray *wbxml, QByteArray *data);
    QString error() const;

    // True when [offset, offset + length) is a non-empty range inside a body
    // of dataSize bytes; computed without overflow.
    static bool checkBound(qint64 dataSize, qint64 offset, qint64 length);

private:
    // The 32-bit value at byte offset; false when it passes the body's end.
    bool readInt(qint64 offset, qint32 *value) const;

    QByteArray mBody;
    qint32 mPartCount = 0;
    QString mError;
};

#endif // MULTIPARTRESPONSE_H
