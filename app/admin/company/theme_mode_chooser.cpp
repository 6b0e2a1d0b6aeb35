#include "theme_mode_chooser.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/translations.h"
#include "widgets/app_theme.h"
#include "widgets/glyphs.h"
#include "widgets/plain_label.h"

namespace {
QString modeName(ThemeMode mode)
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

constexpr ThemeMode kModes[] = {ThemeMode::System, ThemeMode::Light, ThemeMode::Dark};
} // namespace

ThemeModeChooser::ThemeModeChooser(SessionModel* session, QWidget* parent) : QWidget(parent), session_(session)
{
    setObjectName(QStringLiteral("ThemeModeChooser"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 16, 10);
    row->addWidget(glyphLabel(Glyph::Visibility, AppTheme::current().scheme.primary, 24, this));
    auto* text = new QVBoxLayout;
    text->addWidget(plainLabel(trEn(QStringLiteral("Tema"), QStringLiteral("Theme")), 11, true, this));
    subtitle_ = plainLabel(QString(), StyleRole::Muted, this);
    text->addWidget(subtitle_);
    row->addLayout(text, 1);
    auto* group = new QButtonGroup(this);
    group->setExclusive(true);
    const Glyph marks[] = {Glyph::Gear, Glyph::Visibility, Glyph::VisibilityOff};
    for (int i = 0; i < 3; ++i) {
        auto* b = new QToolButton(this);
        b->setCheckable(true);
        b->setIcon(glyphIcon(marks[i], AppTheme::current().scheme.primary, 22));
        b->setToolTip(modeName(kModes[i]));
        group->addButton(b, i);
        buttons_ << b;
        row->addWidget(b);
        connect(b, &QToolButton::clicked, this, [this, i] {
            if (session_) session_->setThemeMode(kModes[i]);
        });
    }
    if (session_) connect(session_, &SessionModel::changed, this, &ThemeModeChooser::refresh);
    refresh();
}

QToolButton* ThemeModeChooser::buttonFor(ThemeMode mode) const
{
    for (int i = 0; i < 3; ++i)
        if (kModes[i] == mode) return buttons_.at(i);
    return nullptr;
}

void ThemeModeChooser::refresh()
{
    const ThemeMode mode = session_ ? session_->themeMode() : ThemeMode::System;
    subtitle_->setText(modeName(mode));
    buttonFor(mode)->setChecked(true);
}
