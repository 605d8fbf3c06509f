/*
 * Translates element codes into the page and token calls of the encoder, and checks whether stored
 * ids survive encoding. Writing is positional: open() descends, the other calls append to the
 * current container, and close() returns to its parent, so each open() needs its close() before a
 * sibling follows.
 */
#include "requestwriter.h"

#include "debugtools.h"
#include "eastags.h"
#include "wbxmlencoder.h"

using EasTag::page;
using EasTag::token;

RequestWriter::RequestWriter(WbxmlEncoder &encoder, EasAccount::ProtocolVersion version)
    : mEncoder(encoder)
    , mVersion(version)
{
}

bool RequestWriter::carriesIds(const QStringList &ids, const char *leftOut)
{
    // Stops at the first id that fails, so one such id rules out the whole list; an empty list
    // passes.
    for (const QString &id : ids) {
        if (WbxmlEncoder::carriesExactly(id))
            continue;
        if (leftOut)
            qCWarning(eas).noquote() << leftOut << "left out: its item id cannot go as it is stored:"
                                     << DebugTools::content(id);
        return false;
    }
    return true;
}

void RequestWriter::open(quint32 code)
{
    mEncoder.appendElement(page(code), token(code), true);
}

void RequestWriter::close()
{
    mEncoder.setCurrentNodeToParent();
}

void RequestWriter::empty(quint32 code)
{
    mEncoder.appendElement(page(code), token(code), false);
}

void RequestWriter::text(quint32 code, const QString &value)
{
    if (value.isEmpty())
        empty(code);
    else
        mEncoder.appendTextElement(page(code), token(code), value);
}

void RequestWriter::textIfAny(quint32 code, const QString &value)
{
    if (!value.isEmpty())
        text(code, value);
}

void RequestWriter::opaque(quint32 code, const QByteArray &bytes)
{
    mEncoder.appendByteArrayElement(page(code), token(code), bytes);
}

void RequestWriter::number(quint32 code, qint64 value)
{
    // Zero is written as 0, so a caller that means absent must skip the call.
    mEncoder.appendTextElement(page(code), token(code), QString::number(value));
}

void RequestWriter::list(quint32 listCode, quint32 entryCode, const QStringList &entries)
{
    // Without entries this still writes the container; listIfAny() leaves it out.
    open(listCode);
    for (const QString &entry : entries)
        text(entryCode, entry);
    close();
}

void RequestWriter::listIfAny(quint32 listCode, quint32 entryCode, const QStringList &entries)
{
    if (!entries.isEmpty())
        list(listCode, entryCode, entries);
}
