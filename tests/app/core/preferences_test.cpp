/*
 * Exercises a store of typed preferences kept in an INI file, whose folder an environment variable
 * redirects to a temporary place for each test. Values are mostly read back through a new object
 * or a plain QSettings reader instead of the object that wrote them. One parameterised suite
 * checks which types a stored text can be read as, and another blocks the path in several ways and
 * expects every setter to report failure.
 */
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>

#include "core/app_context.h"
#include "core/preferences.h"
#include "engine/version_block.h"

namespace {

class PreferencesTest : public ::testing::Test {
protected:
    // The variable must be set before a test creates its Preferences, or they would resolve to the
    // user's own folder. The nested folder is only named, not created, so the first write has to
    // make it.
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        device_ = dir_.filePath("device/nested");
        qputenv("KORVANE_DEVICE_DIR", device_.toUtf8());
    }
    // The environment is shared by the whole process, so the override must not reach later tests.
    void TearDown() override { qunsetenv("KORVANE_DEVICE_DIR"); }

    QString iniPath() const { return device_ + "/preferences.ini"; }

    QTemporaryDir dir_;
    QString device_;
};

TEST_F(PreferencesTest, LivesInTheDeviceFolderAndIsWrittenAtOnce)
{
    EXPECT_EQ(Preferences().filePath(), iniPath());
    // Asking for the path must not create the folder; only a write may do that.
    ASSERT_FALSE(QDir(device_).exists());

    ASSERT_TRUE(Preferences().setString("language", "en"));
    ASSERT_TRUE(Preferences().setInt("debounce_ms", 1200));
    // On disk already, readable by any INI reader.
    QSettings reader(iniPath(), QSettings::IniFormat);
    EXPECT_EQ(reader.value("language").toString(), "en");
    EXPECT_EQ(reader.value("debounce_ms").toString(), "1200");

    // Without the override: the per-user data folder of the host.
    qunsetenv("KORVANE_DEVICE_DIR");
    // The fallback folder is pointed into the temporary directory too, so the host's real data
    // folder is not involved.
    qputenv("XDG_DATA_HOME", dir_.filePath("xdg").toUtf8());
    EXPECT_EQ(Preferences().filePath(), perUserDataFolder(AppContext::instance().version) + "/preferences.ini");
    EXPECT_TRUE(Preferences().filePath().startsWith(dir_.filePath("xdg") + "/"));
    qunsetenv("XDG_DATA_HOME");
}

// One stored value and what each getter should give for it. An empty optional means that the
// getter must find no value of its type.
struct RoundTrip {
    const char* name;
    std::function<bool(Preferences&)> set;
    std::optional<QString> text;
    std::optional<bool> flag;
    std::optional<qint64> number;
};
// GoogleTest finds this function by the argument's type and prints the case name; without it, a
// failure would show the struct as raw bytes.
void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.name; }

class PreferenceValues : public PreferencesTest, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(PreferenceValues, ReadBackOnlyAsTheirType)
{
    const RoundTrip& c = GetParam();
    Preferences writer;
    ASSERT_TRUE(c.set(writer));
    const Preferences reader; // a fresh store on the same file
    EXPECT_TRUE(reader.contains("k"));
    // All three getters read the same key, because the file holds only text and the type is
    // decided on reading: "42" set as a string is also the number 42, while "4.5" and "yes" stay
    // plain text.
    EXPECT_EQ(reader.getString("k"), c.text);
    EXPECT_EQ(reader.getBool("k"), c.flag);
    EXPECT_EQ(reader.getInt("k"), c.number);
}

// The large number is 2^53 + 1, which a double cannot hold exactly, so a detour through floating
// point would change it. The last argument turns the case names into test names, which is why they
// use only letters, digits and underscores and must be unique.
INSTANTIATE_TEST_SUITE_P(
    Cases, PreferenceValues,
    ::testing::Values(RoundTrip{"text", [](Preferences& p) { return p.setString("k", "tr"); }, "tr", {}, {}},
                      RoundTrip{"awkward_text",
                                [](Preferences& p) { return p.setString("k", "Şirket, \"A\" = 1;\n[x] #y"); },
                                "Şirket, \"A\" = 1;\n[x] #y",
                                {},
                                {}},
                      RoundTrip{"empty_text", [](Preferences& p) { return p.setString("k", ""); }, "", {}, {}},
                      RoundTrip{"true", [](Preferences& p) { return p.setBool("k", true); }, "true", true, {}},
                      RoundTrip{"false", [](Preferences& p) { return p.setBool("k", false); }, "false", false, {}},
                      RoundTrip{"zero", [](Preferences& p) { return p.setInt("k", 0); }, "0", {}, 0},
                      RoundTrip{"negative", [](Preferences& p) { return p.setInt("k", -800); }, "-800", {}, -800},
                      RoundTrip{"large",
                                [](Preferences& p) { return p.setInt("k", 9007199254740993LL); },
                                "9007199254740993",
                                {},
                                9007199254740993LL},
                      RoundTrip{"number_as_text", [](Preferences& p) { return p.setString("k", "42"); }, "42", {}, 42},
                      RoundTrip{"not_a_number", [](Preferences& p) { return p.setString("k", "4.5"); }, "4.5", {}, {}},
                      RoundTrip{"not_a_flag", [](Preferences& p) { return p.setString("k", "yes"); }, "yes", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PreferencesTest, MissingAndRemovedKeysAreAbsent)
{
    Preferences prefs;
    EXPECT_FALSE(prefs.contains("language"));
    EXPECT_EQ(prefs.getString("language"), std::nullopt);
    EXPECT_EQ(prefs.getBool("keep_me_logged_in"), std::nullopt);
    EXPECT_EQ(prefs.getInt("debounce_ms"), std::nullopt);

    ASSERT_TRUE(prefs.setBool("keep_me_logged_in", true));
    ASSERT_TRUE(prefs.setString("language", "en"));
    ASSERT_TRUE(prefs.remove("keep_me_logged_in"));
    EXPECT_FALSE(Preferences().contains("keep_me_logged_in"));
    EXPECT_EQ(Preferences().getBool("keep_me_logged_in"), std::nullopt);
    EXPECT_EQ(Preferences().getString("language"), "en"); // others stay
    // Removing a key that was never set counts as success.
    EXPECT_TRUE(prefs.remove("never_set"));
    QSettings reader(iniPath(), QSettings::IniFormat);
    EXPECT_FALSE(reader.contains("keep_me_logged_in"));
}

TEST_F(PreferencesTest, ReadsAFileWrittenByHand)
{
    ASSERT_TRUE(QDir().mkpath(device_));
    QFile file(iniPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // QSettings reads keys under [General] without a group prefix. The unquoted comma in the last
    // entry makes its value a list instead of a string.
    file.write("[General]\nlanguage=en\ndebounce_ms=800\nkeep_me_logged_in=true\nlist=a, b\n");
    file.close();
    const Preferences prefs;
    EXPECT_EQ(prefs.getString("language"), "en");
    EXPECT_EQ(prefs.getInt("debounce_ms"), 800);
    EXPECT_EQ(prefs.getBool("keep_me_logged_in"), true);
    EXPECT_EQ(prefs.getString("list"), std::nullopt); // a list is no value of this store
}

// The callback gets the path of the device folder and puts an obstacle there; it has to run before
// the test uses the store.
struct Unwritable {
    const char* name;
    std::function<void(const QString& device)> block;
};
void PrintTo(const Unwritable& c, std::ostream* os) { *os << c.name; }

class UnwritableStore : public PreferencesTest, public ::testing::WithParamInterface<Unwritable> {};

TEST_P(UnwritableStore, ReportsTheFailure)
{
    GetParam().block(device_);
    Preferences prefs;
    EXPECT_FALSE(prefs.setString("language", "en"));
    EXPECT_FALSE(prefs.setBool("keep_me_logged_in", true));
    EXPECT_FALSE(prefs.setInt("debounce_ms", 800));
    // A refused write must not show up in a later object as if it had been stored.
    EXPECT_EQ(Preferences().getString("language"), std::nullopt);
    EXPECT_EQ(Preferences().getBool("keep_me_logged_in"), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnwritableStore,
    ::testing::Values(
        // The device folder is a plain file.
        Unwritable{"folder_is_a_file",
                   [](const QString& device) {
                       // Only the parent folder is created, which leaves the device folder's own
                       // name free for a plain file.
                       QDir().mkpath(QFileInfo(device).absolutePath());
                       QFile f(device);
                       // ASSERT needs a function returning void and leaves only this lambda, so
                       // the test body goes on after a failure here.
                       ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                   }},
        // The file can be opened for reading only: it is found
        // through a link whose target cannot be created.
        Unwritable{"target_unreachable",
                   [](const QString& device) {
                       ASSERT_TRUE(QDir().mkpath(device));
                       const QString plain = device + "/plain";
                       QFile f(plain);
                       ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                       // The target lies below "plain", which is a file and not a folder, so
                       // nothing can be created at that path.
                       ASSERT_TRUE(QFile::link(plain + "/preferences.ini", device + "/preferences.ini"));
                   }},
        // The preferences file is a folder.
        Unwritable{"file_is_a_folder",
                   [](const QString& device) { ASSERT_TRUE(QDir().mkpath(device + "/preferences.ini")); }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
