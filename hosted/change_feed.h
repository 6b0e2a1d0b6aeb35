#pragma once
// Every change of one collection, from a position that survives a restart:
// a Listen stream of its own with one target (the whole collection),
// resumed from the resume token of the last batch its handler took. The
// service sends what changed since that token; with no token, or after it
// resets the target (the emulator does so at every change), it sends every
// document again. The feed remembers each document's update time as of the
// last batch taken, so a resent collection reaches the handler as what
// changed; only while it knows nothing yet is a batch complete. Batches end
// at the service's consistent points. Internal to the hosted library (the
// worker's summaries use it).

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "cloud/document_types.h"
#include "firestore_types.h"
#include "listen_stream.h"

namespace hosted {

class ChangeFeed : public Feed {
public:
    // Runs on the feed's thread.
    using Handler = std::function<FeedAnswer(const FeedBatch&)>;

    ChangeFeed(ListenStream::Setup setup, QString collection, QByteArray position, Handler handler);
    ~ChangeFeed() override; // no handler call runs after it returns
    ChangeFeed(const ChangeFeed&) = delete;
    ChangeFeed& operator=(const ChangeFeed&) = delete;

    void restartFromScratch() override;
    int connections() const override { return connections_.load(); }

private:
    void run();

    ListenStream::Setup setup_;
    QString collection_;
    QByteArray position_; // feed thread only
    // Feed thread only: update times (microseconds) of the documents as of
    // the last batch taken, and whether that is all of them.
    QHash<QString, qint64> known_;
    bool knowsAll_ = false;
    Handler handler_;
    std::mutex m_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::shared_ptr<grpc::ClientContext> context_;
    std::atomic<bool> fromScratch_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

} // namespace hosted
