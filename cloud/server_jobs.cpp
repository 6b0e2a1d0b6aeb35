#include "server_jobs.h"

#include "cloud_log.h"
#include "document_store.h"
#include "document_summaries.h"
#include "email_code_job.h"
#include "local_cloud.h"

namespace cloud {

ServerJob::ServerJob() : thread_([this] { run(); }) {}

ServerJob::~ServerJob() { stop(); }

void ServerJob::post(std::function<void()> task)
{
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void ServerJob::stop()
{
    {
        std::lock_guard lock(mutex_);
        if (stopping_ && !thread_.joinable()) return;
        stopping_ = true;
        tasks_.clear();
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void ServerJob::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
        if (stopping_) return;
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        task();
        lock.lock();
    }
}

ServerJobs::ServerJobs(LocalCloud& cloud)
{
    add(std::make_unique<MigrationRequestJob>(cloud));
    add(std::make_unique<EmailCodeJob>(cloud));
}

ServerJobs::~ServerJobs()
{
    while (!jobs_.empty()) jobs_.pop_back();
}

void ServerJobs::add(std::unique_ptr<ServerJob> job) { jobs_.push_back(std::move(job)); }

namespace {

const QString kRequests = QStringLiteral("migration_requests");
const QString kStatus = QStringLiteral("status");
const QString kPending = QStringLiteral("pending");
const QString kRunning = QStringLiteral("running");

} // namespace

MigrationRequestJob::MigrationRequestJob(LocalCloud& cloud) : cloud_(cloud)
{
    Query q;
    q.collection = kRequests;
    q.filters.append(Filter{kStatus, FilterOp::In, QVariantList{kPending, kRunning}});
    listener_ =
        cloud_.store().listenQuery(q, Actor::server(), [this](const QuerySnapshot* snapshot, const StoreError* error) {
            if (error) {
                qCWarning(lcCloud).noquote() << "migration_requests listener failed:" << error->message();
                return;
            }
            const bool first = firstSnapshot_;
            firstSnapshot_ = false;
            for (const DocumentChange& change : snapshot->changes) {
                if (change.type == DocumentChange::Type::Removed) continue;
                const QString status = change.doc.data.value(kStatus).toString();
                // Our own move to "running" shows up here too; only a request
                // left running before this start is taken up again.
                if (status == kPending || (first && status == kRunning)) {
                    const QString id = change.doc.id;
                    const bool resume = status == kRunning;
                    post([this, id, resume] { process(id, resume); });
                }
            }
        });
}

MigrationRequestJob::~MigrationRequestJob()
{
    cloud_.store().removeListener(listener_);
    stop();
}

void MigrationRequestJob::process(const QString& id, bool resume)
{
    DocumentStore& store = cloud_.store();
    const Actor server = Actor::server();
    const QString path = kRequests + QLatin1Char('/') + id;
    try {
        const Document request = store.get(path, server);
        const QString status = request.data.value(kStatus).toString();
        if (!request.exists || (status != kPending && !(resume && status == kRunning))) return;

        store.update(
            path,
            {{kStatus, kRunning}, {QStringLiteral("progressMsg"), QStringLiteral("Özetler yeniden oluşturuluyor...")}},
            server);
        const QVariant company = request.data.value(QStringLiteral("companyId"));
        if (company.typeId() != QMetaType::QString || company.toString().isEmpty()) {
            store.update(path,
                         {{kStatus, QStringLiteral("failed")},
                          {QStringLiteral("errorMessage"), QStringLiteral("companyId is missing")}},
                         server);
            return;
        }
        const summaries::RebuildCounts result = summaries::rebuild(store, company.toString());
        store.update(path,
                     {{kStatus, QStringLiteral("completed")},
                      {QStringLiteral("scannedCount"), result.scanned},
                      {QStringLiteral("summaryCount"), result.summaries}},
                     server);
    } catch (const StoreError& e) {
        try {
            store.update(path, {{kStatus, QStringLiteral("failed")}, {QStringLiteral("errorMessage"), e.message()}},
                         server);
        } catch (const StoreError& again) {
            qCWarning(lcCloud).noquote() << "migration request" << id
                                         << "could not be marked failed:" << again.message();
        }
    }
}

} // namespace cloud
