#pragma once
// The brand colours and the two themes (light, dark): a palette, a font and
// one style sheet for the whole application.

#include <QColor>
#include <QFont>
#include <QMap>
#include <QPalette>
#include <QString>

namespace BrandSwatch {
// Shades 50..900; 500 is the brand colour.
QColor shade(int shade);
inline QColor primary() { return shade(500); }
} // namespace BrandSwatch

// Status colours shared by message bars and screens.
namespace StatusColors {
inline QColor error() { return QColor(0xF4, 0x43, 0x36); }
inline QColor success() { return QColor(0x4C, 0xAF, 0x50); }
inline QColor warning() { return QColor(0xFF, 0x98, 0x00); }
inline QColor info() { return QColor(0x21, 0x96, 0xF3); }
inline QColor notification() { return QColor(0x15, 0x65, 0xC0); }
} // namespace StatusColors

struct ColorScheme {
    bool dark = false;
    QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
    QColor secondary, onSecondary, secondaryContainer, onSecondaryContainer;
    QColor surface, onSurface, surfaceVariant, onSurfaceVariant, surfaceContainer, surfaceContainerHigh;
    QColor background;
    QColor outline, outlineVariant;
    QColor error, onError;
    QColor bodyText, displayText;
};

struct AppTheme {
    ColorScheme scheme;
    QFont font;
    QPalette palette;
    QString styleSheet;

    // Corner radii of the theme.
    static constexpr int kButtonRadius = 12;
    static constexpr int kInputRadius = 12;
    static constexpr int kTextButtonRadius = 8;
    static constexpr int kCardRadius = 16;
    static constexpr int kDialogRadius = 20;
    static constexpr int kMessageBarRadius = 12;
    static constexpr int kMessageBarMaxWidth = 400;

    static AppTheme light();
    static AppTheme dark();
    static const AppTheme& current(); // the theme last applied
    // Applies palette, font and style sheet to the whole application.
    void apply() const;
};

// #RRGGBB or #AARRGGBB text for style sheets.
QString cssColor(const QColor& c);
