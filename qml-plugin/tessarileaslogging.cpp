/*
 * Defines the tessarilEas logging category, quiet below warnings by default.
 */
#include "tessarileaslogging.h"

Q_LOGGING_CATEGORY(tessarilEas, "zed.uderuvirav.eas.qmf", QtWarningMsg)
