/*
 * Tests loading, lookup, fallback and switching of languages on small tables that each test writes
 * into its own temporary folder. A test writes its tables, may store a language, and then calls
 * load, in that order, because loading reads both. What was loaded lives in the one
 * TranslationTable instance, and the device folder is named by an environment variable; both are
 * shared by the whole process, so the fixture resets them around each test. The parameterised
 * suites run one such sequence over many languages, JSON values and damaged files.
 */
#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cctype>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

#include "core/preferences.h"
#include "core/translations.h"
#include "engine/asset_bundle.h"

namespace {

// A device folder and an asset folder of our own in a temporary directory.
class TranslationsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The device folder is only named here, not made. The asset folder has to be made, because
        // QFile creates a file but not the folders above it.
        ASSERT_TRUE(dir_.isValid());
        qputenv("KORVANE_DEVICE_DIR", dir_.filePath("device").toUtf8());
        ASSERT_TRUE(QDir().mkpath(dir_.filePath("assets/l10n")));
        // The instance outlives the tests, so tables of the one before would otherwise still
        // answer lookups.
        TranslationTable::instance().clear();
    }
    void TearDown() override { qunsetenv("KORVANE_DEVICE_DIR"); }

    // Truncates, so a test can replace a table halfway through. The file is closed when the
    // function returns, and a load after it sees the whole content. A failed ASSERT leaves only
    // this helper; the calling test goes on.
    void writeTable(const QString& code, const QByteArray& content)
    {
        QFile file(dir_.filePath("assets/l10n/app_" + code + ".arb"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }
    // Writes the preference only and does not tell the translations, so a test calls load
    // afterwards to have the choice read.
    void storeLanguage(const QString& code) { ASSERT_TRUE(Preferences().setString("language", code)); }
    // The bundle lives only as long as this call. waitFor returns once the coroutine has finished,
    // so lookups and setLanguage afterwards run with the bundle gone.
    void load()
    {
        AssetBundle bundle(dir_.filePath("assets"));
        QCoro::waitFor(loadTranslations(&bundle));
    }

    QTemporaryDir dir_;
};

// A stable, readable test name: the index and the letters and digits of the parts.
std::string testName(size_t index, const char* a, const char* b = "")
{
    // Test names must be unique within a suite, and the letters alone are not: "tr" with "greet"
    // and "tr" with "@greet" both give tr_greet. The index makes them 0_tr_greet and 9_tr_greet.
    std::string name = std::to_string(index);
    for (const char* part : {a, b}) {
        if (part == b && !*b) break;
        name += '_';
        // Works byte by byte, and the bytes of a letter such as Ş can be negative as plain char,
        // for which isalnum is undefined without the cast.
        for (const char* c = part; *c; ++c)
            if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
    }
    return name;
}

const QByteArray kTurkish = R"({
  "@@locale": "tr",
  "greet": "Merhaba",
  "@greet": {"description": "greeting"},
  "only_tr": "Sadece Türkçe",
  "empty": "",
  "count": 5
})";
const QByteArray kEnglish = R"({
  "@@locale": "en",
  "greet": "Hello",
  "empty": "",
  "only_en": "English only"
})";

struct Lookup {
    const char* language;
    const char* key;
    const char* expected;
};
// gtest finds this overload by the argument's type and uses it in its messages; without it a case
// would be printed as raw bytes.
void PrintTo(const Lookup& c, std::ostream* os) { *os << c.language << " " << c.key; }

class TranslateLookup : public TranslationsTest, public ::testing::WithParamInterface<Lookup> {};

TEST_P(TranslateLookup, FallsBackToTurkishThenToTheKey)
{
    const Lookup& c = GetParam();
    writeTable("tr", kTurkish);
    writeTable("en", kEnglish);
    storeLanguage(c.language);
    load();
    // Checked first so that a wrong text below can be blamed on the lookup and not on the stored
    // language being ignored, "de" included.
    ASSERT_EQ(currentLanguage(), c.language);
    EXPECT_EQ(translate(c.key), QString::fromUtf8(c.expected));
}

// Where the expected text equals the key, no table answered. The rows with @ show in this way that
// metadata cannot be looked up.
INSTANTIATE_TEST_SUITE_P(Cases, TranslateLookup,
                         ::testing::Values(Lookup{"tr", "greet", "Merhaba"}, Lookup{"en", "greet", "Hello"},
                                           Lookup{"en", "only_tr", "Sadece Türkçe"}, // missing in English
                                           Lookup{"tr", "only_en", "only_en"},       // English is no fallback
                                           Lookup{"en", "nowhere", "nowhere"}, Lookup{"tr", "nowhere", "nowhere"},
                                           Lookup{"en", "empty", ""},        // an empty text is a text
                                           Lookup{"de", "greet", "Merhaba"}, // unknown language: no table
                                           Lookup{"tr", "@@locale", "@@locale"}, Lookup{"tr", "@greet", "@greet"},
                                           Lookup{"en", "@@locale", "@@locale"}, Lookup{"tr", "count", "5"}),
                         [](const auto& info) { return testName(info.index, info.param.language, info.param.key); });

TEST_F(TranslationsTest, MetadataMembersNeverBecomeKeys)
{
    writeTable("tr", kTurkish);
    writeTable("en", kEnglish);
    load();
    for (const char* code : {"tr", "en"}) {
        const auto* texts = TranslationTable::instance().find(code);
        ASSERT_NE(texts, nullptr) << code;
        for (const QString& key : texts->keys()) EXPECT_FALSE(key.startsWith('@')) << code << " " << key.toStdString();
    }
    // Both tables are filled although only Turkish is in use. Of the six members in kTurkish the
    // two with @ drop out, which leaves 4; kEnglish loses one of its four. The empty text and the
    // number still count.
    EXPECT_EQ(TranslationTable::instance().find("tr")->size(), 4);
    EXPECT_EQ(TranslationTable::instance().find("en")->size(), 3);
}

struct ValueCase {
    const char* json;
    const char* text;
};
void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.json; }

class ValueToText : public TranslationsTest, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(ValueToText, StoresNonTextValuesAsText)
{
    // The case goes into the table as raw JSON, so a text case must bring its own quotes.
    writeTable("tr", QByteArray(R"({"k": )") + GetParam().json + "}");
    load();
    EXPECT_EQ(translate("k"), QString::fromUtf8(GetParam().text));
}

// Whole numbers lose their fraction (5.0 becomes 5), and arrays and objects come back as compact
// JSON without the spaces they were written with. A null becomes the text "null" and does not fall
// back to the key.
INSTANTIATE_TEST_SUITE_P(Cases, ValueToText,
                         ::testing::Values(ValueCase{"5", "5"}, ValueCase{"0", "0"}, ValueCase{"-12", "-12"},
                                           ValueCase{"2.5", "2.5"}, ValueCase{"5.0", "5"}, ValueCase{"true", "true"},
                                           ValueCase{"false", "false"}, ValueCase{"null", "null"},
                                           ValueCase{R"("Şifre {email}")", "Şifre {email}"},
                                           ValueCase{R"([1, "a"])", R"([1,"a"])"},
                                           ValueCase{R"({"a": 1})", R"({"a":1})"}),
                         [](const auto& info) { return testName(info.index, info.param.json); });

struct Broken {
    const char* name;
    std::optional<QByteArray> content; // none: the file is missing
};
void PrintTo(const Broken& c, std::ostream* os) { *os << c.name; }

class BrokenTable : public TranslationsTest, public ::testing::WithParamInterface<Broken> {};

TEST_P(BrokenTable, LeavesOnlyThatLanguageEmpty)
{
    // The broken table is English: its texts fall back to Turkish.
    writeTable("tr", kTurkish);
    // Nothing needs deleting for the missing case, since the folder is new and holds no English
    // file yet.
    if (GetParam().content) writeTable("en", *GetParam().content);
    storeLanguage("en");
    load();
    const auto* english = TranslationTable::instance().find("en");
    // A known language whose table failed to load still has an entry, an empty one; a null pointer
    // is what an unknown language such as "de" gives.
    ASSERT_NE(english, nullptr);
    EXPECT_TRUE(english->isEmpty());
    EXPECT_EQ(translate("greet"), "Merhaba");

    // The broken table is Turkish: English still shows, the rest shows keys.
    TranslationTable::instance().clear();
    writeTable("en", kEnglish);
    // The good Turkish file from the first half is still there, so the missing case has to remove
    // it, unlike above.
    if (GetParam().content)
        writeTable("tr", *GetParam().content);
    else
        ASSERT_TRUE(QFile::remove(dir_.filePath("assets/l10n/app_tr.arb")));
    load();
    ASSERT_NE(TranslationTable::instance().find("tr"), nullptr);
    EXPECT_TRUE(TranslationTable::instance().find("tr")->isEmpty());
    EXPECT_EQ(translate("greet"), "Hello");
    EXPECT_EQ(translate("only_tr"), "only_tr");
    ASSERT_NO_FATAL_FAILURE(storeLanguage("tr"));
    load();
    // English has this text, but it is not searched when Turkish is in use, so the key itself
    // comes back.
    EXPECT_EQ(translate("greet"), "greet");
}

// All six must end alike. The last three are valid JSON whose top level is not an object, so
// checking for parse errors alone would let them through. The names serve as test names and must
// stay distinct.
INSTANTIATE_TEST_SUITE_P(Cases, BrokenTable,
                         ::testing::Values(Broken{"missing", std::nullopt}, Broken{"empty", QByteArray()},
                                           Broken{"malformed", QByteArray(R"({"greet": "Hi",)")},
                                           Broken{"array", QByteArray(R"(["greet", "Hi"])")},
                                           Broken{"text", QByteArray(R"("greet")")}, Broken{"number", QByteArray("5")}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TranslationsTest, ReloadReplacesTablesAndNoBundleLeavesBothEmpty)
{
    writeTable("tr", kTurkish);
    writeTable("en", kEnglish);
    load();
    ASSERT_EQ(translate("greet"), "Merhaba");

    // "greet" is missing from the new table and must vanish: loading replaces a table and does not
    // merge into it.
    writeTable("tr", R"({"other": "Başka"})");
    load();
    EXPECT_EQ(translate("greet"), "greet");
    EXPECT_EQ(translate("other"), "Başka");

    QCoro::waitFor(loadTranslations(nullptr));
    ASSERT_NE(TranslationTable::instance().find("tr"), nullptr);
    ASSERT_NE(TranslationTable::instance().find("en"), nullptr);
    EXPECT_TRUE(TranslationTable::instance().find("tr")->isEmpty());
    EXPECT_TRUE(TranslationTable::instance().find("en")->isEmpty());
    EXPECT_EQ(TranslationTable::instance().find("de"), nullptr);
    EXPECT_EQ(translate("other"), "other");
}

TEST_F(TranslationsTest, LanguageDefaultsToTurkishAndKeepsAnUnknownStoredCode)
{
    writeTable("tr", kTurkish);
    writeTable("en", kEnglish);
    load();
    EXPECT_EQ(currentLanguage(), "tr");
    EXPECT_FALSE(Preferences().contains("language")); // loading stores nothing

    storeLanguage("de");
    load();
    EXPECT_EQ(currentLanguage(), "de");
    EXPECT_EQ(translate("greet"), "Merhaba");
    EXPECT_EQ(trEn("Kapat", "Close"), "Close");
    EXPECT_EQ(TranslationTable::instance().find("de"), nullptr);
}

TEST_F(TranslationsTest, SetLanguageSwitchesAtOnceAndSurvivesARestart)
{
    writeTable("tr", kTurkish);
    writeTable("en", kEnglish);
    load();
    ASSERT_EQ(translate("greet"), "Merhaba");

    // The tables stay as loaded: a changed file is not read again.
    writeTable("en", R"({"greet": "Changed"})");
    // Had the switch read the file again, the lookup below would give "Changed".
    QCoro::waitFor(setLanguage("en"));
    EXPECT_EQ(currentLanguage(), "en");
    EXPECT_EQ(translate("greet"), "Hello");
    EXPECT_EQ(Preferences().getString("language"), "en");

    // A new start reads the stored choice.
    writeTable("en", kEnglish);
    // Stands in for a restart: the tables are dropped, and load has to find the language in the
    // preferences.
    TranslationTable::instance().clear();
    load();
    EXPECT_EQ(currentLanguage(), "en");
    EXPECT_EQ(translate("greet"), "Hello");

    QCoro::waitFor(setLanguage("tr"));
    load();
    EXPECT_EQ(currentLanguage(), "tr");
    EXPECT_EQ(translate("greet"), "Merhaba");
}

TEST_F(TranslationsTest, SetLanguageStillSwitchesWhenTheChoiceCannotBeStored)
{
    // The device folder is a plain file, so nothing can be written there.
    QFile blocker(dir_.filePath("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Replaces the folder SetUp named. No folder or file can be made beneath a plain file, so
    // storing the choice fails.
    qputenv("KORVANE_DEVICE_DIR", dir_.filePath("blocker").toUtf8());
    writeTable("tr", kTurkish);
    writeTable("en", kEnglish);
    load();
    QCoro::waitFor(setLanguage("en"));
    EXPECT_EQ(currentLanguage(), "en");
    EXPECT_EQ(translate("greet"), "Hello");
    // Loading asks the preferences again, finds nothing stored and returns to Turkish, which shows
    // that the switch had lived in memory only.
    load();
    EXPECT_EQ(currentLanguage(), "tr");
}

struct Pair {
    const char* language;
    const char* expected;
};
void PrintTo(const Pair& c, std::ostream* os) { *os << '"' << c.language << '"'; }

class FixedPair : public TranslationsTest, public ::testing::WithParamInterface<Pair> {};

// No table is loaded, since trEn picks between its two arguments by the current language alone.
// The match is exact: "TR", "tr_TR" and an empty code all give the English text.
TEST_P(FixedPair, TurkishOnlyForExactlyTr)
{
    QCoro::waitFor(setLanguage(GetParam().language));
    EXPECT_EQ(trEn("Türkçe", "English"), QString::fromUtf8(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(Cases, FixedPair,
                         ::testing::Values(Pair{"tr", "Türkçe"}, Pair{"en", "English"}, Pair{"TR", "English"},
                                           Pair{"tr_TR", "English"}, Pair{"de", "English"}, Pair{"", "English"}),
                         [](const auto& info) { return testName(info.index, info.param.language); });

} // namespace
