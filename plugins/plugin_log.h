#pragma once
// The plug-ins' log category, "korvane.plugins".

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcPlugins)
