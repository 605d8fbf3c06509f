#ifndef QLOGBASE_H
#define QLOGBASE_H

#include <QDebug>

// The messaging framework's logging: named categories, each switched on or
// off by the QMF_LOGGING environment variable ("Name=0,Other=1"), else by
// the default its user gives. Messages go through Qt's message handler under
// the category "qmf.<name>".

// Keeps a user's state byte, which the framework sets back to 0 (not yet
// asked) when the settings are read again.
void qmf_registerLoggingFlag(char *flag);
// Whether the category is on.
bool qmf_checkLoggingEnabled(const char *category, bool defaultValue);
// Sets every registered state byte back to 0 and reads QMF_LOGGING again.
void qmf_resetLoggingFlags();

class QLogBase
{
public:
    // A debug stream of the category.
    static QDebug log(const char *category);
};

#endif // QLOGBASE_H
