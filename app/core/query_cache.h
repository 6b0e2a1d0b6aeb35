#pragma once
// Results of cloud queries kept for a short time, by text key, so that a
// check that runs on every scan does not query each time. One process-wide
// cache on the UI thread; emptied at logout.
//
// A hit is served for 30 s after its fetch (a hit moves the entry to the
// most recently used place but does not extend its life); at most 200
// entries, the least recently used going first; expired entries are purged
// every 300 s.

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>
#include <any>
#include <functional>
#include <list>

class QTimer;

class QueryCache {
public:
    static constexpr int kLifeSeconds = 30;
    static constexpr int kMaxEntries = 200;
    static constexpr int kPurgeIntervalMs = 300 * 1000;

    using Clock = std::function<QDateTime()>;

    // The process-wide cache, made on first use and never destroyed.
    static QueryCache& instance();

    // A cache of its own (tests); the clock gives "now".
    explicit QueryCache(Clock clock = {});
    ~QueryCache();
    QueryCache(const QueryCache&) = delete;
    QueryCache& operator=(const QueryCache&) = delete;

    void setClock(Clock clock);

    // The value under the key while it is fresh, else the fetch's value
    // (stored for 30 s). A failing fetch reaches the caller and stores nothing.
    template <typename T> QCoro::Task<T> getOrFetch(QString key, std::function<QCoro::Task<T>()> fetch);

    // Empties the cache (logs it); the purge timer keeps running.
    void clear();
    // Removes every expired entry (what the timer does).
    void purgeExpired();

    int size() const { return int(order_.size()); }
    bool contains(const QString& key) const { return index_.contains(key); }
    QStringList keys() const; // least recently used first
    std::optional<QDateTime> expiresAt(const QString& key) const;
    const QTimer* purgeTimer() const { return purgeTimer_; }

private:
    struct Entry {
        QString key;
        std::any value;
        QDateTime expiresAt;
    };
    using Order = std::list<Entry>;

    QDateTime now() const;
    bool isExpired(const Entry& entry) const { return now() > entry.expiresAt; }
    // The fresh value under the key, moved to the most recent place.
    const std::any* hit(const QString& key);
    void store(const QString& key, std::any value);

    Clock clock_;
    Order order_;
    QHash<QString, Order::iterator> index_;
    QTimer* purgeTimer_;
};

// Empties the process-wide cache (at logout).
void clearQueryCache();

template <typename T> QCoro::Task<T> QueryCache::getOrFetch(QString key, std::function<QCoro::Task<T>()> fetch)
{
    if (const std::any* value = hit(key)) {
        // A key reused for another type counts as a miss.
        if (const T* typed = std::any_cast<T>(value)) co_return *typed;
    }
    T result = co_await fetch();
    store(key, std::any(result));
    co_return result;
}
