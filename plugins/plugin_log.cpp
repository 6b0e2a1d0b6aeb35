/*
 * Defines the logging category object that the header declares.
 */
#include "plugin_log.h"

Q_LOGGING_CATEGORY(lcPlugins, "korvane.plugins")
