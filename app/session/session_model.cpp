/*
 * Stores the session's values and emits changed() only after the store, so that a directly
 * connected slot reads the new state.
 */
#include "session_model.h"

void SessionModel::setProfile(const UserRecord& record)
{
    profile_ = record;
    emit changed();
}

void SessionModel::setCompanyName(const QString& name)
{
    companyName_ = name;
    emit changed();
}

void SessionModel::setThemeMode(ThemeMode mode)
{
    themeMode_ = mode;
    emit changed();
}

void SessionModel::resetSession()
{
    profile_.reset();
    companyName_ = QStringLiteral("KORVANE");
    emit changed();
}
