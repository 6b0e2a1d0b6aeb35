/*
 * Builds the services of one folder in the order they depend on each other and shares the result
 * through a registry of weak pointers, which does not keep a cloud alive. The registry mutex is
 * held for the whole of open, so two threads asking for the same folder cannot both build it. The
 * destructor takes the services down in reverse, users before what they use.
 */
#include "local_cloud.h"

#include <QDir>
#include <QHash>
#include <QMutex>
#include <stdexcept>

#include "auth_service.h"
#include "document_store.h"
#include "document_summaries.h"
#include "file_storage.h"
#include "job_store.h"
#include "jobs_lock.h"
#include "outbox.h"
#include "server_jobs.h"
#include "user_tombstones.h"

namespace cloud {

namespace {
QMutex registryMutex;
QHash<QString, std::weak_ptr<LocalCloud>>& registry()
{
    static QHash<QString, std::weak_ptr<LocalCloud>> map;
    return map;
}
} // namespace

std::shared_ptr<LocalCloud> LocalCloud::open(const QString& folder, QString* error)
{
    const QString key = QDir(folder).absolutePath();
    QMutexLocker lock(&registryMutex);
    // An expired entry gives null here and falls through to a new instance, which replaces it in
    // the registry at the end.
    if (auto existing = registry().value(key).lock()) return existing;
    if (!QDir().mkpath(key)) {
        if (error) *error = QStringLiteral("cannot create the cloud folder %1").arg(key);
        return nullptr;
    }
    QFile::setPermissions(key, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    std::shared_ptr<LocalCloud> cloud(new LocalCloud(key));
    QString storeError;
    cloud->outbox_ = std::make_unique<Outbox>(key + QStringLiteral("/outbox"));
    // With the server-side upkeep that follows every commit.
    cloud->store_ = DocumentStore::open(key + QStringLiteral("/store.db"), &storeError,
                                        {summaries::makeHook(), makeUserTombstoneHook()});
    if (!cloud->store_) {
        if (error) *error = storeError;
        return nullptr;
    }
    cloud->auth_ = std::make_unique<AuthService>(key + QStringLiteral("/auth.db"), *cloud->outbox_);
    cloud->storage_ = std::make_unique<FileStorage>(key + QStringLiteral("/files"));
    DocumentStore* store = cloud->store_.get();
    // The lookups read as the server, so the document rules do not limit what the storage rules
    // can see. A missing document becomes nullopt, distinct from one with no fields.
    cloud->storage_->setAccessCheck([store](const StorageRequest& request) {
        return isStorageAllowed(request, [store](const QString& path) -> std::optional<QVariantMap> {
            const Document doc = store->get(path, Actor::server());
            return doc.exists ? std::optional<QVariantMap>(doc.data) : std::nullopt;
        });
    });
    cloud->jobStore_ = makeJobStore(*cloud->store_);
    // The jobs run in the one process on the folder that holds its lock.
    LocalCloud* raw = cloud.get();
    // Built last because start may run before this constructor returns and needs jobStore_ and
    // outbox_. The callbacks hold a raw pointer: a shared one would make the cloud own itself and
    // never be destroyed.
    cloud->jobsLock_ = std::make_unique<JobsLock>(
        key + QStringLiteral("/jobs.lock"),
        [raw] { raw->jobs_ = std::make_unique<ServerJobs>(*raw->jobStore_, *raw->outbox_); },
        [raw] { raw->jobs_.reset(); });
    registry().insert(key, cloud);
    return cloud;
}

LocalCloud::LocalCloud(QString folder) : folder_(std::move(folder)) {}

LocalCloud::~LocalCloud()
{
    // Jobs watch the store, so they stop first.
    jobsLock_.reset();
    // Already empty if the lock was held, since its destructor ran the stop callback.
    jobs_.reset();
    jobStore_.reset();
    storage_.reset();
    auth_.reset();
    store_.reset();
    outbox_.reset();
}

} // namespace cloud
