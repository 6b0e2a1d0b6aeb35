#include "listener_hub.h"

namespace cloud {

ListenerHub::ListenerHub(int workers)
{
    dispatcher_ = std::thread([this] { dispatch(); });
    for (int i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
}

ListenerHub::~ListenerHub()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    published_.notify_all();
    ready_cv_.notify_all();
    idle_.notify_all();
    dispatcher_.join();
    for (std::thread& t : workers_) t.join();
}

void ListenerHub::queue(ListenerId id, Entry& entry)
{
    if (entry.queued || running_.count(id)) return; // the worker that runs it requeues it
    entry.queued = true;
    ready_.push_back(id);
    ready_cv_.notify_one();
}

ListenerId ListenerHub::add(std::shared_ptr<HubListener> listener)
{
    std::lock_guard lock(mutex_);
    const ListenerId id = nextId_++;
    Entry& entry = entries_[id];
    entry.listener = std::move(listener);
    queue(id, entry);
    return id;
}

void ListenerHub::remove(ListenerId id)
{
    std::shared_ptr<HubListener> doomed; // destroyed outside the lock
    std::unique_lock lock(mutex_);
    auto it = entries_.find(id);
    if (it != entries_.end()) {
        doomed = std::move(it->second.listener);
        entries_.erase(it);
    }
    const bool onWorker = [&] {
        for (const std::thread& t : workers_)
            if (t.get_id() == std::this_thread::get_id()) return true;
        return false;
    }();
    if (!onWorker) idle_.wait(lock, [&] { return !running_.count(id); });
    // A listener may hold a large result (a first load of 100,000 products):
    // a worker lets go of it, not the caller, which is the UI thread when the
    // app closes a stream.
    if (doomed && !onWorker) {
        doomed_.push_back(std::move(doomed));
        ready_cv_.notify_one();
    }
    lock.unlock();
}

void ListenerHub::refreshAll()
{
    std::lock_guard lock(mutex_);
    for (auto& [id, entry] : entries_) {
        entry.fresh = true;
        entry.pending.clear();
        queue(id, entry);
    }
}

void ListenerHub::publish(QList<ChangeRecord> changes)
{
    if (changes.isEmpty()) return;
    {
        std::lock_guard lock(mutex_);
        published_batches_.append(std::move(changes));
    }
    published_.notify_all();
}

bool ListenerHub::idle() const
{
    return published_batches_.isEmpty() && !dispatching_ && ready_.empty() && running_.empty();
}

void ListenerHub::drain()
{
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return stop_ || idle(); });
}

void ListenerHub::dispatch()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        published_.wait(lock, [&] { return stop_ || !published_batches_.isEmpty(); });
        if (stop_) break;
        dispatching_ = true;
        QList<QList<ChangeRecord>> batches;
        batches.swap(published_batches_);
        std::vector<std::pair<ListenerId, std::shared_ptr<HubListener>>> all;
        all.reserve(entries_.size());
        for (const auto& [id, entry] : entries_) all.emplace_back(id, entry.listener);
        lock.unlock();

        // Which changes concern which listener, worked out outside the lock.
        std::vector<std::pair<ListenerId, QList<ChangeRecord>>> routed;
        for (const auto& [id, listener] : all) {
            QList<ChangeRecord> mine;
            for (const auto& batch : batches)
                for (const ChangeRecord& change : batch)
                    if (listener->affectedBy(change)) mine.append(change);
            if (!mine.isEmpty()) routed.emplace_back(id, std::move(mine));
        }

        lock.lock();
        for (auto& [id, changes] : routed) {
            auto it = entries_.find(id);
            if (it == entries_.end()) continue;
            Entry& entry = it->second;
            // A listener still owed its full read sees these changes in it.
            if (!entry.fresh) entry.pending.append(std::move(changes));
            queue(id, entry);
        }
        dispatching_ = false;
        if (idle()) idle_.notify_all();
    }
}

void ListenerHub::work()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        ready_cv_.wait(lock, [&] { return stop_ || !ready_.empty() || !doomed_.empty(); });
        if (stop_) break;
        if (!doomed_.empty()) {
            std::vector<std::shared_ptr<HubListener>> drop;
            drop.swap(doomed_);
            lock.unlock();
            drop.clear();
            lock.lock();
            continue;
        }
        const ListenerId id = ready_.front();
        ready_.pop_front();
        auto it = entries_.find(id);
        if (it == entries_.end()) continue;
        Entry& entry = it->second;
        entry.queued = false;
        std::shared_ptr<HubListener> listener = entry.listener;
        const bool full = entry.fresh;
        QList<ChangeRecord> changes;
        changes.swap(entry.pending);
        entry.fresh = false;
        running_.insert(id);
        lock.unlock();

        // A full read happens after every change published so far was routed
        // here or left out, so it sees them; the ones routed later are
        // applied again on top of it, which leaves the same state.
        const bool keep = listener->refresh(full ? nullptr : &changes);
        listener.reset();

        lock.lock();
        running_.erase(id);
        it = entries_.find(id);
        if (it != entries_.end()) {
            if (!keep)
                entries_.erase(it);
            else if (!it->second.pending.isEmpty() || it->second.fresh)
                queue(id, it->second);
        }
        idle_.notify_all();
    }
}

} // namespace cloud
