/*
 * Ties the look of the application to the session's theme mode and holds the navigator that starts
 * with the splash. The session's change signal leads to applyTheme, which compares the wanted
 * theme with the applied one. systemPrefersDark has to be called before the first theme is
 * applied, because it keeps its first answer for the life of the process.
 */
#include "app_root.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPalette>
#include <QVBoxLayout>

#include "session/provided_models.h"
#include "splash_screen.h"
#include "widgets/app_theme.h"
#include "widgets/navigator.h"

bool systemPrefersDark()
{
    // Taken once, before our own palette replaces the platform's.
    static const bool dark = [] {
        // Lightness runs from 0 to 255, so a window colour of 40 counts as dark and 128 as light.
        const QColor window = QGuiApplication::palette().color(QPalette::Window);
        return window.lightness() < 128;
    }();
    return dark;
}

AppRoot::AppRoot(SessionModel* session, QWidget* parent) : QWidget(parent), session_(session)
{
    setObjectName(QStringLiteral("AppRoot"));
    setWindowTitle(QString::fromLatin1(kTitle));
    provideSessionModel(this, session_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    navigator_ = new Navigator(new SplashScreen(session_), this);
    layout->addWidget(navigator_);
    connect(session_, &SessionModel::changed, this, &AppRoot::applyTheme);
    // The signal reports changes only, so the first theme is applied by hand.
    applyTheme();
}

bool AppRoot::darkThemeActive() const { return dark_; }

QWidget* AppRoot::pages() const { return navigator_; }

void AppRoot::applyTheme()
{
    bool dark = false;
    switch (session_->themeMode()) {
    case ThemeMode::System:
        dark = systemPrefersDark();
        break;
    case ThemeMode::Light:
        dark = false;
        break;
    case ThemeMode::Dark:
        dark = true;
        break;
    }
    // Re-applying a style sheet restyles every widget: only on a real change.
    if (dark == dark_ && qApp->styleSheet() == AppTheme::current().styleSheet && !qApp->styleSheet().isEmpty()) return;
    dark_ = dark;
    (dark ? AppTheme::dark() : AppTheme::light()).apply();
}
