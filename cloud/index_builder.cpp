#include "index_builder.h"

#include <QHash>
#include <QSet>
#include <chrono>

#include "cloud_log.h"
#include "index_upkeep.h"

namespace cloud::index {

const QList<Declared>& declaredIndexes()
{
    static const QList<Declared> kDeclared{
        {QStringLiteral("urunler"), {QStringLiteral("uid"), QStringLiteral("kod"), QStringLiteral("barkod")}},
        {QStringLiteral("islemler"),
         {QStringLiteral("uid"), QStringLiteral("evrak"), QStringLiteral("barkod"), QStringLiteral("islem"),
          QStringLiteral("kaydeden"), QStringLiteral("tarih")}},
        {QStringLiteral("evraklar"), {QStringLiteral("uid")}},
        {QStringLiteral("users"), {QStringLiteral("role"), QStringLiteral("companyId")}},
        {QStringLiteral("notifications"), {QStringLiteral("toUid")}},
        {QStringLiteral("logs"), {QStringLiteral("zaman")}},
    };
    return kDeclared;
}

bool isDeclared(const QString& collection, const QString& field)
{
    // Asked for each field a collection meets for the first time.
    static const QSet<QString> kDeclared = [] {
        QSet<QString> set;
        for (const Declared& d : declaredIndexes())
            for (const QString& f : d.fields) set.insert(d.collection + QChar(0) + f);
        return set;
    }();
    return kDeclared.contains(collection + QChar(0) + field);
}

const QList<Composite>& declaredComposites()
{
    static const QList<Composite> kDeclared = [] {
        const QList<std::pair<QString, QStringList>> fields{
            // The process screen's newest lines of a document, and a
            // company's newest lines in the documents' detail.
            {QStringLiteral("islemler"), {QStringLiteral("uid"), QStringLiteral("evrak"), QStringLiteral("tarih")}},
            {QStringLiteral("islemler"), {QStringLiteral("uid"), QStringLiteral("tarih")}},
            // A scan's look-up of the line it adds to, by equality on all four.
            {QStringLiteral("islemler"),
             {QStringLiteral("uid"), QStringLiteral("evrak"), QStringLiteral("barkod"), QStringLiteral("islem")}},
            // The documents list, newest first.
            {QStringLiteral("evraklar"), {QStringLiteral("uid"), QStringLiteral("sonTarih")}},
            // The bell.
            {QStringLiteral("notifications"), {QStringLiteral("toUid"), QStringLiteral("createdAt")}},
        };
        QList<Composite> list;
        for (const auto& [collection, names] : fields) list.append({collection, names, compositeName(names)});
        return list;
    }();
    return kDeclared;
}

const QList<Composite>& compositesOf(const QString& collection)
{
    // Asked on every write: looked up, not searched.
    static const QHash<QString, QList<Composite>> kByCollection = [] {
        QHash<QString, QList<Composite>> map;
        for (const Composite& c : declaredComposites()) map[c.collection].append(c);
        return map;
    }();
    static const QList<Composite> kNone;
    const auto it = kByCollection.constFind(collection);
    return it == kByCollection.cend() ? kNone : it.value();
}

Builder::Builder(Chunk chunk, Hold hold) : chunk_(std::move(chunk)), hold_(std::move(hold)), thread_([this] { run(); })
{}

Builder::~Builder()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void Builder::request(const QString& collection, const QString& field)
{
    {
        std::lock_guard lock(mutex_);
        if (!asked_.insert({collection, field}).second) return;
        queue_.emplace_back(collection, field);
    }
    wake_.notify_all();
}

void Builder::wait()
{
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return stop_ || asked_.empty(); });
}

void Builder::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        if (stop_) break;
        const auto job = queue_.front();
        queue_.pop_front();
        lock.unlock();
        QString resumeAfter;
        try {
            // Each chunk takes the writer in its turn, so commits that wait
            // for it go between two chunks.
            bool complete = false;
            while (!complete) {
                {
                    // Held for a second at most: the build still moves on
                    // under readers that never pause.
                    std::unique_lock check(mutex_);
                    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
                    while (!stop_ && hold_ && hold_() && std::chrono::steady_clock::now() < until)
                        wake_.wait_for(check, std::chrono::milliseconds(20), [&] { return stop_; });
                    if (stop_) break;
                }
                complete = chunk_(job.first, job.second, resumeAfter);
            }
        } catch (const std::exception& e) {
            qCWarning(lcCloud, "building the index of %s.%s failed: %s", qPrintable(job.first), qPrintable(job.second),
                      e.what());
        }
        lock.lock();
        asked_.erase(job);
        done_.notify_all();
    }
    done_.notify_all();
}

} // namespace cloud::index
