#ifndef MULTIPARTRESPONSE_H
#define MULTIPARTRESPONSE_H

#include <QBuffer>
#include <QByteArray>
#include <QString>

class QIODevice;

// The body of a multipart ItemOperations reply: a part count, a table of
// part offsets and lengths (signed 32-bit little-endian values), then the
// parts. Parts come in pairs: a WBXML document, then the raw content it
// describes. The length of the very last part may be 0: it runs to the end
// of the body.
//
// The body is read where it lies, in memory or in a file: only the table
// and what is asked for are read. Nothing in the table is trusted: every
// entry is checked against the body before its bytes are taken.
class MultipartResponse
{
public:
    // One part's place in the body.
    struct Place
    {
        qint64 offset = 0;
        qint64 length = 0;
    };

    explicit MultipartResponse(const QByteArray &body);
    // A body on a random-access device open for reading, which must outlive
    // this object.
    explicit MultipartResponse(QIODevice *body);

    // Reads the part count; false, with an error, when the body is too short
    // to hold it or the count is odd.
    bool readHeader();
    // Pairs announced by the header; 0 for a count of 0 or less.
    int pairCount() const;
    // Where the WBXML and the data part of pair index (from 0) lie; false,
    // with an error, when an entry lies outside the table or the body.
    bool locatePair(int index, Place *wbxml, Place *data);
    // Where the first part lies, read from the table alone, whatever the
    // count of the others; false when there is none or its entry lies
    // outside the table or the body.
    bool locateFirstPart(Place *place);
    // The bytes of a located part; empty, with an error, when they cannot be
    // read.
    QByteArray read(const Place &place);
    // Appends a located part to the device in pieces; false, with an error,
    // when it cannot be read or written whole.
    bool copy(const Place &place, QIODevice *to);
    // Both parts of pair index as bytes.
    bool readPair(int index, QByteArray *wbxml, QByteArray *data);
    QString error() const;

    // True when [offset, offset + length) is a non-empty range inside a body
    // of dataSize bytes; computed without overflow.
    static bool checkBound(qint64 dataSize, qint64 offset, qint64 length);

private:
    // The 32-bit value at byte offset; false when it passes the body's end.
    bool readInt(qint64 offset, qint32 *value);

    QByteArray mBytes;
    QBuffer mBuffer;
    QIODevice *mBody;
    qint64 mSize;
    qint32 mPartCount = 0;
    QString mError;
};

#endif // MULTIPARTRESPONSE_H
