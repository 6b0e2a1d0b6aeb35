/*
 * Defines the one category object that every lcCloud user shares.
 */
#include "cloud_log.h"

namespace cloud {
Q_LOGGING_CATEGORY(lcCloud, "korvane.cloud")
}
