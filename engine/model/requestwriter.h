#ifndef REQUESTWRITER_H
#define REQUESTWRITER_H

#include "easaccount.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

class WbxmlEncoder;

// Writes the elements of a request body into a WbxmlEncoder, each element
// named by its code (page * 256 + token, see eastags.h), and tells which
// elements the account's protocol version knows.
//
// An empty text is written as an element without content, the form any XML
// to WBXML conversion gives it.
class RequestWriter
{
public:
    explicit RequestWriter(WbxmlEncoder &encoder,
                           EasAccount::ProtocolVersion version = EasAccount::ProtocolVersionUndefined);

    // Elements that came with 12.1: written from 12.1 on.
    static bool since12_1(EasAccount::ProtocolVersion version) { return version > EasAccount::ProtocolVersion12_0; }
    // Elements that came with 14.0: written at 14.0 and 14.1.
    static bool since14_0(EasAccount::ProtocolVersion version) { return version > 0x13FF; }
    // Elements that came with 14.1.
    static bool since14_1(EasAccount::ProtocolVersion version) { return version > 0x1400; }
    // Elements that only 12.0 and 12.1 know.
    static bool only12(EasAccount::ProtocolVersion version)
    {
        return version == EasAccount::ProtocolVersion12_0 || version == EasAccount::ProtocolVersion12_1;
    }

    // Whether every id goes out exactly as it is stored: the encoder drops
    // what the protocol cannot carry, and an id kept from before its
    // characters were checked would then name another item. Every body that
    // names stored items asks this first; with leftOut, the first id that
    // cannot go is logged with what is left out for it.
    static bool carriesIds(const QStringList &ids, const char *leftOut = nullptr);

    bool since14_0() const { return since14_0(mVersion); }
    bool since14_1() const { return since14_1(mVersion); }
    bool only12() const { return only12(mVersion); }

    // Opens a container below the current node; close() climbs back.
    void open(quint32 code);
    void close();
    void empty(quint32 code);
    void text(quint32 code, const QString &value);
    void textIfAny(quint32 code, const QString &value);
    // The bytes as one opaque value, unchanged: a mail's MIME text.
    void opaque(quint32 code, const QByteArray &bytes);
    // Decimal text of the number as it is stored, negative ones included.
    void number(quint32 code, qint64 value);
    // A container holding one entry element per text.
    void list(quint32 listCode, quint32 entryCode, const QStringList &entries);
    void listIfAny(quint32 listCode, quint32 entryCode, const QStringList &entries);

private:
    WbxmlEncoder &mEncoder;
    EasAccount::ProtocolVersion mVersion;
};

#endif // REQUESTWRITER_H
