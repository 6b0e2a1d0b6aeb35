#pragma once
// The Listen stream of one document database client: every live listener is
// a target on the one stream. The service sends document changes per target
// and marks consistent points; at each such point the listeners whose
// documents changed get a snapshot, their change types worked out against
// what they last received (the service resends whole result sets after a
// reset or a reconnection without a resume token). Lost connections, and
// streams with a message that cannot be parsed, are opened again after a
// growing wait, each target resuming from its last resume token. Internal to the hosted library.

#include <QHash>
#include <QMap>
#include <condition_variable>
#include <deque>
#include <functional>
#include <google/firestore/v1/firestore.grpc.pb.h>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "cloud/document_query.h"
#include "cloud/document_types.h"
#include "firestore_convert.h"

namespace hosted {

class ListenStream {
public:
    using DocumentCallback = std::function<void(const cloud::Document*, const cloud::StoreError*)>;
    using QueryCallback = std::function<void(const cloud::QuerySnapshot*, const cloud::StoreError*)>;

    struct Setup {
        google::firestore::v1::Firestore::Stub* stub;
        std::string database;
        const convert::Names* names;
        std::function<void(grpc::ClientContext&)> prepare; // headers of the stream
    };

    // The wait before reconnecting: from kFirstWait, growing by half each
    // failure up to kLongestWait; back to the start once a connection works.
    static constexpr int kFirstWaitMs = 1000;
    static constexpr int kLongestWaitMs = 60000;
    // How long an ended read waits for the service's end of the call.
    static constexpr int kFinishWaitMs = 1000;

    explicit ListenStream(Setup setup);
    ~ListenStream();

    cloud::ListenerId addDocument(const QString& path, DocumentCallback callback);
    // Throws "invalid-argument" for a malformed query.
    cloud::ListenerId addQuery(const cloud::Query& q, QueryCallback callback);
    void remove(cloud::ListenerId id);
    void reconnect();
    int connections() const;

private:
    struct Target;
    struct Delivery;
    using Stream =
        grpc::ClientReaderWriter<google::firestore::v1::ListenRequest, google::firestore::v1::ListenResponse>;

    cloud::ListenerId add(std::unique_ptr<Target> target);
    void run();
    // Queue a request for the writer thread (with m_ held): a write may
    // wait for the connection, and nothing else may wait for it.
    void sendAdd(const Target& target);
    void sendRemove(qint32 targetId);
    void writeLoop();
    // The end of a call whose reads have ended; see the definition.
    static grpc::Status finish(Stream& stream, grpc::ClientContext& context);
    QList<Delivery> handle(const google::firestore::v1::ListenResponse& response);
    QList<Delivery> consistentPoint();
    QList<Delivery> failAll(const cloud::StoreError& error);
    void deliver(const QList<Delivery>& deliveries);

    Setup setup_;
    mutable std::mutex m_;
    std::condition_variable wake_;
    std::recursive_mutex dispatch_; // held while callbacks run
    std::map<qint32, std::unique_ptr<Target>> targets_;
    qint32 nextId_ = 1;
    std::shared_ptr<grpc::ClientContext> context_;
    std::shared_ptr<Stream> stream_;                          // the open stream, or null
    std::deque<google::firestore::v1::ListenRequest> outbox_; // for stream_
    std::condition_variable outboxWake_;
    std::mutex writing_; // held by a write, and by the closing of a stream
    bool stopping_ = false;
    bool reconnectAsked_ = false;
    int connections_ = 0;
    std::thread thread_;
    std::thread writer_;
};

} // namespace hosted
