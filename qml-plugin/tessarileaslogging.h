#ifndef TESSARILEASLOGGING_H
#define TESSARILEASLOGGING_H

#include <QLoggingCategory>

// The settings plug-in's category: warnings and worse unless the logging
// rules enable more.
Q_DECLARE_LOGGING_CATEGORY(tessarilEas)

#endif // TESSARILEASLOGGING_H
