// The seven scan preferences: their defaults, a round trip, values of the
// wrong type or out of range, and the controller's copy of them.

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/core/preferences.h"
#include "app/session/inventory_controller.h"
#include "app/session/scan_settings.h"

namespace {

// Points the device directory at a temporary folder, so that tests do not touch real preferences.
// GoogleTest builds a new fixture for each test, so no stored value passes from one test to the
// next.
class ScanSettingsTest : public ::testing::Test {
protected:
    // Runs before the test body, so the variable is set before a test builds its first
    // Preferences.
    void SetUp() override { qputenv("KORVANE_DEVICE_DIR", dir.path().toUtf8()); }
    void TearDown() override { qunsetenv("KORVANE_DEVICE_DIR"); }

    // Writes a raw text, as another version or a hand edit might leave it.
    void raw(const QString& key, const QString& text)
    {
        // Going through QSettings directly skips the typed save, which is how a value of the wrong
        // type gets into the file. The sync puts it on disk before another object reads it.
        QSettings settings(Preferences().filePath(), QSettings::IniFormat);
        settings.setValue(key, text);
        settings.sync();
    }

    QTemporaryDir dir;
};

TEST_F(ScanSettingsTest, AFreshDeviceHasTheDefaults)
{
    const ScanSettings s = loadScanSettings(Preferences());
    EXPECT_TRUE(s.soundOn);
    EXPECT_TRUE(s.vibrationOn);
    EXPECT_TRUE(s.blockDuplicates);
    EXPECT_FALSE(s.qrSupport);
    EXPECT_EQ(s.debounceMs, 800);
    EXPECT_FALSE(s.dailyReportOn);
    EXPECT_EQ(s.dailyReportTime, "19:00");
}

TEST_F(ScanSettingsTest, SavedSettingsReadBackAsTheyWere)
{
    // All seven values differ from their defaults, so a field that was not saved or not loaded
    // would show up as a mismatch.
    const ScanSettings changed{false, false, false, true, 1500, true, "07:45"};
    Preferences prefs;
    ASSERT_TRUE(saveScanSettings(changed, prefs));
    // A new Preferences does the reading, so the values must come from storage and not from the
    // object that saved them.
    EXPECT_EQ(loadScanSettings(Preferences()), changed);
    // Stored as the keys the other versions read.
    EXPECT_EQ(Preferences().getInt("debounce_ms"), std::optional<qint64>(1500));
    EXPECT_EQ(Preferences().getBool("ses_efekti"), std::optional<bool>(false));
    EXPECT_EQ(Preferences().getString("daily_report_time"), std::optional<QString>("07:45"));
}

TEST_F(ScanSettingsTest, ValuesOfTheWrongTypeOrRangeReadAsTheDefault)
{
    // An empty expected value means all defaults. The debounce range is 0 to 60000 with both ends
    // allowed. Flags accept the text "false" but not "0", "1", "yes" or "on", and a time needs two
    // digits on each side of the colon.
    const struct {
        const char* key;
        const char* stored;
        ScanSettings expected;
    } cases[] = {
        {"ses_efekti", "yes", {}},
        {"mukerrer_engelle", "0", {}},
        {"qr_kod_destegi", "1", {}},
        {"daily_report_enabled", "on", {}},
        {"debounce_ms", "800ms", {}},
        {"debounce_ms", "-5", {}},
        {"debounce_ms", "60001", {}},
        {"debounce_ms", "99999999999", {}},
        {"debounce_ms", "1e3", {}},
        {"debounce_ms", "0", {.debounceMs = 0}},
        {"debounce_ms", "60000", {.debounceMs = 60000}},
        {"daily_report_time", "7:30", {}},
        {"daily_report_time", "24:00", {}},
        {"daily_report_time", "19:60", {}},
        {"daily_report_time", "ab:cd", {}},
        {"daily_report_time", "", {}},
        {"daily_report_time", "08:05", {.dailyReportTime = "08:05"}},
        {"titresim", "false", {.vibrationOn = false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.stored);
        // Each case starts without a file. Otherwise the accepted 60000 would still be stored when
        // the next row, "7:30", expects every default.
        QFile::remove(Preferences().filePath());
        raw(c.key, c.stored);
        EXPECT_EQ(loadScanSettings(Preferences()), c.expected);
    }
}

TEST_F(ScanSettingsTest, TheControllerCopiesTheSevenValuesAndWritesThemBack)
{
    Preferences prefs;
    ASSERT_TRUE(saveScanSettings(ScanSettings{false, true, false, true, 300, true, "18:30"}, prefs));
    InventoryController controller;
    QSignalSpy changed(&controller, &InventoryController::changed);
    controller.applyScanSettings();
    // Seven values are copied but listeners hear of it once.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(controller.soundOn);
    EXPECT_FALSE(controller.blockDuplicates);
    EXPECT_TRUE(controller.qrSupport);
    EXPECT_EQ(controller.debounceMs, 300);
    EXPECT_TRUE(controller.dailyReportOn);
    EXPECT_EQ(controller.dailyReportTime, "18:30");

    controller.soundOn = true;
    controller.debounceMs = 2500;
    ASSERT_TRUE(controller.saveScanSettings());
    const ScanSettings stored = loadScanSettings(Preferences());
    EXPECT_TRUE(stored.soundOn);
    EXPECT_EQ(stored.debounceMs, 2500);
    // Comparing the whole struct also covers the five values that were not edited, which must not
    // be lost when the controller saves.
    EXPECT_EQ(stored, controller.scanSettings());
}

} // namespace
