/*
 * Decides whether a named log category is on and makes debug streams for it. One process-wide
 * state behind one mutex holds the parsed settings, the registered state bytes and the category
 * objects. Settings are read at the first check and again at a reset. log() doesn't consult them,
 * so a caller has to ask qmf_checkLoggingEnabled() first.
 */
#include "qlogbase.h"

#include <QHash>
#include <QList>
#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>

#include <map>
#include <memory>

namespace {
struct Category
{
    explicit Category(const QByteArray &n) : name(n), category(name.constData()) {}
    // QLoggingCategory keeps the pointer to its name.
    const QByteArray name;
    // Must stay declared after name: members are initialised in declaration order, and the
    // constructor passes name's buffer.
    QLoggingCategory category;
};

struct LoggingState
{
    QMutex mutex;
    QList<char *> flags;
    QHash<QByteArray, bool> settings;
    bool settingsRead = false;
    std::map<QByteArray, std::unique_ptr<Category>> categories;

    void readSettings()
    {
        settings.clear();
        const QList<QByteArray> entries = qgetenv("QMF_LOGGING").split(',');
        for (const QByteArray &entry : entries) {
            const int equals = entry.indexOf('=');
            // Skips an entry without "=" or starting with it; "A=0" turns A off, while "A=1" and
            // "A=" turn it on.
            if (equals > 0)
                settings.insert(entry.left(equals).trimmed(), entry.mid(equals + 1).trimmed() != "0");
        }
        settingsRead = true;
    }
};

LoggingState &state()
{
    static LoggingState s;
    return s;
}
} // namespace

void qmf_registerLoggingFlag(char *flag)
{
    LoggingState &s = state();
    QMutexLocker locker(&s.mutex);
    if (!s.flags.contains(flag))
        s.flags.append(flag);
}

bool qmf_checkLoggingEnabled(const char *category, bool defaultValue)
{
    LoggingState &s = state();
    QMutexLocker locker(&s.mutex);
    if (!s.settingsRead)
        s.readSettings();
    return s.settings.value(QByteArray(category), defaultValue);
}

void qmf_resetLoggingFlags()
{
    LoggingState &s = state();
    QMutexLocker locker(&s.mutex);
    s.readSettings();
    for (char *flag : qAsConst(s.flags))
        *flag = 0;
}

QDebug QLogBase::log(const char *category)
{
    LoggingState &s = state();
    QLoggingCategory *loggingCategory = nullptr;
    {
        QMutexLocker locker(&s.mutex);
        const QByteArray name = QByteArray("qmf.") + category;
        // Entries are never removed, so the pointer taken here stays valid after the lock is
        // released.
        std::unique_ptr<Category> &slot = s.categories[name];
        if (!slot)
            slot.reset(new Category(name));
        loggingCategory = &slot->category;
    }
    return QMessageLogger(nullptr, 0, nullptr, loggingCategory->categoryName()).debug(*loggingCategory).noquote();
}
