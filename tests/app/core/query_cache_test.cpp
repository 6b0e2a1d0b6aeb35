/*
 * Exercises a cache that keeps fetched values for 30 seconds, holds at most 200 of them and drops
 * the least recently used. Most tests move a manual clock instead of waiting, and a counter raised
 * inside the fetch tells a hit from a miss. Further cases cover failing fetches, the purge of
 * expired entries and the shared instance that is cleared at logout.
 */
#include <QTimer>
#include <gtest/gtest.h>

#include "app/core/cloud_call.h"
#include "core/query_cache.h"
#include "support/captured_log.h"
#include "support/cloud_harness.h"

namespace {

using testing_support::run;

// A clock the test moves by hand.
struct ManualClock {
    QDateTime now = QDateTime(QDate(2024, 3, 1), QTime(12, 0, 0));
    QueryCache::Clock fn()
    {
        // The closure points to this object, so the clock must stay in place and outlive the cache
        // that uses it.
        return [this] { return now; };
    }
    void advance(int seconds) { now = now.addSecs(seconds); }
};

class QueryCacheTest : public ::testing::Test {
protected:
    // Members are initialised in the order of their declaration, so clock has to be declared
    // before cache; the reverse order of destruction also lets it outlive the cache.
    QueryCacheTest() : cache(clock.fn()) {}

    // Looks the key up; the fetch answers with `answer` and counts its runs.
    int lookup(const QString& key, int answer = 0)
    {
        auto out = run(cache.getOrFetch<int>(key, [this, answer]() -> QCoro::Task<int> {
            ++fetches;
            co_return answer;
        }));
        EXPECT_TRUE(out.ok()) << out.code().toStdString();
        // A failed lookup gives -1 after the expectation above has already reported the error.
        return out.value.value_or(-1);
    }

    ManualClock clock;
    QueryCache cache;
    int fetches = 0;
};

struct Age {
    int seconds;
    bool served;
};

class QueryCacheAge : public QueryCacheTest, public ::testing::WithParamInterface<Age> {};

TEST_P(QueryCacheAge, ServesOnlyWithinThirtySeconds)
{
    EXPECT_EQ(lookup("transfer_c1_D-1", 7), 7);
    ASSERT_EQ(fetches, 1);
    clock.advance(GetParam().seconds);
    // The second fetch would answer 8, so the value as well as the counter shows which path was
    // taken. The limit is inclusive: at 30 seconds the 7 is still served, at 31 it is fetched
    // again.
    const int value = lookup("transfer_c1_D-1", 8);
    EXPECT_EQ(value, GetParam().served ? 7 : 8);
    EXPECT_EQ(fetches, GetParam().served ? 1 : 2);
    EXPECT_EQ(cache.size(), 1);
}

INSTANTIATE_TEST_SUITE_P(Ages, QueryCacheAge,
                         ::testing::Values(Age{0, true}, Age{29, true}, Age{30, true}, Age{31, false},
                                           Age{600, false}));

TEST_F(QueryCacheTest, AHitDoesNotExtendTheLife)
{
    lookup("k", 1);
    // Thirty hits, one per second, would each push the expiry back if use extended the life of an
    // entry.
    for (int second = 1; second <= 30; ++second) {
        clock.advance(1);
        EXPECT_EQ(lookup("k", 2), 1) << "second " << second;
    }
    EXPECT_EQ(fetches, 1);
    clock.advance(1); // 31 s after the fetch, though used a second ago
    EXPECT_EQ(lookup("k", 2), 2);
    EXPECT_EQ(fetches, 2);
    // The new value lives 30 s from its own fetch.
    EXPECT_EQ(*cache.expiresAt("k"), clock.now.addSecs(30));
}

TEST_F(QueryCacheTest, HoldsAtMostTwoHundredAndDropsTheLeastRecentlyUsed)
{
    for (int i = 0; i < 200; ++i) lookup(QString("k%1").arg(i), i);
    ASSERT_EQ(cache.size(), 200);
    // A hit moves k0 to the newest place: k1 is now the least recently used.
    EXPECT_EQ(lookup("k0", -5), 0);
    // keys() runs from the least recently used to the most recently used, so the first one is the
    // next to be dropped.
    EXPECT_EQ(cache.keys().first(), "k1");
    EXPECT_EQ(cache.keys().last(), "k0");

    lookup("new", 1000);
    EXPECT_EQ(cache.size(), 200);
    EXPECT_FALSE(cache.contains("k1"));
    EXPECT_TRUE(cache.contains("k0"));
    EXPECT_TRUE(cache.contains("k2"));
    EXPECT_EQ(cache.keys().last(), "new");

    // Dropped means fetched again.
    fetches = 0;
    EXPECT_EQ(lookup("k1", 77), 77);
    EXPECT_EQ(fetches, 1);
    // Bringing k1 back into a full cache pushes out another entry, so the size does not grow.
    EXPECT_EQ(cache.size(), 200);
}

TEST_F(QueryCacheTest, AnExpiredKeyIsRenewedInItsPlace)
{
    lookup("a", 1);
    clock.advance(10);
    lookup("b", 2);
    clock.advance(25); // a expired, b fresh
    EXPECT_EQ(lookup("a", 3), 3);
    // Unlike a hit, a renewal does not move the key to the newest place: a stays before b although
    // it was fetched last.
    EXPECT_EQ(cache.keys(), QStringList({"a", "b"}));
    EXPECT_EQ(*cache.expiresAt("a"), clock.now.addSecs(30));
}

TEST_F(QueryCacheTest, AFailingFetchStoresNothingAndReachesTheCaller)
{
    lookup("kept", 1);
    clock.advance(40); // "kept" has expired
    // Noted before the failing renewal, to show afterwards that the old entry was left untouched.
    const QDateTime keptExpiry = *cache.expiresAt("kept");

    auto failing = [this]() -> QCoro::Task<int> {
        ++fetches;
        throw CloudException("cloud_firestore", "unavailable", "offline");
        // Never reached, but it makes the lambda a coroutine; without it, the exception would
        // leave the call itself instead of travelling through the task.
        co_return 0;
    };
    for (const QString key : {"fresh-key", "kept"}) {
        auto out = run(cache.getOrFetch<int>(key, failing));
        ASSERT_FALSE(out.ok()) << key.toStdString();
        EXPECT_EQ(out.code(), "unavailable");
    }
    // The expired entry is still listed: a failed renewal neither removes it nor gives it a new
    // life.
    EXPECT_EQ(cache.keys(), QStringList({"kept"}));
    EXPECT_EQ(*cache.expiresAt("kept"), keptExpiry);
    EXPECT_FALSE(cache.contains("fresh-key"));
}

TEST_F(QueryCacheTest, HoldsValuesOfAnyType)
{
    auto list = run(cache.getOrFetch<QStringList>("list", []() -> QCoro::Task<QStringList> {
        co_return QStringList{"x", "y"};
    }));
    auto flag = run(cache.getOrFetch<bool>("flag", []() -> QCoro::Task<bool> { co_return true; }));
    EXPECT_EQ(*list.value, QStringList({"x", "y"}));
    EXPECT_TRUE(*flag.value);
    // Served from the cache: the fetch would give something else.
    auto again =
        run(cache.getOrFetch<QStringList>("list", []() -> QCoro::Task<QStringList> { co_return QStringList{}; }));
    EXPECT_EQ(*again.value, QStringList({"x", "y"}));
}

TEST_F(QueryCacheTest, PurgeRemovesOnlyExpiredEntriesEveryFiveMinutes)
{
    // The timer runs on real time and not on the manual clock, so the test checks its settings and
    // calls the purge itself.
    EXPECT_EQ(cache.purgeTimer()->interval(), 300 * 1000);
    EXPECT_TRUE(cache.purgeTimer()->isActive());
    lookup("old", 1);
    clock.advance(20);
    lookup("young", 2);
    clock.advance(15); // old: 35 s, young: 15 s
    cache.purgeExpired();
    EXPECT_EQ(cache.keys(), QStringList({"young"}));
}

TEST(QueryCacheProcessWide, ClearEmptiesLogsAndKeepsThePurgeRunning)
{
    // Set up before the cache is used; the exact comparison below also shows that the lookups
    // wrote no line of their own to this log.
    testing_support::CapturedLog log("korvane.app");
    QueryCache& cache = QueryCache::instance();
    EXPECT_EQ(&cache, &QueryCache::instance());
    int fetches = 0;
    auto fetch = [&]() -> QCoro::Task<int> {
        ++fetches;
        co_return 5;
    };
    run(cache.getOrFetch<int>("transfer_c_D", fetch));
    run(cache.getOrFetch<int>("transfer_c_D", fetch));
    ASSERT_EQ(fetches, 1);

    clearQueryCache();
    EXPECT_EQ(cache.size(), 0);
    EXPECT_EQ(log.lines(), QStringList({"🗑️ Cache tamamen temizlendi"}));
    EXPECT_TRUE(cache.purgeTimer()->isActive());
    // The next lookup after logout fetches.
    run(cache.getOrFetch<int>("transfer_c_D", fetch));
    EXPECT_EQ(fetches, 2);
    // The instance outlives this test, so the value fetched last is removed to leave nothing for
    // other tests.
    cache.clear();
}

} // namespace
