#ifndef APPDATATABLES_P_H
#define APPDATATABLES_P_H

#include "debugtools.h"
#include "eastags.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>

// The element tables of an application-data parser, one entry per element
// code: what its start, its end and its content do. Elements listed in no
// table are logged as unhandled fields and otherwise skipped, so an item
// never fails on an element it does not know.
template<typename Parser>
class AppDataTables
{
public:
    using ElementHandler = void (*)(Parser &parser);
    using ContentHandler = void (*)(Parser &parser, const QString &text, const QByteArray &data);

    QHash<quint32, ElementHandler> starts;
    QHash<quint32, ElementHandler> ends;
    QHash<quint32, ContentHandler> contents;
    // Known elements that carry nothing the item keeps.
    QSet<quint32> ignored;
    // Whether text directly inside a known container is logged like an unknown element's.
    bool warnContainerText = false;

    void start(Parser &parser, unsigned int codePage, unsigned int token) const
    {
        element(starts, parser, codePage, token);
    }

    void end(Parser &parser, unsigned int codePage, unsigned int token) const
    {
        element(ends, parser, codePage, token);
    }

    // True when the element has a content entry.
    bool content(Parser &parser, unsigned int codePage, unsigned int token, const QString &text,
                 const QByteArray &data) const
    {
        const quint32 tag = EasTag::code(codePage, token);
        if (const ContentHandler handler = contents.value(tag)) {
            handler(parser, text, data);
            return true;
        }
        if (warnContainerText || !known(tag))
            qCWarning(eas) << "unhandled field:" << tag;
        return false;
    }

private:
    bool known(quint32 tag) const
    {
        return contents.contains(tag) || starts.contains(tag) || ends.contains(tag) || ignored.contains(tag);
    }

    void element(const QHash<quint32, ElementHandler> &handlers, Parser &parser, unsigned int codePage,
                 unsigned int token) const
    {
        const quint32 tag = EasTag::code(codePage, token);
        if (const ElementHandler handler = handlers.value(tag))
            handler(parser);
        else if (!known(tag))
            qCWarning(eas) << "unhandled field:" << tag << ", codePage" << codePage << ", token" << token;
    }
};

#endif // APPDATATABLES_P_H
