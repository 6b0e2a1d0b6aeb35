// The host's pure rules: window placement by DPI, argument conversion, the
// theme mapping and the plug-in order.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "command_line.h"
#include "platform/platform.h"
#include "plugin_registrant.h"
#include "plugins/cloud_auth_plugin.h"
#include "plugins/cloud_core_plugin.h"
#include "plugins/cloud_database_plugin.h"
#include "plugins/cloud_storage_plugin.h"
#include "plugins/connectivity_plugin.h"
#include "plugins/placeholder_plugins.h"
#include "plugins/url_opening_plugin.h"
#include "system_theme.h"
#include "window_geometry.h"

namespace {

// Origin and size grow by dpi / 96 and lose their fraction. At 120 dpi the factor is 1.25, so 10
// becomes 12.5 and then 12, while 1280 x 720 becomes exactly 1600 x 900.
TEST(WindowGeometry, OriginAndSizeFollowTheMonitorDpi)
{
    const struct {
        unsigned dpi;
        int x, y, width, height;
    } cases[] = {
        {96, 10, 10, 1280, 720},   {120, 12, 12, 1600, 900},  {144, 15, 15, 1920, 1080},
        {192, 20, 20, 2560, 1440}, {168, 17, 17, 2240, 1260}, // 17.5 is truncated, not rounded
        {100, 10, 10, 1333, 750},                             // 1333.33 likewise
    };
    for (const auto& c : cases) {
        const platform::Rect frame = scaledWindowFrame({10, 10}, {1280, 720}, c.dpi);
        EXPECT_EQ(frame.left, c.x) << "dpi " << c.dpi;
        EXPECT_EQ(frame.top, c.y) << "dpi " << c.dpi;
        EXPECT_EQ(frame.width(), c.width) << "dpi " << c.dpi;
        EXPECT_EQ(frame.height(), c.height) << "dpi " << c.dpi;
    }
}

struct ArgumentCase {
    const char* name;
    std::string raw;
    std::string expected;
};

// One bad byte empties the whole argument: caf followed by E9 gives an empty text, not caf. The
// upper bound is tried from both sides, with F4 8F BF BF as U+10FFFF, the last code point, and F4
// 90 80 80 as one past it. Overlong forms are refused too, such as C0 AF, which spells the slash
// 2F in two bytes.
TEST(CommandLine, ArgumentsThatAreNotValidUtf8BecomeEmptyTexts)
{
    const ArgumentCase cases[] = {
        {"empty", "", ""},
        {"ascii", "--verbose", "--verbose"},
        {"turkish", "\xC4\xB0stanbul \xC5\x9F\xC4\x9F", "\xC4\xB0stanbul \xC5\x9F\xC4\x9F"},
        {"four bytes", "\xF0\x9F\x93\xA6 kutu", "\xF0\x9F\x93\xA6 kutu"},
        {"highest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"latin-1 byte", "caf\xE9", ""},
        {"stray continuation", "a\x80", ""},
        {"truncated sequence", "\xE2\x82", ""},
        {"overlong slash", "\xC0\xAF", ""},
        {"overlong three bytes", "\xE0\x80\xAF", ""},
        {"surrogate half", "\xED\xA0\x80", ""},
        {"above U+10FFFF", "\xF4\x90\x80\x80", ""},
        {"invalid lead", "\xFF", ""},
    };
    for (const ArgumentCase& c : cases) EXPECT_EQ(wideToUtf8(c.raw), c.expected) << c.name;
}

TEST(CommandLine, DropsTheProgramAndKeepsEveryOtherArgumentInItsPlace)
{
    EXPECT_TRUE(commandLineArgumentsUtf8(std::vector<std::string>{}).empty());
    EXPECT_TRUE(commandLineArgumentsUtf8(std::vector<std::string>{"/opt/korvane/korvane_desk"}).empty());
    // Five go in and four come out: the program is dropped, and the bad argument turns into an
    // empty text in its place, so the ones after it keep their positions.
    const std::vector<std::string> arguments =
        commandLineArgumentsUtf8({"korvane_desk", "--a", "bad\xFF", "", "\xC3\xA7"});
    EXPECT_EQ(arguments, (std::vector<std::string>{"--a", "", "", "\xC3\xA7"}));
}

TEST(CommandLine, ReadsTheSavedCommandLine)
{
    // argv needs writable characters, so the strings are variables that outlive both calls below.
    // The list ends in a null that the count of 3 leaves out, as in main. FE never occurs in
    // UTF-8, so the second argument comes back empty.
    std::string program = "korvane_desk", first = "--x", second = "\xFE";
    char* argv[] = {program.data(), first.data(), second.data(), nullptr};
    platform::saveCommandLine(3, argv);
    EXPECT_EQ(commandLineArgumentsUtf8(), (std::vector<std::string>{"--x", ""}));
}

// An absent setting stays absent: it gives no choice at all rather than light.
TEST(SystemTheme, AppsUseLightThemeChoosesTheTitleBar)
{
    const struct {
        std::optional<quint32> value;
        std::optional<bool> dark;
    } cases[] = {
        {0u, true},
        {1u, false},
        {2u, false}, // any value but 0 is light
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(darkTitleBarFor(c.value), c.dark) << (c.value ? int(*c.value) : -1);
}

TEST(SystemTheme, DesktopSettingsMapToAppsUseLightTheme)
{
    // The dark variant is found after a colon or a hyphen and in any letter case; a named theme
    // without it counts as light, and a blank name gives no value.
    const struct {
        const char* text;
        std::optional<quint32> value;
    } gtkThemes[] = {
        {"Adwaita:dark", 0u},  {"Adwaita-dark", 0u}, {"Breeze:DARK", 0u},  {"Adwaita", 1u},
        {"Adwaita:light", 1u}, {"", std::nullopt},   {"  ", std::nullopt},
    };
    for (const auto& c : gtkThemes)
        EXPECT_EQ(platform::appsUseLightThemeFromGtkTheme(QString::fromUtf8(c.text)), c.value) << c.text;

    // The whole value has to match: prefer-darkish gives no value although it starts like
    // prefer-dark, and so does an error message in place of a setting. The literal with the curly
    // quotes is split because the c of color is a hex digit and would be read as part of the
    // escape before it.
    const struct {
        const char* text;
        std::optional<quint32> value;
    } colorSchemes[] = {
        {"'prefer-dark'\n", 0u},
        {"'prefer-light'\n", 1u},
        {"'default'\n", 1u},
        {"", std::nullopt},
        {"No such key \xE2\x80\x9C"
         "color-scheme\xE2\x80\x9D\n",
         std::nullopt},
        {"'prefer-darkish'", std::nullopt},
    };
    for (const auto& c : colorSchemes)
        EXPECT_EQ(platform::appsUseLightThemeFromColorScheme(QString::fromUtf8(c.text)), c.value) << c.text;
}

TEST(PluginRegistrant, RegistersTheElevenPluginsInOrder)
{
    const struct {
        const char* name;
        PluginRegistrationFunction function;
    } expected[] = {
        {"audio_player", &registerAudioPlugin},
        {"cloud_database", &registerCloudDatabasePlugin},
        {"connectivity", &registerConnectivityPlugin},
        {"cloud_auth", &registerCloudAuthPlugin},
        {"cloud_core", &registerCloudCorePlugin},
        {"cloud_storage", &registerCloudStoragePlugin},
        {"encrypted_storage", &registerEncryptedStoragePlugin},
        {"permissions", &registerPermissionsPlugin},
        {"printing", &registerPrintingPlugin},
        {"sharing", &registerSharingPlugin},
        {"url_launcher", &registerUrlOpeningPlugin},
    };
    const auto& table = pluginRegistrations();
    // The sizes must agree before the loop, which indexes both lists with the same i.
    ASSERT_EQ(table.size(), std::size(expected));
    for (std::size_t i = 0; i < table.size(); ++i) {
        // Names are compared as text, since equal literals may sit at different addresses; the
        // functions are compared by address.
        EXPECT_STREQ(table[i].pluginName, expected[i].name) << "position " << i + 1;
        EXPECT_EQ(table[i].registerPlugin, expected[i].function) << "position " << i + 1;
    }
}

} // namespace
