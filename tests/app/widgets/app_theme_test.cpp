#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

#include "core/status_colors.h"
#include "widgets/app_theme.h"
#include "widgets/elided_label.h"

namespace {

// Puts the application's own look back after a test that applies a theme.
class ThemeTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        qApp->setStyleSheet(savedSheet_);
        QApplication::setPalette(savedPalette_);
    }

private:
    QString savedSheet_ = qApp->styleSheet();
    QPalette savedPalette_ = QApplication::palette();
};

QColor textColor(QWidget& w)
{
    w.ensurePolished();
    return w.palette().color(QPalette::WindowText);
}

TEST_F(ThemeTest, EveryRoleAndToneIsStyledInBothThemes)
{
    for (const AppTheme& theme : {AppTheme::light(), AppTheme::dark()}) {
        for (const StyleRole role : allStyleRoles())
            EXPECT_TRUE(theme.styleSheet.contains(QStringLiteral("[role=\"%1\"]").arg(styleRoleName(role))))
                << styleRoleName(role).toStdString();
        for (const Tone tone : {Tone::Brand, Tone::Info, Tone::Success, Tone::Warning, Tone::Error})
            EXPECT_TRUE(theme.styleSheet.contains(QStringLiteral("[tone=\"%1\"]").arg(toneName(tone))))
                << toneName(tone).toStdString();
    }
    QStringList names;
    for (const StyleRole role : allStyleRoles()) names << styleRoleName(role);
    names.removeDuplicates();
    EXPECT_EQ(names.size(), allStyleRoles().size());
}

// A screen names the role only: the theme it is shown in gives the colour,
// and a change of theme restyles what is already on the screen.
TEST_F(ThemeTest, ARoleTakesTheColoursOfTheThemeInUse)
{
    AppTheme::dark().apply();
    QLabel label(QStringLiteral("Depo: MERKEZ"));
    ElidedLabel elided(QStringLiteral("8690001 • 2x"));
    setStyleRole(&label, StyleRole::Muted);
    setStyleRole(&elided, StyleRole::Muted);
    EXPECT_EQ(textColor(label), AppTheme::dark().scheme.onSurfaceVariant);
    EXPECT_EQ(textColor(elided), AppTheme::dark().scheme.onSurfaceVariant);

    AppTheme::light().apply();
    EXPECT_EQ(textColor(label), AppTheme::light().scheme.onSurfaceVariant);

    // Both-themes roles keep their colour.
    QLabel hint;
    setStyleRole(&hint, StyleRole::Hint);
    EXPECT_EQ(textColor(hint), ThemeColor::hint());
    AppTheme::dark().apply();
    EXPECT_EQ(textColor(hint), ThemeColor::hint());
}

TEST_F(ThemeTest, ARoleOrToneSetAfterTheFirstPolishTakesEffect)
{
    AppTheme::light().apply();
    QLabel label(QStringLiteral("Hata"));
    EXPECT_EQ(textColor(label), AppTheme::light().scheme.bodyText);
    setTone(&label, Tone::Error);
    EXPECT_EQ(textColor(label), StatusColors::error());
    setTone(&label, Tone::Success);
    EXPECT_EQ(textColor(label), StatusColors::success());

    QPushButton button(QStringLiteral("Sil"));
    button.setProperty("variant", QStringLiteral("text"));
    button.ensurePolished();
    setTone(&button, Tone::Error);
    EXPECT_EQ(button.palette().color(QPalette::ButtonText), StatusColors::error());
}

// An accent button is filled with its tone's colour in either theme (a tone
// without its own rule fell back to the navy of a plain button).
TEST_F(ThemeTest, AnAccentButtonIsFilledWithItsTonesColour)
{
    const QList<std::pair<Tone, QColor>> cases{
        {Tone::Brand, BrandSwatch::primary()},    {Tone::Info, StatusColors::info()},
        {Tone::Success, StatusColors::success()}, {Tone::Warning, StatusColors::warning()},
        {Tone::Error, StatusColors::error()},     {Tone::Neutral, StatusColors::neutral()}};
    for (const AppTheme& theme : {AppTheme::light(), AppTheme::dark()}) {
        theme.apply();
        for (const auto& [tone, colour] : cases) {
            QPushButton button(QStringLiteral("Admin Olarak Yükselt"));
            setStyleRole(&button, StyleRole::AccentButton);
            setTone(&button, tone);
            button.resize(220, 40);
            // Beside the text, clear of the rounded corners.
            const QImage image = button.grab().toImage();
            const QPoint fill(image.width() / 2, 3 * image.height() / 40);
            EXPECT_EQ(QColor(image.pixel(fill)).name(), colour.name()) << toneName(tone).toStdString();
        }
    }
}

// A text button's tone colours its text: a destructive action red, a granting
// one green.
TEST_F(ThemeTest, ATextButtonsToneColoursItsText)
{
    const QList<std::pair<Tone, QColor>> cases{{Tone::Error, StatusColors::error()},
                                               {Tone::Success, StatusColors::success()}};
    for (const AppTheme& theme : {AppTheme::light(), AppTheme::dark()}) {
        theme.apply();
        for (const auto& [tone, colour] : cases) {
            QPushButton button(QStringLiteral("ONAYLA"));
            button.setProperty("variant", QStringLiteral("text"));
            setTone(&button, tone);
            button.ensurePolished();
            EXPECT_EQ(button.palette().color(QPalette::ButtonText).name(), colour.name())
                << toneName(tone).toStdString();
        }
    }
}

// A warning under a field is a small hint in the warning's colour: the tone
// wins over the role's own grey in either theme.
TEST_F(ThemeTest, AToneColoursASmallHint)
{
    for (const AppTheme& theme : {AppTheme::light(), AppTheme::dark()}) {
        theme.apply();
        QLabel warning(QStringLiteral("En düşük sürüm, en son sürümden yüksek."));
        setStyleRole(&warning, StyleRole::SmallHint);
        EXPECT_EQ(textColor(warning), ThemeColor::hint());
        setTone(&warning, Tone::Warning);
        EXPECT_EQ(textColor(warning), StatusColors::warning());
    }
}

TEST(ThemeLink, EscapesItsTextAndAddress)
{
    const QString link = linkHtml(QStringLiteral("privacy"), QStringLiteral("<b>Gizlilik</b> & KVKK"));
    EXPECT_TRUE(link.startsWith(QStringLiteral("<a href=\"privacy\"")));
    EXPECT_TRUE(link.contains(QStringLiteral("&lt;b&gt;Gizlilik&lt;/b&gt; &amp; KVKK</a>")));
    EXPECT_TRUE(link.contains(cssColor(BrandSwatch::primary())));
}

} // namespace
