/*
 * Checks the help texts as data first and then as a screen. helpSections builds the list for an
 * administrator or for staff in the language set at that moment, so setLanguage has to finish
 * before it is called. The screen is built for an administrator, and its toggles and bodies are
 * matched by index.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

#include "app/core/translations.h"
#include "app/frame/account/help_screen.h"
#include "app/widgets/page_bar.h"
#include "support/cloud_harness.h"
#include "support/wait.h"

namespace {

class HelpScreenTest : public ::testing::Test {
protected:
    // The language outlives a single test, so Turkish is put back; otherwise the English test
    // would leak into whichever runs next.
    void TearDown() override { ASSERT_TRUE(testing_support::run(setLanguage("tr")).ok()); }
};

// Gathers the marks in order, so one comparison covers the number of tips, their numbering and
// their sequence.
QStringList marksOf(const HelpSection& section)
{
    QStringList out;
    for (const HelpTip& tip : section.tips) out << tip.mark;
    return out;
}

TEST_F(HelpScreenTest, AdministratorsSeeFiveSectionsAndStaffFour)
{
    ASSERT_TRUE(testing_support::run(setLanguage("tr")).ok());
    const QList<HelpSection> admin = helpSections(true);
    const QList<HelpSection> staff = helpSections(false);
    ASSERT_EQ(admin.size(), 5);
    ASSERT_EQ(staff.size(), 4);
    EXPECT_EQ(admin.at(1).title, "Envanter (Inventory)");
    for (const HelpSection& s : staff) EXPECT_NE(s.title, "Envanter (Inventory)");
    // Staff do not get the administrator's last section with a line cut out: theirs has two tips,
    // numbered from 1 again, and starts with another text.
    EXPECT_EQ(marksOf(admin.last()), QStringList({"1", "2", "3"}));
    EXPECT_EQ(admin.last().tips.first().text, "Şirket ismini buradan değiştirebilirsiniz.");
    EXPECT_EQ(marksOf(staff.last()), QStringList({"1", "2"}));
    EXPECT_EQ(staff.last().tips.first().text, "Ses efektlerini buradan yönetebilirsiniz.");
    EXPECT_EQ(marksOf(admin.first()), QStringList({"1", "2", "3", "★"}));
    EXPECT_TRUE(admin.first().tips.last().isHint());
    EXPECT_EQ(helpHeading(), "Nasıl Kullanılır?");

    HelpScreen screen(true);
    screen.resize(480, 800);
    screen.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
    ASSERT_EQ(screen.sectionToggles().size(), 5);
    // Closed at first; a tap opens one.
    for (QWidget* body : screen.sectionBodies()) EXPECT_FALSE(body->isVisible());
    QTest::mouseClick(screen.sectionToggles().at(2), Qt::LeftButton);
    EXPECT_TRUE(screen.sectionBodies().at(2)->isVisible());
    EXPECT_EQ(screen.pageBar()->title(), translate("help_title"));
    // The label is found by its text among all children, so its place in the layout does not
    // matter.
    bool versionShown = false;
    for (QLabel* label : screen.findChildren<QLabel*>()) versionShown |= label->text() == "Korvane v2.0.0";
    EXPECT_TRUE(versionShown);
}

TEST_F(HelpScreenTest, EnglishTextsInEnglish)
{
    ASSERT_TRUE(testing_support::run(setLanguage("en")).ok());
    const QList<HelpSection> staff = helpSections(false);
    EXPECT_EQ(helpHeading(), "How to Use?");
    EXPECT_EQ(staff.first().title, "Dashboard");
    EXPECT_EQ(staff.at(1).title, "Start Process");
    EXPECT_EQ(staff.at(1).tips.at(2).text, "Press START button.");
    EXPECT_EQ(staff.last().title, "Settings & Output");
    EXPECT_EQ(staff.last().tips.first().text, "Toggle Sound effects settings.");
}

} // namespace
