/*
 * Keeps query results in a list ordered from least to most recently used, with a hash from each
 * key to its list iterator. getOrFetch asks hit first and calls store after a fetch, while a timer
 * drops expired entries. List and hash must change together, or the hash would hold iterators to
 * erased nodes.
 */
#include "query_cache.h"

#include <QTimer>

#include "dev_log.h"

QueryCache& QueryCache::instance()
{
    static auto* cache = new QueryCache; // lives as long as the process
    return *cache;
}

QueryCache::QueryCache(Clock clock) : clock_(std::move(clock)), purgeTimer_(new QTimer)
{
    purgeTimer_->setInterval(kPurgeIntervalMs);
    QObject::connect(purgeTimer_, &QTimer::timeout, [this] { purgeExpired(); });
    purgeTimer_->start();
}

// Deleting the timer also ends its connection, whose lambda holds this cache's pointer.
QueryCache::~QueryCache() { delete purgeTimer_; }

void QueryCache::setClock(Clock clock) { clock_ = std::move(clock); }

QDateTime QueryCache::now() const { return clock_ ? clock_() : QDateTime::currentDateTime(); }

const std::any* QueryCache::hit(const QString& key)
{
    const auto found = index_.constFind(key);
    // An entry stays fresh through its exact expiry moment: stored at 12:00:00, it is still served
    // at 12:00:30.000. An expired one stays in the list until renewed, evicted or purged.
    if (found == index_.constEnd() || isExpired(*found.value())) return nullptr;
    // To the most recent place; expiresAt stays as it is.
    order_.splice(order_.end(), order_, found.value());
    return &order_.back().value;
}

void QueryCache::store(const QString& key, std::any value)
{
    if (int(order_.size()) >= kMaxEntries) {
        index_.remove(order_.front().key);
        order_.pop_front();
    }
    const QDateTime expires = now().addSecs(kLifeSeconds);
    const auto present = index_.constFind(key);
    if (present != index_.constEnd()) {
        // An expired entry is renewed in its place.
        present.value()->value = std::move(value);
        present.value()->expiresAt = expires;
        return;
    }
    order_.push_back(Entry{key, std::move(value), expires});
    // List iterators survive splices and the erasing of other entries, so the index can hold them.
    index_.insert(key, std::prev(order_.end()));
}

void QueryCache::clear()
{
    order_.clear();
    index_.clear();
    devLog(QStringLiteral("🗑️ Cache tamamen temizlendi"));
}

void QueryCache::purgeExpired()
{
    for (auto it = order_.begin(); it != order_.end();) {
        if (isExpired(*it)) {
            // The index goes first, because erasing the node destroys the key it is looked up by.
            index_.remove(it->key);
            it = order_.erase(it);
        } else {
            ++it;
        }
    }
}

QStringList QueryCache::keys() const
{
    QStringList keys;
    for (const Entry& entry : order_) keys << entry.key;
    return keys;
}

std::optional<QDateTime> QueryCache::expiresAt(const QString& key) const
{
    const auto found = index_.constFind(key);
    if (found == index_.constEnd()) return std::nullopt;
    return found.value()->expiresAt;
}

void clearQueryCache() { QueryCache::instance().clear(); }
