/*
 * Builds a centred notice with an icon, a title, a message and a close button, and places it in a
 * given view. The start-up calls it when the instance check reports another copy, after loading
 * the translations, since the texts are looked up once while the page is built.
 */
#include "already_running_app.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/status_colors.h"
#include "core/translations.h"
#include "widgets/app_theme.h"
#include "widgets/glyphs.h"
#include "widgets/plain_label.h"

AlreadyRunningPage::AlreadyRunningPage(std::function<void()> closeApplication, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("PageBackground"));
    setAttribute(Qt::WA_StyledBackground);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->addStretch();

    auto* icon = new QLabel(this);
    icon->setPixmap(glyphPixmap(Glyph::Alert, StatusColors::warning(), 80, 2.0));
    icon->setAlignment(Qt::AlignCenter);
    outer->addWidget(icon);
    outer->addSpacing(24);

    auto* title = plainLabel(translate(QStringLiteral("already_open_title")), 24, true, this);
    title->setObjectName(QStringLiteral("alreadyOpenTitle"));
    title->setAlignment(Qt::AlignCenter);
    outer->addWidget(title);
    outer->addSpacing(16);

    auto* message = plainLabel(translate(QStringLiteral("already_open_msg")), 16, false, this);
    message->setObjectName(QStringLiteral("alreadyOpenMessage"));
    message->setAlignment(Qt::AlignCenter);
    setStyleRole(message, StyleRole::SecondaryText);
    outer->addWidget(message);
    outer->addSpacing(32);

    auto* close = new QPushButton(translate(QStringLiteral("close")).toUpper(), this);
    close->setObjectName(QStringLiteral("alreadyOpenClose"));
    close->setCursor(Qt::PointingHandCursor);
    // The handler holds its own copy of the function; an empty one makes the click do nothing.
    connect(close, &QPushButton::clicked, this, [closeApplication] {
        if (closeApplication) closeApplication();
    });
    outer->addWidget(close, 0, Qt::AlignHCenter);
    outer->addStretch();
}

void startAlreadyRunningApp(QWidget* view, std::function<void()> closeApplication)
{
    // This path creates no session, so there is no theme mode to follow and the light theme is
    // applied directly.
    AppTheme::light().apply();
    // A widget accepts one layout only, so one that the view already has is reused.
    auto* layout = view->layout() ? view->layout() : new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new AlreadyRunningPage(std::move(closeApplication), view));
}
