/*
 * Sets up the main window's page stack and keeps the application theme in step with the session.
 * Every SessionModel change runs applyTheme, which turns the theme mode into dark or light and
 * applies it only when something differs.
 */
#include "app_root.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPalette>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "app_theme.h"

bool systemPrefersDark()
{
    // Taken once, before our own palette replaces the platform's.
    static const bool dark = [] {
        const QColor window = QGuiApplication::palette().color(QPalette::Window);
        // Lightness runs from 0 to 255, so a window colour of 32 counts as dark and 240 as light.
        return window.lightness() < 128;
    }();
    return dark;
}

AppRoot::AppRoot(SessionModel* session, QWidget* parent) : QWidget(parent), session_(session)
{
    setObjectName(QStringLiteral("AppRoot"));
    setWindowTitle(QString::fromLatin1(kTitle));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    pages_ = new QWidget(this);
    pages_->setObjectName(QStringLiteral("Pages"));
    auto* stack = new QStackedLayout(pages_);
    auto* first = new QWidget(pages_);
    first->setObjectName(QStringLiteral("PageBackground"));
    first->setAttribute(Qt::WA_StyledBackground);
    stack->addWidget(first);
    layout->addWidget(pages_);
    connect(session_, &SessionModel::changed, this, &AppRoot::applyTheme);
    // The signal reports only later changes, so the starting theme is applied here.
    applyTheme();
}

bool AppRoot::darkThemeActive() const { return dark_; }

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
    // The empty-sheet test above lets the first call through even when dark_ already matches.
    dark_ = dark;
    (dark ? AppTheme::dark() : AppTheme::light()).apply();
}
