#pragma once
// The root of the interface: applies the theme of the session's theme mode
// and holds the page stack, whose first page is the splash.

#include <QPointer>
#include <QWidget>

#include "session/session_model.h"

class Navigator;

class AppRoot : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kTitle = "Korvane Enterprise";

    AppRoot(SessionModel* session, QWidget* parent = nullptr);
    SessionModel* session() const { return session_; }
    // The theme the current mode gives (system: the desktop's preference).
    bool darkThemeActive() const;

    // The page stack; its first page is the splash.
    Navigator* navigator() const { return navigator_; }
    QWidget* pages() const;

private:
    void applyTheme();
    SessionModel* session_;
    Navigator* navigator_ = nullptr;
    bool dark_ = false;
};

// Whether the desktop prefers a dark look, read before the application
// applies its own palette.
bool systemPrefersDark();
