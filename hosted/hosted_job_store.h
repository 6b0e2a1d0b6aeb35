#pragma once
// The hosted database as the server-side jobs see it (cloud/job_store.h),
// through a client that acts as the service itself (a service account's
// token, or the emulator's owner token). The `evraklar` summaries are kept
// by its follower (cloud/summary_follower.h), which the worker feeds with
// the changes of `islemler`; a rebuild goes through it too, so the two never
// write a summary at the same time.

#include <memory>

#include "cloud/job_store.h"
#include "cloud/summary_follower.h"

namespace hosted {

class FirestoreClient;

class HostedJobStore : public cloud::JobStore {
public:
    explicit HostedJobStore(std::shared_ptr<FirestoreClient> client);

    cloud::Document get(const QString& path) override;
    QList<cloud::Document> getAll(const QStringList& paths) override;
    void commit(const QList<cloud::Write>& writes) override;
    QList<cloud::Document> query(const cloud::Query& q) override;
    qint64 count(const cloud::Query& q) override;
    cloud::ListenerId listenQuery(const cloud::Query& q, QueryCallback callback) override;
    void removeListener(cloud::ListenerId id) override;
    std::optional<cloud::summaries::RebuildCounts> rebuildStep(const QString& companyId) override;

    cloud::summaries::Follower& follower() { return follower_; }
    FirestoreClient& client() { return *client_; }

private:
    std::shared_ptr<FirestoreClient> client_;
    cloud::summaries::Follower follower_;
};

} // namespace hosted
