#pragma once
// The app-wide session: who is signed in, the company name the shell shows,
// and the theme mode. Every setter notifies, even without a change.

#include <QObject>
#include <optional>

#include "user_record.h"

enum class ThemeMode { System, Light, Dark };

class SessionModel : public QObject {
    Q_OBJECT
public:
    explicit SessionModel(QObject* parent = nullptr) : QObject(parent) {}

    const std::optional<UserRecord>& profile() const { return profile_; }
    const QString& companyName() const { return companyName_; }
    ThemeMode themeMode() const { return themeMode_; }

    void setProfile(const UserRecord& record);
    void setCompanyName(const QString& name);
    void setThemeMode(ThemeMode mode);
    // Clears who is signed in; keeps the theme mode.
    void resetSession();

signals:
    void changed();

private:
    std::optional<UserRecord> profile_;
    QString companyName_ = QStringLiteral("KORVANE");
    ThemeMode themeMode_ = ThemeMode::System;
};
