#ifndef APPDATATABLES_P_H
#define APPDATATABLES_P_H

#include "debugtools.h"
#include "eastags.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QVector>

#include <array>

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

    AppDataTables()
    {
        mBlocks.fill(-1);
        clearMasks();
    }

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
        mBlocks.fill(-1);
        clearMasks();
        for (auto it = starts.cbegin(); it != starts.cend(); ++it) {
            entry(it.key()).start = it.value();
            if (it.value())
                mStarting[EasTag::page(it.key())] |= bit(EasTag::token(it.key()));
        }
        for (auto it = ends.cbegin(); it != ends.cend(); ++it) {
            entry(it.key()).end = it.value();
            if (it.value())
                mEnding[EasTag::page(it.key())] |= bit(EasTag::token(it.key()));
        }
        for (auto it = contents.cbegin(); it != contents.cend(); ++it)
            entry(it.key()).content = it.value();
        for (const quint32 tag : ignored)
            entry(tag);
    }

    void start(Parser &parser, unsigned int codePage, unsigned int token) const
    {
        element(mStarting, &Entry::start, parser, codePage, token);
    }

    void end(Parser &parser, unsigned int codePage, unsigned int token) const
    {
        element(mEnding, &Entry::end, parser, codePage, token);
    }

    // True when the element has a content entry.
    bool content(Parser &parser, unsigned int codePage, unsigned int token, const QString &text,
                 const QByteArray &data) const
    {
        const Entry *found = find(codePage, token);
        if (found && found->content) {
            found->content(parser, text, data);
            return true;
        }
        if (warnContainerText || !found)
            qCWarning(eas) << "unhandled field:" << EasTag::code(codePage, token);
        return false;
    }

private:
    struct Entry {
        ElementHandler start = nullptr;
        ElementHandler end = nullptr;
        ContentHandler content = nullptr;
        bool known = false;
    };

    // Element tokens take six bits; each code page in the tables has a block
    // of entries indexed by token.
    static constexpr unsigned int TokensPerPage = 64;
    static constexpr unsigned int Pages = 32;

    using Mask = std::array<quint64, Pages>;

    static quint64 bit(unsigned int token) { return quint64(1) << token; }

    void clearMasks()
    {
        mKnown.fill(0);
        mStarting.fill(0);
        mEnding.fill(0);
    }

    Entry &entry(quint32 tag)
    {
        const quint32 page = EasTag::page(tag);
        Q_ASSERT(page < Pages && EasTag::token(tag) < TokensPerPage);
        if (mBlocks[page] < 0) {
            mBlocks[page] = mEntries.size();
            mEntries.resize(mEntries.size() + int(TokensPerPage));
        }
        Entry &found = mEntries[mBlocks[page] + int(EasTag::token(tag))];
        found.known = true;
        mKnown[page] |= bit(EasTag::token(tag));
        return found;
    }

    const Entry *find(unsigned int codePage, unsigned int token) const
    {
        if (codePage >= Pages || token >= TokensPerPage || mBlocks[codePage] < 0)
            return nullptr;
        const Entry &found = mEntries.at(mBlocks[codePage] + int(token));
        return found.known ? &found : nullptr;
    }

    // Most elements are leaves with neither a start nor an end handler: the
    // masks answer for them without reaching the entries.
    void element(const Mask &handled, ElementHandler Entry::*which, Parser &parser, unsigned int codePage,
                 unsigned int token) const
    {
        if (codePage < Pages && token < TokensPerPage) {
            if (handled[codePage] & bit(token)) {
                (mEntries.at(mBlocks[codePage] + int(token)).*which)(parser);
                return;
            }
            if (mKnown[codePage] & bit(token))
                return;
        }
        qCWarning(eas) << "unhandled field:" << EasTag::code(codePage, token) << ", codePage" << codePage
                       << ", token" << token;
    }

    QVector<Entry> mEntries;
    std::array<int, Pages> mBlocks;
    // One bit per token of each page: listed at all, with a start, with an end.
    Mask mKnown;
    Mask mStarting;
    Mask mEnding;
};

#endif // APPDATATABLES_P_H
