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

    // Merges the tables into one entry per element, so that each event costs
    // one look-up; called once, after the tables are filled.
    void build()
    {
        mEntries.clear();
        for (auto it = starts.cbegin(); it != starts.cend(); ++it)
            mEntries[it.key()].start = it.value();
        for (auto it = ends.cbegin(); it != ends.cend(); ++it)
            mEntries[it.key()].end = it.value();
        for (auto it = contents.cbegin(); it != contents.cend(); ++it)
            mEntries[it.key()].content = it.value();
        for (const quint32 tag : ignored)
            mEntries[tag];
    }

    void start(Parser &parser, unsigned int codePage, unsigned int token) const
    {
        element(&Entry::start, parser, codePage, token);
    }

    void end(Parser &parser, unsigned int codePage, unsigned int token) const
    {
        element(&Entry::end, parser, codePage, token);
    }

    // True when the element has a content entry.
    bool content(Parser &parser, unsigned int codePage, unsigned int token, const QString &text,
                 const QByteArray &data) const
    {
        const quint32 tag = EasTag::code(codePage, token);
        const auto it = mEntries.constFind(tag);
        if (it != mEntries.cend() && it->content) {
            it->content(parser, text, data);
            return true;
        }
        if (warnContainerText || it == mEntries.cend())
            qCWarning(eas) << "unhandled field:" << tag;
        return false;
    }

private:
    struct Entry {
        ElementHandler start = nullptr;
        ElementHandler end = nullptr;
        ContentHandler content = nullptr;
    };

    void element(ElementHandler Entry::*which, Parser &parser, unsigned int codePage, unsigned int token) const
    {
        const quint32 tag = EasTag::code(codePage, token);
        const auto it = mEntries.constFind(tag);
        if (it == mEntries.cend())
            qCWarning(eas) << "unhandled field:" << tag << ", codePage" << codePage << ", token" << token;
        else if (const ElementHandler handler = (*it).*which)
            handler(parser);
    }

    QHash<quint32, Entry> mEntries;
};

#endif // APPDATATABLES_P_H
