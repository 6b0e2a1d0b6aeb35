#pragma once
// The brand colours and the two themes (light, dark): a palette, a font and
// one style sheet for the whole application. The look lives here: a screen
// names what a widget is (a style role, a button variant, a tone) and the
// theme's style sheet gives it its colours, surfaces, radii and weights, in
// the light and in the dark theme; what a screen paints itself takes its
// colours from ThemeColor, StatusColors or the scheme. Each colour and radius
// is written once: in this file pair, or among the status colours in
// core/status_colors.h.

#include <QColor>
#include <QFont>
#include <QList>
#include <QMap>
#include <QPalette>
#include <QString>

class QWidget;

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

    // Text sizes. The screens give sizes in one unit in which the body text
    // is kBodySize; they become points from the body's point size here, so
    // that a text made smaller than the body is smaller on every screen.
    static constexpr qreal kBodySize = 14;
    static constexpr qreal kBodyPointSize = 10.5;
    static qreal pointSize(qreal size);
    // The theme's font at a size of that unit.
    static QFont sizedFont(qreal size, QFont::Weight weight = QFont::Normal);

    static AppTheme light();
    static AppTheme dark();
    static const AppTheme& current(); // the theme last applied
    // Applies palette, font and style sheet to the whole application.
    void apply() const;
};

// #RRGGBB or rgba() text for style sheets.
QString cssColor(const QColor& c);

// What a widget is, for the style sheet (its "role" property). The roles
// marked "both themes" look the same in the light and the dark theme (the
// sign-in card stays white, the compulsory-update page stays dark slate);
// the others take the theme's colours.
enum class StyleRole {
    // Texts.
    DialogTitle,        // a dialog's heading: 15 pt semi-bold
    PageTitle,          // a page's heading over its form: 18 pt bold, on-surface
    Muted,              // secondary text (labels and elided labels): on-surface-variant
    FieldCaption,       // the small caption over a form field: 9 pt, on-surface-variant
    StatusText,         // a list's loading, empty or error line: on-surface-variant, 24 px padding
    Hint,               // grey hint, both themes: #9E9E9E
    SmallHint,          // small grey hint (times, error details), both themes: 8.5 pt #9E9E9E
    DialogHint,         // a dialog's hint under its message, both themes: 12 pt #757575
    SecondaryText,      // grey body text on a light page, both themes: #616161
    BusyText,           // the busy layer's message: 16 pt white
    MessageText,        // a message bar's text on the theme's bar colour
    MessageTextOnColor, // a message bar's text on a status colour: white
    FieldLabel,         // a form field's label in a dialog: on-surface-variant
    SectionTitle,       // a section's heading in a sheet: bold, on-surface
    SheetTitle,         // a bottom sheet's heading: 16 pt bold, on-surface
    EmptyText,          // a list's empty line: 12 pt, neutral grey
    ErrorText,          // an error's text: the error colour
    SummaryValue,       // the number of a summary card: 15 pt bold
    // Inputs.
    SearchInput, // the search field's input: outlined, radius 10
    // Surfaces.
    ListCard,      // a list row's card: container colour, card radius
    SummaryHeader, // a running job's header: primary container, card radius
    SummaryTitle,  // its first line: 12 pt bold, on-primary-container
    SummaryText,   // its other lines: on-primary-container
    CountBadge,    // a running total: a pill in the theme's primary colour, bold
    PendingBadge,  // the button with the count of queued scans: an orange pill, white bold text
    VersionBox,    // the update dialog's box of the two versions: a faint tint
    ErrorNotice,   // a boxed compulsory notice: red border on a red tint
    SummaryCard,   // a summary card over a list: container colour, outlined, radius 12
    Sheet,         // a bottom sheet's panel: container colour, rounded top corners
    NoteBox,       // a boxed note: warning tint and line (tone error: the error's)
    Badge,         // a small pill by its "chip" tone (success, error, neutral)
    Divider,       // a thin line between sections: outline-variant
    PlainList,     // a painted list: no frame, no background of its own
    // The splash, both themes.
    SplashPage,  // white
    SplashTitle, // the application's name: 16 pt bold, brand
    // The sign-in screen, both themes.
    SignInPage,       // light grey page
    SignInCard,       // the white card, radius 16
    SignInTitle,      // 24 pt black weight, brand
    SignInText,       // dark ink on the card (the consent line)
    SignInInput,      // light input with a brand focus border
    SignInSubmit,     // the filled brand button, 12 pt bold; pale brand while disabled
    SignInOutlined,   // the white button with a brand border and bold brand text
    SignInTextButton, // a text button on the card: brand text
    SignInInvitation, // the pale brand box inviting to register
    SignInHeading,    // its heading: 15 pt bold, brand
    SignInSubtitle,   // its grey line under the heading
    SignInFeature,    // its feature lines: dark grey
    LanguageButton,   // the language menu button on the page: white, outlined
    CodeInput,        // the e-mail code input: light grey box, dark text
    // The compulsory-update page, both themes: dark slate.
    UpdatePage,
    UpdateCard,
    UpdateBadge,      // the round mark over the title: sky blue on a sky tint
    UpdateTitle,      // white
    UpdateMuted,      // slate grey texts
    UpdateVersionBox, // the box of the two versions: a faint white tint
    UpdateNotice,     // the amber notice
    UpdateDownload,   // the blue download button, 16 pt bold
    // Buttons.
    AccentButton, // a filled button in its tone's colour (tone brand, info, warning or error), white text
    // A dashboard's figure: its tone's colour (info or success) on a light patch of it.
    StatValue,
};

// A status colour for a text, an accent button or a text button (the
// "tone" property): brand, info, success, warning or error; neutral (grey)
// for an accent button only.
enum class Tone { Brand, Info, Success, Warning, Error, Neutral };

void setStyleRole(QWidget* widget, StyleRole role);
void setTone(QWidget* widget, Tone tone);
// The names the style sheet selects on.
QString styleRoleName(StyleRole role);
QString toneName(Tone tone);
// Every role, for the tests that check that each one is styled.
QList<StyleRole> allStyleRoles();

// A link inside a rich-text label, in the link style of the sign-in card
// (bold, underlined, brand); the text is escaped here.
QString linkHtml(const QString& href, const QString& text);

// Colours of what a screen paints itself (marks, strips, rails, badges),
// named by what they paint. Where a role and a painter share a colour, the
// style sheet takes it from here too.
namespace ThemeColor {
QColor onColor();                    // text and marks on a filled colour: white
QColor hint();                       // grey marks and hints: #9E9E9E
QColor rail();                       // the wide shell's rail: #111827
QColor railIndicator();              // behind the rail's selected tab: white at 15 %
QColor barButtonHover(bool pressed); // a round button on a filled bar under the pointer: white at 12 % (24 % pressed)
QColor appBar();                     // the narrow shell's bar: the brand colour
QColor offline();                    // the offline strip: #EF6C00
QColor superAdmin();                 // the platform owner's badge: #673AB7
QColor signInInk();                  // dark ink on the sign-in card: #1F2937
QColor signInIcon();                 // the sign-in inputs' marks and unticked boxes: #6B7280
QColor signInSurface();              // the sign-in card: white
QColor scrim();                      // the dim layer under a dialog: black at 54 %
QColor busyScrim();                  // the busy layer: black at 70 %
QColor cardShadow();                 // a list card's shadow
QColor barShadow();                  // a message bar's shadow
QColor skeletonBase(bool dark);
QColor skeletonHighlight(bool dark);
} // namespace ThemeColor
