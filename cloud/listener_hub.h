#pragma once
// Live listeners of the document store. Commits hand their changes to the
// hub and return at once; the hub's dispatcher works out which listeners the
// changes touch and queues those changes with each of them; a small pool of
// workers then brings each touched listener up to date, one listener on at
// most one worker at a time, so that a slow listener holds up neither a
// writer nor the other listeners.

#include <QList>
#include <QString>
#include <QVariantMap>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "document_types.h"

namespace cloud {

class HubListener {
public:
    virtual ~HubListener() = default;
    // Cheap test on the dispatcher: could this change alter what I show?
    virtual bool affectedBy(const ChangeRecord& change) const = 0;
    // Brings the listener up to date and reports what changed since the last
    // call. `changes` are the changes that touched it since then, in commit
    // order; nullptr asks for a full read (the first call). False ends the
    // listener (it reported an error).
    virtual bool refresh(const QList<ChangeRecord>* changes) = 0;
};

class ListenerHub {
public:
    explicit ListenerHub(int workers = 3);
    ~ListenerHub();
    ListenerHub(const ListenerHub&) = delete;
    ListenerHub& operator=(const ListenerHub&) = delete;

    // The first refresh follows soon on a worker.
    ListenerId add(std::shared_ptr<HubListener> listener);
    // Once this returns, the listener is not called again; a refresh already
    // running on another thread is waited for.
    void remove(ListenerId id);
    void publish(QList<ChangeRecord> changes);
    // Waits until every change published so far has been delivered.
    void drain();
    // Every listener reads its state again in full (when what changed is not
    // known).
    void refreshAll();

private:
    struct Entry {
        std::shared_ptr<HubListener> listener;
        QList<ChangeRecord> pending;
        bool fresh = true;   // the first (full) refresh is still owed
        bool queued = false; // in ready_
    };
    void dispatch();
    void work();
    void queue(ListenerId id, Entry& entry);
    bool idle() const;

    std::mutex mutex_;
    std::condition_variable published_;
    std::condition_variable ready_cv_;
    std::condition_variable idle_;
    std::map<ListenerId, Entry> entries_;
    std::deque<ListenerId> ready_;
    std::set<ListenerId> running_;
    std::vector<std::shared_ptr<HubListener>> doomed_; // removed, let go of on a worker
    QList<QList<ChangeRecord>> published_batches_;
    ListenerId nextId_ = 1;
    bool dispatching_ = false;
    bool stop_ = false;
    std::thread dispatcher_;
    std::vector<std::thread> workers_;
};

} // namespace cloud
