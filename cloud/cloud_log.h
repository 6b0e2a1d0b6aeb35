#pragma once
// The cloud's log category, "korvane.cloud": warnings of the store's jobs,
// the outbox and the account store.

#include <QLoggingCategory>

namespace cloud {
Q_DECLARE_LOGGING_CATEGORY(lcCloud)
}
