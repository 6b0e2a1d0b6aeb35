/*
 * Logs each line as a "%s" argument, keeping percent signs literal.
 */
#include "dev_log.h"

Q_LOGGING_CATEGORY(lcApp, "korvane.app")

void devLog(const QString& line) { qCInfo(lcApp, "%s", qUtf8Printable(line)); }
