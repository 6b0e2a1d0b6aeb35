/*
 * Builds one row with a title and three checkable buttons, and keeps the checked button in step
 * with the session's mode. Control runs in a circle: a click only writes the mode to the session,
 * and the session's changed signal leads to refresh(), which reads the mode back and updates the
 * widgets. The Texts value is fixed at construction and decides layout and wording. The index into
 * kModes ties the modes to the buttons and to their group ids.
 */
#include "theme_mode_chooser.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtMath>

#include "core/translations.h"
#include "widgets/app_theme.h"
#include "widgets/glyphs.h"
#include "widgets/plain_label.h"

namespace {
// The position here is also the position in buttons_, and the loops over the modes count to 3, so
// a change of order or length must keep them in step.
constexpr ThemeMode kModes[] = {ThemeMode::System, ThemeMode::Light, ThemeMode::Dark};

QString fixedModeName(ThemeMode mode)
{
    switch (mode) {
    case ThemeMode::Light:
        return trEn(QStringLiteral("Aydınlık"), QStringLiteral("Light"));
    case ThemeMode::Dark:
        return trEn(QStringLiteral("Karanlık"), QStringLiteral("Dark"));
    case ThemeMode::System:
        break;
    }
    return trEn(QStringLiteral("Sistem"), QStringLiteral("System"));
}

QString translatedModeName(ThemeMode mode)
{
    switch (mode) {
    case ThemeMode::Light:
        return translate(QStringLiteral("theme_light"));
    case ThemeMode::Dark:
        return translate(QStringLiteral("theme_dark"));
    case ThemeMode::System:
        break;
    }
    return translate(QStringLiteral("theme_system"));
}

// The marks of the three modes, drawn on the 24 grid: half a disc, a sun, a moon.
QIcon modeIcon(ThemeMode mode, const QColor& color)
{
    return gridIcon([mode, color](QPainter& p) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(color, 2));
        p.setBrush(Qt::NoBrush);
        switch (mode) {
        case ThemeMode::System: {
            p.drawEllipse(QPointF(12, 12), 8, 8);
            QPainterPath half;
            half.moveTo(12, 4);
            // Qt measures arc angles counter-clockwise from three o'clock: 90 starts at the top
            // point (12, 4) and a sweep of 180 runs down the left side to (12, 20). Closing the
            // path draws the diameter, so the left half is filled.
            half.arcTo(QRectF(4, 4, 16, 16), 90, 180);
            half.closeSubpath();
            p.fillPath(half, color);
            break;
        }
        case ThemeMode::Light:
            p.drawEllipse(QPointF(12, 12), 4.5, 4.5);
            for (int i = 0; i < 8; ++i) {
                // Eight rays 45 degrees apart; for i = 0 the ray runs from (19, 12) to (21.5, 12),
                // clear of the disc of radius 4.5.
                const qreal a = i * M_PI / 4;
                p.drawLine(QPointF(12 + 7 * qCos(a), 12 + 7 * qSin(a)),
                           QPointF(12 + 9.5 * qCos(a), 12 + 9.5 * qSin(a)));
            }
            break;
        case ThemeMode::Dark: {
            QPainterPath moon;
            moon.addEllipse(QPointF(12, 12), 8, 8);
            QPainterPath bite;
            // y grows downwards, so this circle lies to the upper right, and subtracting it leaves
            // a crescent open to that side.
            bite.addEllipse(QPointF(16, 8), 7, 7);
            p.fillPath(moon.subtracted(bite), color);
            break;
        }
        }
    });
}
} // namespace

ThemeModeChooser::ThemeModeChooser(SessionModel* session, Texts texts, QWidget* parent)
    : QWidget(parent),
      session_(session),
      texts_(texts)
{
    setObjectName(QStringLiteral("ThemeModeChooser"));
    const QColor primary = AppTheme::current().scheme.primary;
    const bool translated = texts_ == Texts::Translated;
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(16);
    mark_ = translated ? new QLabel(this) : glyphLabel(Glyph::Visibility, primary, 24, this);
    mark_->setFixedSize(24, 24);
    row->addWidget(mark_, 0, Qt::AlignVCenter);
    auto* text = new QVBoxLayout;
    const QString title =
        translated ? translate(QStringLiteral("theme_mode")) : trEn(QStringLiteral("Tema"), QStringLiteral("Theme"));
    text->addWidget(translated ? plainLabel(title, this) : plainLabel(title, 15, true, this));
    // Made in both layouts because refresh() sets its text without asking which one is in use; the
    // translated layout only hides it.
    subtitle_ = plainLabel(QString(), StyleRole::Muted, this);
    subtitle_->setVisible(!translated);
    text->addWidget(subtitle_);
    auto* choices = new QHBoxLayout;
    choices->setContentsMargins(0, 0, 0, 0);
    if (translated) text->addLayout(choices);
    row->addLayout(text, 1);
    if (!translated) row->addLayout(choices);
    auto* group = new QButtonGroup(this);
    group->setExclusive(true);
    for (int i = 0; i < 3; ++i) {
        auto* b = new QToolButton(this);
        b->setCheckable(true);
        b->setCursor(Qt::PointingHandCursor);
        b->setIcon(modeIcon(kModes[i], primary));
        b->setIconSize(QSize(22, 22));
        if (translated) {
            b->setText(translatedModeName(kModes[i]));
            b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        } else {
            b->setToolTip(fixedModeName(kModes[i]));
        }
        group->addButton(b, i);
        buttons_ << b;
        choices->addWidget(b);
        // clicked comes from the user's action and not from setChecked(), so the update in
        // refresh() does not write to the session again.
        connect(b, &QToolButton::clicked, this, [this, i] {
            if (session_) session_->setThemeMode(kModes[i]);
        });
    }
    if (translated) choices->addStretch(1);
    if (session_) connect(session_, &SessionModel::changed, this, &ThemeModeChooser::refresh);
    // Must come after the loop, since refresh() looks up a button in buttons_.
    refresh();
}

// Null only for a mode missing from kModes. refresh() uses the result directly, so each mode the
// session can hold has to be listed there.
QToolButton* ThemeModeChooser::buttonFor(ThemeMode mode) const
{
    for (int i = 0; i < 3; ++i)
        if (kModes[i] == mode) return buttons_.at(i);
    return nullptr;
}

void ThemeModeChooser::refresh()
{
    const ThemeMode mode = session_ ? session_->themeMode() : ThemeMode::System;
    subtitle_->setText(fixedModeName(mode));
    // The exclusive group unchecks the previous button.
    buttonFor(mode)->setChecked(true);
    if (texts_ == Texts::Translated)
        mark_->setPixmap(modeIcon(mode, AppTheme::current().scheme.primary).pixmap(24, 24));
}
