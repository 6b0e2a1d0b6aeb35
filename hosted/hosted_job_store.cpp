/*
 * Passes the jobs' reads, writes and listeners straight to the shared FirestoreClient, and hands
 * rebuilds to the summary follower, which is built on this same store.
 */
#include "hosted_job_store.h"

#include "firestore_client.h"

namespace hosted {

// client_ is declared before follower_ and so is set by the time the follower is given *this; keep
// that order in the class.
HostedJobStore::HostedJobStore(std::shared_ptr<FirestoreClient> client) : client_(std::move(client)), follower_(*this)
{}

cloud::Document HostedJobStore::get(const QString& path) { return client_->get(path); }

QList<cloud::Document> HostedJobStore::getAll(const QStringList& paths)
{
    QList<cloud::Document> out;
    // Only the documents are kept, in the order of the paths; the separate update times are
    // dropped.
    for (const VersionedDocument& d : client_->getAll(paths)) out.append(d.doc);
    return out;
}

// The commit's times and transform results are discarded here.
void HostedJobStore::commit(const QList<cloud::Write>& writes) { client_->commit(writes); }

QList<cloud::Document> HostedJobStore::query(const cloud::Query& q) { return client_->query(q); }

qint64 HostedJobStore::count(const cloud::Query& q) { return client_->count(q); }

cloud::ListenerId HostedJobStore::listenQuery(const cloud::Query& q, QueryCallback callback)
{
    return client_->listenQuery(q, std::move(callback));
}

void HostedJobStore::removeListener(cloud::ListenerId id) { client_->removeListener(id); }

std::optional<cloud::summaries::RebuildCounts> HostedJobStore::rebuildStep(const QString& companyId)
{
    // The follower recomputes whole keys and holds no partial state: it has
    // nothing to resume, so its rebuild is one step.
    return follower_.rebuildCompany(companyId);
}

} // namespace hosted
