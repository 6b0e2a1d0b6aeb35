/*
 * Runs queued and delayed tasks one at a time on a worker thread per job, and processes migration
 * requests that way. The store listener only posts a task for a request it reports; the worker
 * then does the slow store work. One mutex guards both queues and the stop flag. A request's
 * status lives in the store, and process() reads it afresh, so a repeated task for a finished
 * request ends without effect.
 */
#include "server_jobs.h"

#include "cloud_log.h"
#include "document_store.h"
#include "document_summaries.h"
#include "email_code_job.h"
#include "local_cloud.h"

namespace cloud {

// thread_ is the last member of the class, so the mutex, the queues and the flag exist before
// run() first touches them.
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

void ServerJob::postAfter(std::chrono::milliseconds delay, std::function<void()> task)
{
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        delayed_.emplace(std::chrono::steady_clock::now() + delay, std::move(task));
    }
    wake_.notify_one();
}

bool ServerJob::stopping()
{
    std::lock_guard lock(mutex_);
    return stopping_;
}

void ServerJob::stop()
{
    {
        std::lock_guard lock(mutex_);
        // A second call, such as the base destructor's after a subclass has stopped, finds the
        // thread joined and returns. A task must not call this, because its thread would be
        // joining itself.
        if (stopping_ && !thread_.joinable()) return;
        stopping_ = true;
        tasks_.clear();
        delayed_.clear();
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void ServerJob::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        // Called with the lock held. Due tasks move to the back of tasks_, so they run after those
        // already queued.
        const auto ready = [&] {
            const auto now = std::chrono::steady_clock::now();
            while (!delayed_.empty() && delayed_.begin()->first <= now) {
                tasks_.push_back(std::move(delayed_.begin()->second));
                delayed_.erase(delayed_.begin());
            }
            return stopping_ || !tasks_.empty();
        };
        while (!ready()) {
            if (delayed_.empty())
                wake_.wait(lock);
            else
                wake_.wait_until(lock, delayed_.begin()->first);
        }
        if (stopping_) return;
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        // The task runs unlocked because it may call post() or stopping(), which take the same
        // non-recursive mutex.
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

MigrationRequestJob::MigrationRequestJob(LocalCloud& cloud) : cloud_(cloud) { subscribe(); }

void MigrationRequestJob::subscribe()
{
    Query q;
    q.collection = kRequests;
    // With "running" in the filter, a request stays in the result while it is worked on, and one
    // left over is found again; it drops out once completed or failed.
    q.filters.append(Filter{kStatus, FilterOp::In, QVariantList{kPending, kRunning}});
    firstSnapshot_ = true; // the failed listener is gone: nothing else touches it now
    listener_ =
        cloud_.store().listenQuery(q, Actor::server(), [this](const QuerySnapshot* snapshot, const StoreError* error) {
            if (error) {
                // The store ends a listener after its error: listen again later.
                qCWarning(lcCloud).noquote() << "migration_requests listener failed:" << error->message();
                // Posted because retry_ belongs to the job thread. Failures in a row pause 1, 2,
                // 4, 8, 16, 32 and then 60 seconds; a snapshot in between sets healthy_, so the
                // next failure starts at 1 second again.
                post([this] {
                    if (healthy_.exchange(false)) retry_ = kFirstRetry;
                    const auto pause = retry_;
                    retry_ = std::min(retry_ * 2, kLongestRetry);
                    postAfter(pause, [this] { subscribe(); });
                });
                return;
            }
            healthy_ = true;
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

// Once stop() has joined the worker, listener_ can no longer change. A callback that still arrives
// before the listener is removed posts to a stopped queue, which drops the task.
MigrationRequestJob::~MigrationRequestJob()
{
    stop(); // no re-subscription runs from here on
    cloud_.store().removeListener(listener_);
}

void MigrationRequestJob::process(const QString& id, bool resume)
{
    DocumentStore& store = cloud_.store();
    const Actor server = Actor::server();
    const QString path = kRequests + QLatin1Char('/') + id;
    try {
        const Document request = store.get(path, server);
        const QString status = request.data.value(kStatus).toString();
        // A resumed task accepts "pending" or "running", any other only "pending". If two
        // snapshots queue the same request, the second task normally finds it finished and
        // returns.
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
        // In steps, so that scans commit meanwhile; a stop leaves the request
        // running, and the next start goes on with it.
        std::optional<summaries::RebuildCounts> done;
        // An empty optional means that steps remain. Stop is looked at only after such a step, so
        // a rebuild that finishes during a stop is still recorded as completed.
        while (!(done = summaries::rebuildStep(store, company.toString())))
            if (stopping()) return;
        const summaries::RebuildCounts result = *done;
        store.update(path,
                     {{kStatus, QStringLiteral("completed")},
                      {QStringLiteral("scannedCount"), result.scanned},
                      {QStringLiteral("summaryCount"), result.summaries}},
                     server);
    } catch (const StoreError& e) {
        // A StoreError that left this handler would escape run() and terminate the process, so a
        // failed update is only logged.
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
