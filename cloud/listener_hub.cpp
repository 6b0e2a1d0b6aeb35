#include "listener_hub.h"

#include <vector>

namespace cloud {

ListenerHub::ListenerHub() : thread_([this] { run(); }) {}

ListenerHub::~ListenerHub()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

ListenerId ListenerHub::add(std::shared_ptr<HubListener> listener)
{
    ListenerId id;
    {
        std::lock_guard lock(mutex_);
        id = nextId_++;
        listeners_.emplace(id, std::move(listener));
        fresh_.insert(id);
    }
    wake_.notify_all();
    return id;
}

void ListenerHub::remove(ListenerId id)
{
    std::shared_ptr<HubListener> doomed; // destroyed outside the lock
    std::unique_lock lock(mutex_);
    auto it = listeners_.find(id);
    if (it != listeners_.end()) {
        doomed = std::move(it->second);
        listeners_.erase(it);
    }
    fresh_.erase(id);
    if (std::this_thread::get_id() != thread_.get_id()) idle_.wait(lock, [&] { return running_ != id; });
    lock.unlock();
}

void ListenerHub::publish(QList<ChangeRecord> changes)
{
    if (changes.isEmpty()) return;
    {
        std::lock_guard lock(mutex_);
        pending_.append(std::move(changes));
    }
    wake_.notify_all();
}

void ListenerHub::drain()
{
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return stop_ || (pending_.isEmpty() && fresh_.empty() && !busy_); });
}

void ListenerHub::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stop_ || !pending_.isEmpty() || !fresh_.empty(); });
        if (stop_) break;
        busy_ = true;
        QList<QList<ChangeRecord>> batches;
        batches.swap(pending_);
        std::set<ListenerId> dirty;
        dirty.swap(fresh_);
        std::vector<std::pair<ListenerId, std::shared_ptr<HubListener>>> all(listeners_.begin(), listeners_.end());
        lock.unlock();

        for (const auto& [id, listener] : all) {
            if (dirty.count(id)) continue;
            bool touched = false;
            for (const auto& batch : batches) {
                for (const ChangeRecord& change : batch) {
                    if (listener->affectedBy(change)) {
                        touched = true;
                        break;
                    }
                }
                if (touched) break;
            }
            if (touched) dirty.insert(id);
        }

        lock.lock();
        for (ListenerId id : dirty) {
            auto it = listeners_.find(id);
            if (it == listeners_.end()) continue;
            std::shared_ptr<HubListener> listener = it->second;
            running_ = id;
            lock.unlock();
            const bool keep = listener->refresh();
            listener.reset();
            lock.lock();
            running_ = 0;
            if (!keep) listeners_.erase(id);
            idle_.notify_all();
        }
        busy_ = false;
        idle_.notify_all();
    }
}

} // namespace cloud
