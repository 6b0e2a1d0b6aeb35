#pragma once
// Live listeners of the document store. Commits hand their changes to the
// hub and return at once; the hub's own thread works out which listeners the
// changes touch, reads their new state and calls them back, so a slow
// listener never holds up a writer.

#include <QList>
#include <QString>
#include <QVariantMap>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "document_types.h"

namespace cloud {

class HubListener {
public:
    virtual ~HubListener() = default;
    // Cheap test on the hub thread: could this change alter what I show?
    virtual bool affectedBy(const ChangeRecord& change) const = 0;
    // Reads the current state and reports what changed since the last call
    // (everything on the first). False ends the listener (it reported an error).
    virtual bool refresh() = 0;
};

class ListenerHub {
public:
    ListenerHub();
    ~ListenerHub();
    ListenerHub(const ListenerHub&) = delete;
    ListenerHub& operator=(const ListenerHub&) = delete;

    // The first refresh follows soon on the hub thread.
    ListenerId add(std::shared_ptr<HubListener> listener);
    // Once this returns, the listener is not called again; a refresh already
    // running on another thread is waited for.
    void remove(ListenerId id);
    void publish(QList<ChangeRecord> changes);
    // Waits until every change published so far has been delivered.
    void drain();

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::map<ListenerId, std::shared_ptr<HubListener>> listeners_;
    std::set<ListenerId> fresh_;
    QList<QList<ChangeRecord>> pending_;
    ListenerId nextId_ = 1;
    ListenerId running_ = 0;
    bool busy_ = false;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace cloud
