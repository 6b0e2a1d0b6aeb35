// The device's encrypted store: sealed on disk, private files, one serial
// writer, atomic replacement, and nothing destroyed when the key is lost.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>
#include <memory>
#include <qt6keychain/keychain.h>
#include <vector>

#include "core/encrypted_store.h"
#include "support/cloud_harness.h"

using testing_support::run;
using testing_support::waitUntil;

namespace {

// Any of these bits set on a file means that someone other than its owner has access; the tests
// mask the permissions with it and expect zero.
constexpr auto kGroupOrOther = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                               | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;

// Each test gets a new fixture and so its own temporary folder, which is deleted afterwards; no
// store or key carries over from one test to the next.
class EncryptedStoreTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    // The "device" subfolder is not created here, so the store has to make it. The keyring is off
    // by default, which keeps the key in a file that tests can delete to simulate its loss.
    EncryptedStore::Options options() const
    {
        EncryptedStore::Options o;
        o.filePath = dir_.filePath("device/encrypted_store.bin");
        o.keyFilePath = dir_.filePath("device/encrypted_store.key");
        o.useKeyring = false;
        return o;
    }
    // Each call builds a new object on the same two files, which is how the tests imitate a
    // restart.
    std::unique_ptr<EncryptedStore> open() { return std::make_unique<EncryptedStore>(options()); }

    // A file that is missing or cannot be opened gives empty bytes, so a test that relies on the
    // content should first check that it is not empty.
    QByteArray fileBytes() const
    {
        QFile f(options().filePath);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir dir_;
};

TEST_F(EncryptedStoreTest, KeepsValuesAcrossARestartSealedInPrivateFiles)
{
    {
        auto store = open();
        ASSERT_TRUE(run(store->write("saved_email", "owner@example.com")).ok());
        ASSERT_TRUE(run(store->write("session_id", "4f1c-secret-session")).ok());
        ASSERT_TRUE(run(store->write("saved_email", "second@example.com")).ok()); // replaces
        ASSERT_TRUE(run(store->remove("session_id")).ok());
        ASSERT_TRUE(run(store->write("offline_transaction_queue", "[{\"barkod\":\"869\"}]")).ok());
        EXPECT_EQ(store->keySource(), "file");
    }
    // The raw bytes are searched for a value, a key name and part of a queued entry: key names
    // must be hidden as well as values.
    const QByteArray sealed = fileBytes();
    ASSERT_FALSE(sealed.isEmpty());
    EXPECT_FALSE(sealed.contains("second@example.com"));
    EXPECT_FALSE(sealed.contains("saved_email"));
    EXPECT_FALSE(sealed.contains("869"));
    EXPECT_FALSE(QFile::permissions(options().filePath) & kGroupOrOther);
    EXPECT_FALSE(QFile::permissions(options().keyFilePath) & kGroupOrOther);

    auto again = open(); // a restart: same files, new object
    const auto all = run(again->readAll());
    ASSERT_TRUE(all.ok());
    const QMap<QString, QString> expected{{"saved_email", "second@example.com"},
                                          {"offline_transaction_queue", "[{\"barkod\":\"869\"}]"}};
    EXPECT_EQ(*all.value, expected);
    // A removed key reads as a successful result holding an empty optional, not as an error.
    EXPECT_FALSE(run(again->read("session_id")).value->has_value());
    // No temporary files are left behind.
    const QStringList files = QDir(dir_.filePath("device")).entryList(QDir::Files);
    EXPECT_EQ(files, (QStringList{"encrypted_store.bin", "encrypted_store.key"}));
}

TEST_F(EncryptedStoreTest, OverlappingWritesAreAppliedOneAfterAnotherAndNoneIsLost)
{
    auto store = open();
    // Sized in advance, because the tasks keep pointers to the elements and a growing vector would
    // move them.
    std::vector<testing_support::Outcome<testing_support::Done>> outcomes(60);
    int finished = 0;
    // Started together, never awaited one by one.
    for (int i = 0; i < 60; ++i) {
        // The lambda captures nothing and takes all it needs as parameters. Parameters are copied
        // into the coroutine's frame, whereas captures would live in the closure, which is gone at
        // the end of the loop pass while the task may still be suspended.
        auto task = [](EncryptedStore* s, int n, testing_support::Outcome<testing_support::Done>* out,
                       int* done) -> QCoro::Task<void> {
            try {
                // Every third task removes the key written by the task just before it: task 1
                // writes k1 and task 2 removes it. If the removal overtook the write, k1 would
                // survive and the final comparison would fail.
                if (n % 3 == 2)
                    co_await s->remove(QString("k%1").arg(n - 1));
                else
                    co_await s->write(QString("k%1").arg(n), QString("v%1").arg(n));
            } catch (const CloudException& e) {
                // The error is kept for the check below, and the task still reaches the counter;
                // otherwise the wait for 60 would run out without showing the cause.
                out->error = e;
            }
            ++*done;
        };
        // A QCoro task starts at the call and runs on although the returned object is dropped, so
        // the loop does not wait for any of them.
        task(store.get(), i, &outcomes[i], &finished);
    }
    ASSERT_TRUE(waitUntil([&] { return finished == 60; }));
    for (const auto& o : outcomes) EXPECT_TRUE(o.ok()) << o.code().toStdString();

    auto again = open();
    const QMap<QString, QString> all = *run(again->readAll()).value;
    QMap<QString, QString> expected;
    // What remains are the keys whose number is a multiple of 3, k0 to k57, which makes 20
    // entries.
    for (int i = 0; i < 60; i += 3) expected.insert(QString("k%1").arg(i), QString("v%1").arg(i));
    EXPECT_EQ(all, expected);
}

TEST_F(EncryptedStoreTest, AnUpdateReadsChangesAndWritesSeveralKeysInOneStep)
{
    auto store = open();
    ASSERT_TRUE(run(store->write("counter", "0")).ok());
    ASSERT_TRUE(run(store->write("session_id", "keep-me")).ok());
    // Increments started together, mixed with plain writes of other keys:
    // each reads what the one before it wrote, so none is lost.
    constexpr int kIncrements = 40;
    int finished = 0;
    for (int i = 0; i < kIncrements; ++i) {
        [](EncryptedStore* s, int n, int* done) -> QCoro::Task<void> {
            // The callback gets the whole map and returns whether to write it. Reading the counter
            // inside the callback is what matters: a separate read and write would let two tasks
            // start from the same number.
            co_await s->update([](QMap<QString, QString>& entries) {
                const int next = entries.value("counter").toInt() + 1;
                entries.insert("counter", QString::number(next));
                entries.insert("last", QString::number(next)); // a second key in the same step
                return true;
            });
            // True for n = 0, 4, ... 36, so ten extra keys are written between the increments.
            if (n % 4 == 0) co_await s->write(QString("other%1").arg(n), "x");
            ++*done;
        }(store.get(), i, &finished);
    }
    ASSERT_TRUE(waitUntil([&] { return finished == kIncrements; }));

    // A change that asks for no write, and one that throws, write nothing.
    ASSERT_TRUE(run(store->update([](QMap<QString, QString>& entries) {
                    entries.insert("counter", "never");
                    return false;
                })).ok());
    // The return type has to be spelled out, since a body that only throws would be deduced as
    // void and not fit a callback that returns bool.
    const auto thrown = run(store->update([](QMap<QString, QString>& entries) -> bool {
        entries.remove("session_id");
        throw CloudException("test", "refused", "no");
    }));
    ASSERT_FALSE(thrown.ok());
    EXPECT_EQ(thrown.code(), "refused"); // the change's own error

    // A new object reads the result, so changes that the refused or throwing callback made to its
    // map would show here if they had been written.
    const QMap<QString, QString> all = *run(open()->readAll()).value;
    EXPECT_EQ(all.value("counter"), QString::number(kIncrements));
    EXPECT_EQ(all.value("last"), QString::number(kIncrements));
    EXPECT_EQ(all.value("session_id"), "keep-me");
    EXPECT_EQ(all.keys().filter("other").size(), kIncrements / 4);
}

TEST_F(EncryptedStoreTest, AStoreThatCannotBeOpenedIsKeptAsideNotOverwritten)
{
    {
        // This store is closed before the key file is deleted, so the next object cannot go on
        // using a key held in memory.
        auto store = open();
        ASSERT_TRUE(run(store->write("offline_transaction_queue", "queued scans")).ok());
    }
    const QByteArray before = fileBytes();
    // The key is lost (e.g. the keyring was reset): a new one is made.
    ASSERT_TRUE(QFile::remove(options().keyFilePath));

    auto store = open();
    // With a new key the old content cannot be opened, and the store behaves as an empty one: the
    // read succeeds and finds nothing.
    EXPECT_FALSE(run(store->read("offline_transaction_queue")).value->has_value());
    ASSERT_TRUE(run(store->write("saved_email", "owner@example.com")).ok());

    // The end of the name is left open by the pattern; only the fixed part before it is relied on.
    const QStringList aside =
        QDir(dir_.filePath("device")).entryList({"encrypted_store.bin.unreadable-*"}, QDir::Files);
    // One copy only: the read and the write that followed did not each set a file aside.
    ASSERT_EQ(aside.size(), 1);
    QFile kept(dir_.filePath("device/" + aside[0]));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), before);
    // A further object can open the new file, so the replacement key was stored as well and not
    // just held in memory.
    EXPECT_EQ(*run(open()->read("saved_email")).value, std::optional<QString>("owner@example.com"));
}

TEST_F(EncryptedStoreTest, AFailedWriteLeavesTheStoredMapAsItWas)
{
    {
        auto store = open();
        ASSERT_TRUE(run(store->write("saved_email", "owner@example.com")).ok());
    }
    // The file's place is taken by a folder that cannot be replaced by a rename.
    auto store = open();
    // Loads the map while the file is still in place, so that the later failure comes from writing
    // and not from reading.
    ASSERT_TRUE(run(store->readAll()).ok());
    const QString path = options().filePath;
    ASSERT_TRUE(QFile::rename(path, path + ".moved"));
    // The inner folder keeps the one at the store's path from being empty, so it could not be
    // removed as an empty folder either.
    ASSERT_TRUE(QDir().mkpath(path + "/blocker"));
    const auto failed = run(store->write("session_id", "abc"));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error->plugin(), "encrypted_store");
    EXPECT_EQ(failed.code(), "write-failed");
    // The map in memory is not changed by a write that did not reach the disk.
    EXPECT_FALSE(run(store->read("session_id")).value->has_value());
}

TEST_F(EncryptedStoreTest, AKeyringThatDoesNotAnswerLeavesAnExistingStoreAlone)
{
    {
        auto store = open();
        ASSERT_TRUE(run(store->write("offline_transaction_queue", "queued scans")).ok());
    }
    const QByteArray before = fileBytes();
    // The key lived in a keyring that cannot be reached now.
    ASSERT_TRUE(QFile::remove(options().keyFilePath));
    // The variable belongs to the whole process and another test reads it, so it is saved and put
    // back. No ASSERT stands between the change and the restoring, because it would return early
    // and leave the variable changed.
    const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    // No socket exists at this path, so a connection to the bus fails whatever the host runs.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir_.filePath("no-bus").toUtf8());
    EncryptedStore::Options o = options();
    o.useKeyring = true;
    o.keyringTimeoutMs = 500;
    o.keyringService = "KorvaneTest-unreachable";
    EncryptedStore store(o);
    const auto read = run(store.read("offline_transaction_queue"));
    const auto write = run(store.write("saved_email", "owner@example.com"));
    // qgetenv gives empty bytes for an unset variable too, so an empty result is restored by
    // unsetting it.
    if (bus.isEmpty())
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    else
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus);

    // An unreachable keyring is not the same as a lost key: the key may come back later. Both
    // calls therefore fail, whereas a missing key file with the keyring off leads to a new key and
    // the old store being set aside.
    EXPECT_EQ(read.code(), "unavailable");
    EXPECT_EQ(write.code(), "unavailable");
    EXPECT_EQ(fileBytes(), before); // neither replaced nor moved aside
    // The store must not fall back to a new key file either, since that key could not open the
    // existing content.
    EXPECT_FALSE(QFile::exists(options().keyFilePath));
}

// Runs where a desktop session bus is present (e.g. under dbus-run-session
// with an unlocked gnome-keyring-daemon); CI machines have none.
TEST_F(EncryptedStoreTest, KeepsItsKeyInTheDesktopKeyringWhereOneRuns)
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no desktop session bus";
    EncryptedStore::Options o = options();
    o.useKeyring = true;
    // The random part keeps this entry apart from real ones and from those of other test runs.
    o.keyringService = "KorvaneTest-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The clean-up sits in a destructor so that it also runs when a failed ASSERT or a skip
    // returns early. It is declared before the stores and so runs after they are gone.
    struct Forget { // the test's entry leaves the keyring with the test
        QString service;
        ~Forget()
        {
            // Not deleted here: QKeychain jobs delete themselves after finishing unless told
            // otherwise.
            auto* job = new QKeychain::DeletePasswordJob(service);
            job->setKey(EncryptedStore::kKeyringEntry);
            bool done = false;
            QObject::connect(job, &QKeychain::Job::finished, [&] { done = true; });
            job->start();
            waitUntil([&] { return done; }, 3000);
        }
    } forget{o.keyringService};
    {
        EncryptedStore store(o);
        ASSERT_TRUE(run(store.write("saved_email", "owner@example.com")).ok());
        // A session bus can run without a keyring behind it. The source is asked after a write,
        // when the store must already have obtained a key.
        if (store.keySource() != "keyring") GTEST_SKIP() << "no keyring answers on the session bus";
    }
    EXPECT_FALSE(QFile::exists(o.keyFilePath)); // no key on disk beside the store
    // With no key file on disk, this second object can open the store only with the key from the
    // keyring.
    EncryptedStore again(o);
    const auto read = run(again.read("saved_email"));
    ASSERT_TRUE(read.ok()) << read.error->text().toStdString();
    EXPECT_EQ(*read.value, std::optional<QString>("owner@example.com"));
    EXPECT_EQ(again.keySource(), "keyring");
}

TEST(EncryptedStoreFormat, EveryTextComesBackAsItWasSealed)
{
    QByteArray key(encrypted_store_format::kKeyBytes, 'k');
    // The entries cover what a text format could damage: quotes and backslashes, control
    // characters including a NUL, letters outside ASCII, a character outside the BMP, and an empty
    // key with an empty value.
    const QMap<QString, QString> entries{
        {"quotes", R"([{"barkod":"A\"B","x":"\\"}])"},
        {"controls", QString("a\nb\rc\td") + QChar(0x01) + QChar(0x1f) + QChar(0)},
        {"letters", "İşlem ğüşöç Ç — 😀"},
        {"", ""},
        {"key \"with\" quotes", "/slashes/"},
    };
    const auto opened = encrypted_store_format::open(encrypted_store_format::seal(entries, key), key);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(*opened, entries);
}

TEST(EncryptedStoreFormat, OpensOnlyWithTheRightKeyAndUndamagedBytes)
{
    const QByteArray key(encrypted_store_format::kKeyBytes, 'k');
    const QByteArray otherKey(encrypted_store_format::kKeyBytes, 'o');
    const QMap<QString, QString> entries{{"a", "ç ğ ı ö ş ü"}, {"b", ""}};
    const QByteArray sealed = encrypted_store_format::seal(entries, key);
    ASSERT_FALSE(sealed.isEmpty());
    EXPECT_EQ(encrypted_store_format::open(sealed, key), std::optional(entries));
    // Two seals of the same map differ (a fresh nonce each time).
    EXPECT_NE(encrypted_store_format::seal(entries, key), sealed);

    // Each case changes either the bytes or the key and leaves the other as in the successful
    // opening above.
    struct Case {
        const char* name;
        QByteArray bytes;
        QByteArray key;
    };
    QByteArray flipped = sealed;
    // One changed bit in the last byte must be enough for the whole store to be refused.
    // QByteArray copies on write, so sealed itself stays intact for the other cases.
    flipped[flipped.size() - 1] = char(flipped[flipped.size() - 1] ^ 1);
    const std::vector<Case> cases = {
        {"other key", sealed, otherKey},   {"short key", sealed, QByteArray(16, 'k')},
        {"flipped byte", flipped, key},    {"truncated", sealed.left(sealed.size() - 3), key},
        {"no header", sealed.mid(5), key}, {"empty", QByteArray(), key},
    };
    // Each refusal comes back as an empty optional, including the one for input with no bytes at
    // all.
    for (const Case& c : cases) EXPECT_FALSE(encrypted_store_format::open(c.bytes, c.key).has_value()) << c.name;
}

} // namespace
