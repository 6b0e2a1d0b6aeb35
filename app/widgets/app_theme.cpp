/*
 * Builds the light and the dark look of the application and puts one of them in force. A colour
 * scheme is the source: build() derives from it a palette and a style sheet, the latter filled in
 * from a text with %NAME% tokens, and adds the font; apply() then stores the result as the current
 * theme and hands it to QApplication. Widgets meet the sheet through the dynamic properties "role"
 * and "tone", which setStyleRole() and setTone() write in the spelling its selectors use. Code
 * that paints by itself reads current().scheme or the colours of ThemeColor and BrandSwatch
 * instead.
 */
#include "app_theme.h"

#include <QApplication>
#include <QRegularExpression>
#include <QStyle>
#include <QWidget>

#include "core/status_colors.h"

namespace BrandSwatch {
// Knows the steps 50 and 100 to 900 and does not blend between them. Another number gives step
// 500, the same blue as the light scheme's primary, so shade(550) and shade(0) both return
// #204277. The map is built at the first call and kept.
QColor shade(int shade)
{
    static const QMap<int, QColor> shades{
        {50, QColor(0xE3, 0xE8, 0xEF)},  {100, QColor(0xB9, 0xC6, 0xD9)}, {200, QColor(0x8C, 0xA1, 0xC0)},
        {300, QColor(0x5F, 0x7C, 0xA7)}, {400, QColor(0x3E, 0x60, 0x94)}, {500, QColor(0x20, 0x42, 0x77)},
        {600, QColor(0x1C, 0x3C, 0x6F)}, {700, QColor(0x18, 0x33, 0x64)}, {800, QColor(0x13, 0x2B, 0x5A)},
        {900, QColor(0x0B, 0x1D, 0x48)},
    };
    return shades.value(shade, shades.value(500));
}
} // namespace BrandSwatch

// An opaque colour becomes "#204277", a translucent one "rgba(32, 66, 119, 28)", since the short
// form would lose the alpha. The alpha stays on QColor's scale of 0 to 255, not the 0 to 1 of web
// CSS.
QString cssColor(const QColor& c)
{
    if (c.alpha() == 255) return c.name(QColor::HexRgb);
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

namespace {

// A tonal scheme around the brand seed, in the manner of the usual
// Material 3 generator: the light theme uses dark tones of the seed's hue
// for accents, the dark theme light ones.
ColorScheme lightScheme()
{
    ColorScheme s;
    s.dark = false;
    s.primary = QColor(0x20, 0x42, 0x77);
    s.onPrimary = Qt::white;
    s.primaryContainer = QColor(0xD8, 0xE2, 0xFF);
    s.onPrimaryContainer = QColor(0x00, 0x1A, 0x42);
    s.secondary = QColor(0x56, 0x5E, 0x71);
    s.onSecondary = Qt::white;
    s.secondaryContainer = QColor(0xDA, 0xE2, 0xF9);
    s.onSecondaryContainer = QColor(0x13, 0x1C, 0x2B);
    // The page is a pale grey, while surfaceContainer, the ground of cards, menus and dialogs, is
    // pure white. The dark scheme keeps the same direction, 0x121212 against 0x1E1F23, so a card
    // is lighter than its page in both themes.
    s.surface = QColor(0xF8, 0xF9, 0xFB);
    s.background = QColor(0xF8, 0xF9, 0xFB);
    s.onSurface = QColor(0x1A, 0x1B, 0x20);
    s.surfaceVariant = QColor(0xE1, 0xE2, 0xEC);
    s.onSurfaceVariant = QColor(0x44, 0x47, 0x4F);
    s.surfaceContainer = QColor(0xFF, 0xFF, 0xFF);
    s.surfaceContainerHigh = QColor(0xEC, 0xED, 0xF4);
    s.outline = QColor(0x74, 0x77, 0x7F);
    s.outlineVariant = QColor(0xC4, 0xC6, 0xD0);
    s.error = QColor(0xBA, 0x1A, 0x1A);
    s.onError = Qt::white;
    // These two copy onSurface and so must come after its assignment.
    s.bodyText = s.onSurface;
    s.displayText = s.onSurface;
    return s;
}

// Sets the same fields as lightScheme(). A new field needs a value in both functions, or one theme
// is left with whatever ColorScheme starts with.
ColorScheme darkScheme()
{
    ColorScheme s;
    s.dark = true;
    s.primary = QColor(0xAD, 0xC6, 0xFF);
    s.onPrimary = QColor(0x00, 0x2E, 0x6A);
    s.primaryContainer = QColor(0x1C, 0x3C, 0x6F);
    s.onPrimaryContainer = QColor(0xD8, 0xE2, 0xFF);
    s.secondary = QColor(0xBE, 0xC6, 0xDC);
    s.onSecondary = QColor(0x28, 0x30, 0x41);
    s.secondaryContainer = QColor(0x3E, 0x47, 0x59);
    s.onSecondaryContainer = QColor(0xDA, 0xE2, 0xF9);
    s.surface = QColor(0x12, 0x12, 0x12);
    s.background = QColor(0x12, 0x12, 0x12);
    s.onSurface = QColor(0xE3, 0xE2, 0xE6);
    s.surfaceVariant = QColor(0x44, 0x47, 0x4F);
    s.onSurfaceVariant = QColor(0xC4, 0xC6, 0xD0);
    s.surfaceContainer = QColor(0x1E, 0x1F, 0x23);
    s.surfaceContainerHigh = QColor(0x28, 0x2A, 0x2E);
    s.outline = QColor(0x8E, 0x90, 0x99);
    s.outlineVariant = QColor(0x44, 0x47, 0x4F);
    s.error = QColor(0xFF, 0xB4, 0xAB);
    s.onError = QColor(0x69, 0x00, 0x05);
    // White at 220 of 255, about 86 %, and below at 240, about 94 %: the text takes on a little of
    // the ground it stands on instead of being full white. For the sheet cssColor() therefore
    // writes bodyText in its rgba form.
    s.bodyText = QColor(255, 255, 255, 220);
    s.displayText = QColor(255, 255, 255, 240);
    return s;
}

// Serves what is drawn from the palette and not by a rule of the sheet, such as links in rich
// text. It has to come from the same scheme as the sheet, or the two would show different themes
// side by side.
QPalette paletteFor(const ColorScheme& s)
{
    QPalette p;
    p.setColor(QPalette::Window, s.background);
    p.setColor(QPalette::WindowText, s.bodyText);
    p.setColor(QPalette::Base, s.surfaceContainer);
    p.setColor(QPalette::AlternateBase, s.surfaceContainerHigh);
    p.setColor(QPalette::Text, s.bodyText);
    p.setColor(QPalette::PlaceholderText, s.onSurfaceVariant);
    p.setColor(QPalette::Button, s.surfaceContainer);
    p.setColor(QPalette::ButtonText, s.primary);
    p.setColor(QPalette::Highlight, s.primary);
    p.setColor(QPalette::HighlightedText, s.onPrimary);
    // Tooltips are inverted: the scheme's text colour is the ground and its surface the ink, so
    // they are dark in the light theme and light in the dark one. The QToolTip rule of the sheet
    // makes the same swap.
    p.setColor(QPalette::ToolTipBase, s.onSurface);
    p.setColor(QPalette::ToolTipText, s.surface);
    p.setColor(QPalette::Link, s.primary);
    p.setColor(QPalette::Mid, s.outlineVariant);
    p.setColor(QPalette::Dark, s.outline);
    p.setColor(QPalette::Light, s.surfaceContainerHigh);
    // setColor() without a group fills the active, inactive and disabled groups alike, so these
    // three must follow the plain calls above. Placed earlier they would be overwritten, and
    // disabled text would look enabled.
    p.setColor(QPalette::Disabled, QPalette::Text, s.onSurfaceVariant);
    p.setColor(QPalette::Disabled, QPalette::WindowText, s.onSurfaceVariant);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, s.onSurfaceVariant);
    return p;
}

// Works on one text in three passes: the tokens of the list, the tokens of the five status tones,
// then the font sizes. A token with an entry in neither list stays in the sheet as it stands, so a
// new one needs its entry in the same change.
QString styleSheetFor(const ColorScheme& s)
{
    // A selector with one attribute weighs as much as one with one pseudo-state, and of equals the
    // later wins. Hence the text and outlined buttons have a :disabled rule of their own: without
    // it their enabled text colour would beat that of QPushButton:disabled. The general input rule
    // pays for its thicker focus border with padding, 1 + 10 pixels becoming 2 + 9 and 1 + 12
    // becoming 2 + 11, so that the typed text does not jump.
    QString css = QStringLiteral(R"(
QWidget { color: %BODY%; }
QWidget#PageBackground, QStackedWidget#Pages { background: %BG%; }
QLabel { background: transparent; }
QPushButton {
  background: %PRIMARY%; color: %ONPRIMARY%; border: none; border-radius: %BR%px;
  padding: 10px 20px; font-weight: 600;
}
QPushButton:hover { background: %PRIMARY_HOVER%; }
QPushButton:pressed { background: %PRIMARY_PRESSED%; }
QPushButton:disabled { background: %DISABLED_BG%; color: %DISABLED_FG%; }
QPushButton[variant="text"] { background: transparent; color: %PRIMARY%; border-radius: %TBR%px; padding: 6px 12px; }
QPushButton[variant="text"]:hover { background: %PRIMARY_TINT%; }
QPushButton[variant="text"]:disabled { background: transparent; color: %DISABLED_FG%; }
QPushButton[variant="outlined"] { background: transparent; color: %PRIMARY%; border: 1px solid %OUTLINE%; }
QPushButton[variant="outlined"]:hover { background: %PRIMARY_TINT%; }
QPushButton[variant="outlined"]:disabled { background: transparent; color: %DISABLED_FG%; border-color: %DISABLED_BG%; }
QPushButton[variant="tonal"] { background: %SECONDARY_CONTAINER%; color: %ON_SECONDARY_CONTAINER%; }
QToolButton { background: transparent; border: none; border-radius: %TBR%px; padding: 6px; }
QToolButton:hover { background: %PRIMARY_TINT%; }
QWidget#ThemeModeChooser QToolButton:checked { background: %SECONDARY_CONTAINER%; color: %ON_SECONDARY_CONTAINER%; }
QLineEdit, QTextEdit, QPlainTextEdit, QSpinBox, QComboBox {
  background: %INPUT_BG%; color: %BODY%; border: 1px solid %OUTLINE_VARIANT%; border-radius: %IR%px;
  padding: 10px 12px; selection-background-color: %PRIMARY%; selection-color: %ONPRIMARY%;
}
QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus, QSpinBox:focus, QComboBox:focus { border: 2px solid %PRIMARY%; padding: 9px 11px; }
QComboBox { combobox-popup: 0; }
QComboBox::drop-down { border: none; width: 28px; }
QComboBox QAbstractItemView { background: %CONTAINER%; color: %BODY%; selection-background-color: %PRIMARY_TINT%; selection-color: %BODY%; border: 1px solid %OUTLINE_VARIANT%; padding: 0; }
QComboBox QAbstractItemView::item { min-height: 36px; padding: 0 12px; }
QFrame[card="true"] { background: %CONTAINER%; border: 1px solid %OUTLINE_VARIANT%; border-radius: %CR%px; }
QDialog { background: %CONTAINER%; }
QFrame[dialogCard="true"] { background: %CONTAINER%; border-radius: %DR%px; }
QCheckBox, QRadioButton { background: transparent; spacing: 8px; }
QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; border: none; }
QScrollBar:vertical { background: transparent; width: 10px; margin: 2px; }
QScrollBar::handle:vertical { background: %OUTLINE_VARIANT%; border-radius: 4px; min-height: 24px; }
QScrollBar::add-line, QScrollBar::sub-line { height: 0; width: 0; }
QScrollBar:horizontal { background: transparent; height: 10px; margin: 2px; }
QScrollBar::handle:horizontal { background: %OUTLINE_VARIANT%; border-radius: 4px; min-width: 24px; }
QToolTip { background: %ON_SURFACE%; color: %SURFACE%; border: none; padding: 4px 8px; }
QMenu { background: %CONTAINER%; border: 1px solid %OUTLINE_VARIANT%; border-radius: 8px; padding: 4px; }
QMenu::item { padding: 8px 24px; border-radius: 6px; }
QMenu::item:selected { background: %PRIMARY_TINT%; }
QTabBar::tab { background: transparent; padding: 10px 16px; color: %ON_SURFACE_VARIANT%; }
QTabBar::tab:selected { color: %PRIMARY%; border-bottom: 2px solid %PRIMARY%; }
QLabel[role="appBarTitle"] { font-size: 20pt; font-weight: 700; letter-spacing: -0.3px; color: %ON_SURFACE%; }
QWidget[role="appBar"] { background: %SURFACE%; }
QLabel[tone="brand"] { color: %BRAND%; }
QLabel[tone="info"] { color: %INFO%; }
QLabel[tone="success"] { color: %SUCCESS%; }
QLabel[tone="warning"] { color: %WARNING%; }
QLabel[tone="error"] { color: %ERROR%; }
QPushButton[variant="text"][tone="error"] { color: %ERROR%; }
QPushButton[variant="text"][tone="success"] { color: %SUCCESS%; }
QLabel[role="pageTitle"] { font-size: 18pt; font-weight: 700; color: %ON_SURFACE%; }
QWidget[role="muted"] { color: %ON_SURFACE_VARIANT%; }
QLabel[role="fieldCaption"] { color: %ON_SURFACE_VARIANT%; font-size: 12pt; }
QLabel[role="statusText"] { color: %ON_SURFACE_VARIANT%; padding: 24px; }
QLabel[role="hint"] { color: %HINT%; }
QLabel[role="smallHint"] { color: %HINT%; font-size: 11pt; }
QLabel[role="smallHint"][tone="warning"] { color: %WARNING%; }
QLabel[role="dialogHint"] { color: %DIALOG_HINT%; font-size: 12pt; }
QLabel[role="secondaryText"] { color: #616161; }
QLabel[role="busyText"] { color: %ON_COLOR%; font-size: 16pt; background: transparent; }
QLabel[role="messageText"] { color: %SURFACE%; font-size: 14pt; }
QLabel[role="messageTextOnColor"] { color: %ON_COLOR%; font-size: 14pt; }
QLineEdit[role="searchInput"] { border: 1px solid %OUTLINE%; border-radius: 10px; padding: 10px 8px; }
QLineEdit[role="searchInput"]:focus { border: 2px solid %PRIMARY%; padding: 9px 7px; }
QFrame[role="listCard"] { background: %CONTAINER%; border-radius: %CR%px; }
QFrame[role="summaryHeader"] { background: %PRIMARY_CONTAINER%; border-radius: %CR%px; }
QLabel[role="summaryTitle"] { font-weight: 700; font-size: 12pt; color: %ON_PRIMARY_CONTAINER%; }
QLabel[role="summaryText"] { color: %ON_PRIMARY_CONTAINER%; }
QLabel[role="countBadge"] { background: %PRIMARY%; color: %ONPRIMARY%; border-radius: 12px; padding: 4px 12px; font-weight: 700; }
QLabel[role="countBadge"][tone="success"] { background: %SUCCESS%; color: %ON_COLOR%; }
QLabel[role="countBadge"][tone="error"] { background: %ERROR%; color: %ON_COLOR%; }
QPushButton[role="pendingBadge"] { background: %WARNING%; color: %ON_COLOR%; border-radius: 12px; padding: 4px 10px; font-weight: 700; }
QFrame[role="versionBox"] { border-radius: 12px; background: %VERSION_BOX%; }
QFrame[role="errorNotice"] { border: 1px solid %ERROR%; border-radius: 8px; background: %ERROR_NOTICE%; }
QWidget[role="splashPage"] { background: white; }
QLabel[role="splashTitle"] { color: %BRAND%; font-weight: bold; font-size: 16pt; }
QWidget[role="signInPage"] { background: #F3F4F6; }
QFrame[role="signInCard"] { background: %SIGN_IN_SURFACE%; border-radius: 16px; }
QLabel[role="signInTitle"] { color: %BRAND%; font-size: 24pt; font-weight: 900; }
QLabel[role="signInText"] { color: %SIGN_IN_INK%; }
QLineEdit[role="signInInput"] {
  background: #F9FAFB; color: #111827; border: 1px solid #D1D5DB; border-radius: 12px; padding: 10px;
  lineedit-password-character: 8226;
}
QLineEdit[role="signInInput"]:focus { border: 2px solid %BRAND%; }
QPushButton[role="signInSubmit"] {
  color: %ON_COLOR%; background: %BRAND%; border: none; border-radius: 12px; font-weight: bold; font-size: 12pt;
}
QPushButton[role="signInSubmit"]:disabled { background: %BRAND_200%; }
QPushButton[variant="text"][role="signInTextButton"] { color: %BRAND%; }
QPushButton[role="signInOutlined"] { background: %SIGN_IN_SURFACE%; color: %BRAND%; border: 1px solid %BRAND%; font-weight: bold; }
QFrame[role="signInInvitation"] { background: %BRAND_50%; border: 1px solid %BRAND_100%; border-radius: 12px; }
QLabel[role="signInHeading"] { font-size: 15pt; font-weight: bold; color: %BRAND%; }
QLabel[role="signInSubtitle"] { color: #4B5563; }
QLabel[role="signInFeature"] { color: #374151; }
QToolButton[role="languageButton"] {
  color: %SIGN_IN_INK%; background: %SIGN_IN_SURFACE%; border: 1px solid #D1D5DB; border-radius: 8px; padding: 6px 10px;
}
QToolButton[role="languageButton"]::menu-indicator { image: none; width: 0; }
QLineEdit[role="codeInput"] { background: #F5F5F5; color: #212121; border: none; border-radius: 12px; }
QWidget[role="updatePage"] { background: #0F172A; }
QFrame[role="updateCard"] { background: #1E293B; border-radius: 20px; }
QLabel[role="updateBadge"] { color: #60A5FA; background: rgba(96, 165, 250, 40); border-radius: 48px; }
QLabel[role="updateTitle"] { color: %ON_COLOR%; }
QLabel[role="updateMuted"] { color: #94A3B8; }
QFrame[role="updateVersionBox"] { background: rgba(255, 255, 255, 13); border-radius: 12px; }
QLabel[role="updateNotice"] {
  color: #FBBF24; background: rgba(251, 191, 36, 30); border: 1px solid #B45309; border-radius: 10px; padding: 10px;
}
QPushButton[role="updateDownload"] {
  color: %ON_COLOR%; background: #2563EB; border: none; border-radius: 12px; font-weight: bold;
}
QPushButton[role="accentButton"] { color: %ON_COLOR%; border: none; border-radius: 12px; padding: 8px 16px; }
QPushButton[role="accentButton"][tone="brand"] { background: %BRAND%; }
QPushButton[role="accentButton"][tone="info"] { background: %INFO%; }
QLabel[role="statValue"] { border-radius: 10px; padding: 2px 12px; }
QLabel[role="statValue"][tone="info"] { color: %INFO%; background: %INFO_TINT%; }
QLabel[role="statValue"][tone="success"] { color: %SUCCESS%; background: %SUCCESS_TINT%; }
QPushButton[role="accentButton"][tone="info"]:disabled { background: %INFO_PALE%; }
QPushButton[role="accentButton"][tone="success"] { background: %SUCCESS%; }
QPushButton[role="accentButton"][tone="warning"] { background: %WARNING%; }
QPushButton[role="accentButton"][tone="error"] { background: %ERROR%; }
QPushButton[role="accentButton"][tone="neutral"] { background: %NEUTRAL%; }
QPushButton[variant="success"] { background: %SUCCESS%; color: white; }
QPushButton[variant="success"]:hover { background: %SUCCESS_HOVER%; }
QLabel[role="dialogTitle"] { font-size: 15pt; font-weight: 700; color: %ON_SURFACE%; }
QLabel[role="fieldLabel"] { color: %ON_SURFACE_VARIANT%; }
QLabel[role="sectionTitle"] { font-weight: 700; color: %ON_SURFACE%; }
QLabel[role="sheetTitle"] { font-size: 16pt; font-weight: 700; color: %ON_SURFACE%; }
QLabel[role="emptyText"] { color: %NEUTRAL%; font-size: 12pt; }
QLabel[role="errorText"] { color: %ERROR%; }
QLabel[role="summaryValue"] { font-size: 15pt; font-weight: 700; }
QListView[role="plainList"] { background: transparent; border: none; }
QFrame[role="summaryCard"] { background: %CONTAINER%; border: 1px solid %OUTLINE_VARIANT%; border-radius: 12px; }
QFrame[role="sheet"] { background: %CONTAINER%; border-top-left-radius: 20px; border-top-right-radius: 20px; }
QFrame[role="noteBox"] { background: %WARNING_TINT%; border: 1px solid %WARNING_LINE%; border-radius: 8px; }
QFrame[role="noteBox"][tone="error"] { background: %ERROR_TINT%; border: 1px solid %ERROR_LINE%; }
QPushButton[chip="accent"], QPushButton[chip="success"], QPushButton[chip="error"], QPushButton[chip="warning"] { border-radius: 13px; padding: 6px 14px; font-weight: 600; min-height: 16px; }
QPushButton[chip="accent"] { background: %PRIMARY_TINT%; color: %PRIMARY%; }
QPushButton[chip="accent"]:checked { background: %PRIMARY%; color: %ONPRIMARY%; }
QPushButton[chip="success"] { background: %SUCCESS_TINT%; color: %SUCCESS_TEXT%; }
QPushButton[chip="success"]:checked { background: %SUCCESS%; color: white; }
QPushButton[chip="error"] { background: %ERROR_TINT%; color: %ERROR_TEXT%; }
QPushButton[chip="error"]:checked { background: %ERROR%; color: white; }
QPushButton[chip="warning"] { background: %WARNING_TINT%; color: %WARNING_TEXT%; }
QPushButton[chip="warning"]:checked { background: %WARNING%; color: white; }
QLabel[role="badge"] { border-radius: 12px; padding: 3px 10px; font-weight: 700; }
QLabel[role="badge"][chip="success"] { background: %SUCCESS_TINT%; color: %SUCCESS_TEXT%; }
QLabel[role="badge"][chip="error"] { background: %ERROR_TINT%; color: %ERROR_TEXT%; }
QLabel[role="badge"][chip="neutral"] { background: %NEUTRAL_TINT%; color: %ON_SURFACE_VARIANT%; }
QFrame[role="divider"] { color: %OUTLINE_VARIANT%; }
)");
    const QColor primary = s.primary;
    // The light theme's dark blue has room to become brighter. The dark theme's primary is already
    // at the full HSV value (its blue is 0xFF), so lighter() there takes away saturation instead
    // and gives a paler blue.
    QColor hover = s.dark ? primary.lighter(110) : primary.lighter(125);
    QColor pressed = s.dark ? primary.darker(115) : primary.darker(120);
    // Translucent, not mixed in advance: at 28 of 255, about 11 %, the tint works over a page as
    // well as over a card. The disabled pair is the text colour at about 12 % for the ground and
    // 38 % for the text, and so follows the theme without an entry in the scheme.
    QColor tint = primary;
    tint.setAlpha(28);
    QColor disabledBg = s.onSurface;
    disabledBg.setAlpha(30);
    QColor disabledFg = s.onSurface;
    disabledFg.setAlpha(97);
    // Colours of the scheme stand here beside ones chosen without it, such as the brand shades.
    // The corner radii are bare numbers because the text has the unit behind the token, as in
    // "%BR%px".
    const QList<QPair<const char*, QString>> values{
        {"%BODY%", cssColor(s.bodyText)},
        {"%BG%", cssColor(s.background)},
        {"%PRIMARY_HOVER%", cssColor(hover)},
        {"%PRIMARY_PRESSED%", cssColor(pressed)},
        {"%PRIMARY_TINT%", cssColor(tint)},
        {"%PRIMARY%", cssColor(primary)},
        {"%ONPRIMARY%", cssColor(s.onPrimary)},
        {"%DISABLED_BG%", cssColor(disabledBg)},
        {"%DISABLED_FG%", cssColor(disabledFg)},
        {"%SECONDARY_CONTAINER%", cssColor(s.secondaryContainer)},
        {"%ON_SECONDARY_CONTAINER%", cssColor(s.onSecondaryContainer)},
        {"%OUTLINE_VARIANT%", cssColor(s.outlineVariant)},
        {"%OUTLINE%", cssColor(s.outline)},
        {"%INPUT_BG%", cssColor(s.dark ? s.surfaceContainer : QColor(Qt::white))},
        {"%CONTAINER%", cssColor(s.surfaceContainer)},
        {"%ON_SURFACE_VARIANT%", cssColor(s.onSurfaceVariant)},
        {"%ON_SURFACE%", cssColor(s.onSurface)},
        {"%SURFACE%", cssColor(s.surface)},
        {"%BR%", QString::number(AppTheme::kButtonRadius)},
        {"%TBR%", QString::number(AppTheme::kTextButtonRadius)},
        {"%IR%", QString::number(AppTheme::kInputRadius)},
        {"%CR%", QString::number(AppTheme::kCardRadius)},
        {"%DR%", QString::number(AppTheme::kDialogRadius)},
        {"%PRIMARY_CONTAINER%", cssColor(s.primaryContainer)},
        {"%ON_PRIMARY_CONTAINER%", cssColor(s.onPrimaryContainer)},
        {"%BRAND_50%", cssColor(BrandSwatch::shade(50))},
        {"%BRAND_100%", cssColor(BrandSwatch::shade(100))},
        {"%BRAND_200%", cssColor(BrandSwatch::shade(200))},
        {"%BRAND%", cssColor(BrandSwatch::primary())},
        {"%INFO_PALE%", cssColor(StatusColors::info().lighter(140))},
        {"%INFO%", cssColor(StatusColors::info())},
        {"%SUCCESS%", cssColor(StatusColors::success())},
        {"%WARNING%", cssColor(StatusColors::warning())},
        {"%ERROR_NOTICE%", cssColor(s.dark ? QColor(0xF4, 0x43, 0x36, 38) : QColor(0xFF, 0xEB, 0xEE))},
        {"%ERROR%", cssColor(StatusColors::error())},
        {"%VERSION_BOX%", cssColor(s.dark ? QColor(255, 255, 255, 20) : QColor(0, 0, 0, 10))},
        {"%HINT%", cssColor(ThemeColor::hint())},
        // The dialog's grey hint, on the dark theme's card in its own grey
        // that reads there (4.5:1).
        {"%DIALOG_HINT%", cssColor(s.dark ? s.onSurfaceVariant : QColor(0x75, 0x75, 0x75))},
        {"%ON_COLOR%", cssColor(ThemeColor::onColor())},
        {"%SIGN_IN_INK%", cssColor(ThemeColor::signInInk())},
        {"%SIGN_IN_SURFACE%", cssColor(ThemeColor::signInSurface())},
    };
    // Both percent signs belong to the key, so %PRIMARY% does not match inside %PRIMARY_TINT% and
    // the order of the list does not matter. The values contain no percent sign, so a replacement
    // cannot form a new token.
    for (const auto& [key, value] : values) css.replace(QLatin1String(key), value);
    // The status tones of chips, badges and notes: the colour itself, a light
    // tint behind text, a line around a note, and a text colour that reads on
    // the tint (darker in the light theme, lighter in the dark one).
    const QList<QPair<QString, QColor>> tones{{QStringLiteral("INFO"), StatusColors::info()},
                                              {QStringLiteral("SUCCESS"), StatusColors::success()},
                                              {QStringLiteral("ERROR"), StatusColors::error()},
                                              {QStringLiteral("WARNING"), StatusColors::warning()},
                                              {QStringLiteral("NEUTRAL"), StatusColors::neutral()}};
    // Makes the key for one form of a tone: "SUCCESS" with "_TINT" gives %SUCCESS_TINT%, with an
    // empty part %SUCCESS%.
    const auto token = [](const QString& name, const char* part) {
        return QLatin1Char('%') + name + QLatin1String(part) + QLatin1Char('%');
    };
    for (const auto& [name, colour] : tones) {
        // The tint is the tone at 36 of 255, about 14 %, and the line the same tone at 110, about
        // 43 %, so a note's border stands out from its ground without a further colour.
        QColor tint = colour;
        tint.setAlpha(36);
        QColor line = colour;
        line.setAlpha(110);
        // Both work on the HSV value: darker(150) divides it by 1.5, lighter(130) multiplies it by
        // 1.3. The direction has to turn with the theme, because the tint lets a light or a dark
        // card show through behind the text.
        const QColor text = s.dark ? colour.lighter(130) : colour.darker(150);
        css.replace(token(name, "_TINT"), cssColor(tint));
        css.replace(token(name, "_LINE"), cssColor(line));
        css.replace(token(name, "_TEXT"), cssColor(text));
        // Darker in both themes, unlike the primary button, which gets lighter under the pointer.
        css.replace(token(name, "_HOVER"), cssColor(colour.darker(110)));
        // The list above has no entry for the neutral tone, so this line is what fills %NEUTRAL%.
        css.replace(token(name, ""), cssColor(colour));
    }
    // Sizes are written in the unit of the screens' texts (the body text is
    // 14 of it) and become points here, from the one body size.
    static const QRegularExpression fontSize(QStringLiteral("font-size: ([0-9.]+)pt"));
    // The result grows in a second string because a converted size matches the pattern again:
    // changing css in place could scale a size twice and would shift the offsets the matches refer
    // to. The pattern wants exactly one space after the colon and the unit pt; a size written in
    // another way keeps its number.
    QString mapped;
    qsizetype last = 0;
    for (auto it = fontSize.globalMatch(css); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        // Copies the untouched text between the end of the previous size and the start of this
        // one.
        mapped += QStringView(css).mid(last, m.capturedStart() - last);
        // arg() writes a decimal point whatever the system's language, as the sheet's syntax
        // requires.
        mapped += QStringLiteral("font-size: %1pt").arg(AppTheme::pointSize(m.captured(1).toDouble()));
        last = m.capturedEnd();
    }
    // The rest behind the last size. Had nothing matched, last would still be 0 and this would be
    // the whole sheet.
    mapped += QStringView(css).mid(last);
    return mapped;
}

// Keeps the scheme in the result as well, because widgets that paint themselves, such as
// AppDialog, take their colours from it and not from the sheet. The font is the same for both
// schemes. Nothing is applied here.
AppTheme build(const ColorScheme& scheme)
{
    AppTheme t;
    t.scheme = scheme;
    // Segoe UI where installed; a close sans-serif elsewhere.
    t.font = QFont();
    t.font.setFamilies({QStringLiteral("Segoe UI"), QStringLiteral("Noto Sans"), QStringLiteral("DejaVu Sans")});
    t.font.setPointSizeF(AppTheme::kBodyPointSize);
    t.palette = paletteFor(scheme);
    t.styleSheet = styleSheetFor(scheme);
    return t;
}

// Holds the one theme in force, which is the light one until apply() replaces it. It is built at
// the first use, not at program start, so that QFont() can start from the application's default
// font. Nothing that build() calls may ask for AppTheme::current() or sizedFont(): during that
// first use it would enter this initialisation a second time.
AppTheme& appliedTheme()
{
    static AppTheme theme = build(lightScheme());
    return theme;
}

} // namespace

// Scales in proportion to the body text: kBodySize itself gives kBodyPointSize, and twice
// kBodySize twice as many points. The sheet's font sizes and sizedFont() both go through here, so
// a label styled by the sheet and a text painted by hand agree at the same nominal size.
qreal AppTheme::pointSize(qreal size) { return size * kBodyPointSize / kBodySize; }

// Takes the size in the unit of the screens' texts, not in points. The change is made on a copy,
// so the font of the theme in force keeps its own size and weight.
QFont AppTheme::sizedFont(qreal size, QFont::Weight weight)
{
    QFont f = current().font;
    f.setPointSizeF(pointSize(size));
    f.setWeight(weight);
    return f;
}

// light() and dark() build a complete theme, sheet included, at each call and leave the one in
// force alone until apply() is called on the result.
AppTheme AppTheme::light() { return build(lightScheme()); }
AppTheme AppTheme::dark() { return build(darkScheme()); }
// The reference is to the stored theme that apply() overwrites: one that is held shows the new
// theme afterwards, while a colour copied from it stays that of the old one.
const AppTheme& AppTheme::current() { return appliedTheme(); }

void AppTheme::apply() const
{
    // Stored first, since the calls below make widgets update themselves, and their code may read
    // current() while doing so; it must find the new scheme there.
    appliedTheme() = *this;
    QApplication::setFont(font);
    QApplication::setPalette(palette);
    // Makes Qt style the existing widgets anew, so open windows change without being rebuilt. The
    // calls here go to the application object, which must therefore exist before apply().
    qApp->setStyleSheet(styleSheet);
}

namespace {

struct RoleName {
    StyleRole role;
    const char* name;
};

// Ties each role to the word in the sheet's [role="..."] selectors. The compiler does not compare
// the two spellings: a name that differs simply matches no rule, and the widget keeps its general
// look. The selector's widget class counts too, so "pendingBadge" styles a QPushButton and
// "countBadge" a QLabel.
constexpr RoleName kRoleNames[] = {
    {StyleRole::DialogTitle, "dialogTitle"},
    {StyleRole::PageTitle, "pageTitle"},
    {StyleRole::Muted, "muted"},
    {StyleRole::FieldCaption, "fieldCaption"},
    {StyleRole::StatusText, "statusText"},
    {StyleRole::Hint, "hint"},
    {StyleRole::SmallHint, "smallHint"},
    {StyleRole::DialogHint, "dialogHint"},
    {StyleRole::SecondaryText, "secondaryText"},
    {StyleRole::BusyText, "busyText"},
    {StyleRole::MessageText, "messageText"},
    {StyleRole::MessageTextOnColor, "messageTextOnColor"},
    {StyleRole::FieldLabel, "fieldLabel"},
    {StyleRole::SectionTitle, "sectionTitle"},
    {StyleRole::SheetTitle, "sheetTitle"},
    {StyleRole::EmptyText, "emptyText"},
    {StyleRole::ErrorText, "errorText"},
    {StyleRole::SummaryValue, "summaryValue"},
    {StyleRole::SearchInput, "searchInput"},
    {StyleRole::ListCard, "listCard"},
    {StyleRole::SummaryHeader, "summaryHeader"},
    {StyleRole::SummaryTitle, "summaryTitle"},
    {StyleRole::SummaryText, "summaryText"},
    {StyleRole::CountBadge, "countBadge"},
    {StyleRole::PendingBadge, "pendingBadge"},
    {StyleRole::VersionBox, "versionBox"},
    {StyleRole::ErrorNotice, "errorNotice"},
    {StyleRole::SummaryCard, "summaryCard"},
    {StyleRole::Sheet, "sheet"},
    {StyleRole::NoteBox, "noteBox"},
    {StyleRole::Badge, "badge"},
    {StyleRole::Divider, "divider"},
    {StyleRole::PlainList, "plainList"},
    {StyleRole::SplashPage, "splashPage"},
    {StyleRole::SplashTitle, "splashTitle"},
    {StyleRole::SignInPage, "signInPage"},
    {StyleRole::SignInCard, "signInCard"},
    {StyleRole::SignInTitle, "signInTitle"},
    {StyleRole::SignInText, "signInText"},
    {StyleRole::SignInInput, "signInInput"},
    {StyleRole::SignInSubmit, "signInSubmit"},
    {StyleRole::SignInOutlined, "signInOutlined"},
    {StyleRole::SignInTextButton, "signInTextButton"},
    {StyleRole::SignInInvitation, "signInInvitation"},
    {StyleRole::SignInHeading, "signInHeading"},
    {StyleRole::SignInSubtitle, "signInSubtitle"},
    {StyleRole::SignInFeature, "signInFeature"},
    {StyleRole::LanguageButton, "languageButton"},
    {StyleRole::CodeInput, "codeInput"},
    {StyleRole::UpdatePage, "updatePage"},
    {StyleRole::UpdateCard, "updateCard"},
    {StyleRole::UpdateBadge, "updateBadge"},
    {StyleRole::UpdateTitle, "updateTitle"},
    {StyleRole::UpdateMuted, "updateMuted"},
    {StyleRole::UpdateVersionBox, "updateVersionBox"},
    {StyleRole::UpdateNotice, "updateNotice"},
    {StyleRole::UpdateDownload, "updateDownload"},
    {StyleRole::AccentButton, "accentButton"},
    {StyleRole::StatValue, "statValue"},
};

// A property the style sheet selects on takes effect at the next polish:
// a widget already polished is polished again.
void setStyleProperty(QWidget* widget, const char* property, const QString& value)
{
    // Spares the costly restyling when nothing changes. A property never set reads as an empty
    // string, so setting an empty value on such a widget does nothing.
    if (widget->property(property).toString() == value) return;
    widget->setProperty(property, value);
    // A widget not yet polished needs no more than the property, as Qt polishes it before it is
    // first shown. For the others the property must already hold its new value at this point,
    // because polish() is what looks up the matching rules. Only this widget is restyled here, not
    // its children.
    if (widget->testAttribute(Qt::WA_WState_Polished)) {
        widget->style()->unpolish(widget);
        widget->style()->polish(widget);
    }
}

} // namespace

// Searches the table from the start; it is short enough for that.
QString styleRoleName(StyleRole role)
{
    for (const RoleName& entry : kRoleNames)
        if (entry.role == role) return QString::fromLatin1(entry.name);
    // Tells the compiler that the loop always finds its entry. A role without one would be
    // undefined behaviour in a release build, so a new StyleRole needs its row in kRoleNames in
    // the same change.
    Q_UNREACHABLE();
    return QString();
}

// Lists the roles in the order of the table, which need not be that of the enum, and returns a
// fresh list that the caller may change.
QList<StyleRole> allStyleRoles()
{
    QList<StyleRole> roles;
    for (const RoleName& entry : kRoleNames) roles << entry.role;
    return roles;
}

QString toneName(Tone tone)
{
    // Without a default label the compiler can warn about a Tone that has no case here.
    switch (tone) {
    case Tone::Brand:
        return QStringLiteral("brand");
    case Tone::Info:
        return QStringLiteral("info");
    case Tone::Success:
        return QStringLiteral("success");
    case Tone::Warning:
        return QStringLiteral("warning");
    case Tone::Error:
        return QStringLiteral("error");
    case Tone::Neutral:
        return QStringLiteral("neutral");
    }
    // Reached just by a value outside the enum. The empty name matches none of the sheet's tone
    // selectors.
    return QString();
}

// A widget has one role at a time; a second call replaces the first. Role and tone are separate
// properties and may be set in either order: a rule such as
// QLabel[role="countBadge"][tone="error"] applies once both are there, and until then the badge
// has the colours of its role alone.
void setStyleRole(QWidget* widget, StyleRole role) { setStyleProperty(widget, "role", styleRoleName(role)); }

// A tone shows only where the sheet has a rule for it. Brand, Info, Success, Warning and Error
// colour any QLabel, while Neutral has a rule for the accent button alone and leaves a label as it
// is.
void setTone(QWidget* widget, Tone tone) { setStyleProperty(widget, "tone", toneName(tone)); }

QString linkHtml(const QString& href, const QString& text)
{
    // The three texts go into one arg() call, which fills the places in a single pass. With
    // chained calls a "%20" inside href would be taken for a place to fill. Escaping turns
    // "a?x=1&y=2" into "a?x=1&amp;y=2" and a quote into its entity, so neither text can end the
    // attribute or add tags. The colour is written inline because a rich-text link otherwise takes
    // the palette's link colour.
    return QStringLiteral("<a href=\"%1\" style=\"color: %2; font-weight: bold; text-decoration: underline;\">%3</a>")
        .arg(href.toHtmlEscaped(), cssColor(BrandSwatch::primary()), text.toHtmlEscaped());
}

namespace ThemeColor {
// Apart from the two skeleton colours, which are told the theme by their argument, these functions
// take no account of the scheme in force.
QColor onColor() { return Qt::white; }
QColor hint() { return QColor(0x9E, 0x9E, 0x9E); }
QColor rail() { return QColor(0x11, 0x18, 0x27); }
QColor railIndicator() { return QColor(255, 255, 255, 38); }
// White at 60 of 255 while pressed, about 24 %, and at 30, about 12 %, under the pointer alone, so
// it brightens a coloured bar without hiding its colour.
QColor barButtonHover(bool pressed) { return QColor(255, 255, 255, pressed ? 60 : 30); }
QColor appBar() { return BrandSwatch::primary(); }
QColor offline() { return QColor(0xEF, 0x6C, 0x00); }
QColor superAdmin() { return QColor(0x67, 0x3A, 0xB7); }
// The sign-in rules of the sheet set light grounds in both themes, so the ink on them has to stay
// dark as well. The dark scheme's nearly white body text could not be read there.
QColor signInInk() { return QColor(0x1F, 0x29, 0x37); }
QColor signInIcon() { return QColor(0x6B, 0x72, 0x80); }
QColor signInSurface() { return Qt::white; }
// Black at 138 of 255, about 54 %: the window behind a dialog stays recognisable. AppDialog's dim
// layer is filled with it.
QColor scrim() { return QColor(0, 0, 0, 138); }
// Given as a share of full opacity, 70 %, and so denser than scrim().
QColor busyScrim() { return QColor(0, 0, 0, qRound(0.7 * 255)); }
QColor cardShadow() { return QColor(0, 0, 0, 60); }
QColor barShadow() { return QColor(0, 0, 0, 90); }
// The highlight is the lighter of the two in both themes: 0x3D over 0x2A in the dark one, 0xF5
// over 0xE0 in the light one.
QColor skeletonBase(bool dark) { return dark ? QColor(0x2A, 0x2A, 0x2A) : QColor(0xE0, 0xE0, 0xE0); }
QColor skeletonHighlight(bool dark) { return dark ? QColor(0x3D, 0x3D, 0x3D) : QColor(0xF5, 0xF5, 0xF5); }
} // namespace ThemeColor
