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

    // The dim layer over a window under a dialog or a sheet.
    static QColor scrimColor() { return QColor(0, 0, 0, 138); }

    static AppTheme light();
    static AppTheme dark();
    static const AppTheme& current(); // the theme last applied
    // Applies palette, font and style sheet to the whole application.
    void apply() const;
};

// #RRGGBB or #AARRGGBB text for style sheets.
QString cssColor(const QColor& c);
