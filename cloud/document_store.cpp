/*
 * Runs document reads, queries and batched writes over one SQLite file, through a single
 * serialized writer connection and a pool of query-only readers. A commit waits for its turn at
 * the writer, opens a transaction, takes a commit time, applies and checks its writes, runs the
 * hooks, journals the changes, commits, and only then publishes to the listener hub. A checked
 * read leases a reader, whose one transaction covers the access rules, their lookups and the rows.
 * The commit time and the writer's name cache are shared state, touched under the writer lock once
 * the store is open. Background index chunks compete for that same lock.
 */
#include "document_store.h"

#include <QRandomGenerator>

#include "commit_hook.h"
#include "document_store_impl.h"
#include "document_value.h"
#include "log_write_vfs.h"
#include "protocol/document_ids.h"
#include "query_plan.h"
#include "store_schema.h"
#include "write_semantics.h"
#include "write_transaction.h"

namespace cloud {

namespace {

const QString kPermissionMessage = QStringLiteral("Missing or insufficient permissions.");

[[noreturn]] void denied() { throw StoreError(errc::PermissionDenied, kPermissionMessage); }

// Holds references to the connection and name cache, so the lookup must not outlive the lease or
// call that made it. A path that cannot be split, or a read that throws StoreError, counts as a
// missing document to the rules instead of ending the check.
DocumentLookup lookupOn(sql::Connection& db, index::NameCache& names)
{
    return [&db, &names](const QString& path) -> std::optional<QVariantMap> {
        try {
            const auto [collection, id] = query::splitPath(path);
            return plan::readDocument(db, names, collection, id);
        } catch (const StoreError&) {
            return std::nullopt;
        }
    };
}

void checkGet(const Actor& actor, const Document& doc, const DocumentStore::AccessCheck& check,
              const DocumentLookup& lookup)
{
    if (actor.rulesOff) return;
    RuleRequest r;
    r.caller = actor.caller;
    r.access = Access::Get;
    r.collection = doc.collection;
    r.id = doc.id;
    // A missing document is judged too, with a null `before`, so a refused caller gets the same
    // answer whether or not it exists.
    r.before = doc.exists ? &doc.data : nullptr;
    if (!check(r, lookup)) denied();
}

} // namespace

// ---- the reader pool ------------------------------------------------------

ReaderPool::Lease::Lease(ReaderPool& pool, bool transaction) : pool_(pool), transaction_(transaction)
{
    {
        // The mutex covers only the list of idle connections; opening a new one below happens
        // outside it and holds up no other reader.
        std::lock_guard lock(pool_.mutex_);
        if (!pool_.idle_.empty()) {
            conn_ = std::move(pool_.idle_.back());
            pool_.idle_.pop_back();
        }
    }
    // Nothing caps the pool: it grows to the largest number of leases held at once, and
    // connections are kept for reuse.
    if (!conn_) {
        conn_ = std::make_unique<sql::Connection>(pool_.file_, false);
        // query_only makes SQLite refuse writes on this connection. A negative cache_size counts
        // KiB, so each reader may cache up to 8 MiB of pages.
        conn_->exec("PRAGMA query_only=1; PRAGMA cache_size=-8192; PRAGMA temp_store=MEMORY;");
    }
    Q_ASSERT(!conn_->inTransaction()); // only connections that ended their read come back
    // A plain BEGIN is deferred: the snapshot is taken by the first statement that reads, not
    // here. pin() depends on this.
    if (transaction_) conn_->run("BEGIN");
}

ReaderPool::Lease::~Lease()
{
    try {
        if (transaction_) conn_->run("COMMIT");
    } catch (...) {
        // Leaving here destroys conn_ with the lease, which closes it; nothing may escape a
        // destructor.
        return; // a connection in an unknown state is not reused
    }
    std::lock_guard lock(pool_.mutex_);
    pool_.idle_.push_back(std::move(conn_));
}

// ---- the writer -----------------------------------------------------------

void TurnLock::lock()
{
    std::unique_lock lock(mutex_);
    const quint64 ticket = next_++;
    // Tickets make the lock first come, first served. With serving_ at 3 and next_ at 5, a caller
    // takes ticket 5, leaves next_ at 6 and wakes after two unlocks.
    turn_.wait(lock, [&] { return serving_ == ticket; });
}

void TurnLock::unlock()
{
    {
        std::lock_guard lock(mutex_);
        ++serving_;
    }
    // All waiters must be woken, as each waits for its own ticket; waking just one could pick a
    // thread whose turn it isn't, and the right one would sleep on.
    turn_.notify_all();
}

int TurnLock::waiting()
{
    std::lock_guard lock(mutex_);
    // The holder is not counted: with next_ at 6 and serving_ at 3, ticket 3 holds the lock while
    // 4 and 5 wait, so 6 - 3 - 1 = 2. When both are equal the lock is free, and the test keeps the
    // unsigned subtraction from wrapping.
    return next_ > serving_ ? int(next_ - serving_ - 1) : 0;
}

DocumentStore::Impl::WriterLock::WriterLock(Impl& impl) : impl_(impl)
{
    // Asserted before asking for a ticket: a thread that already holds the lock would wait behind
    // itself for ever.
    Q_ASSERT(impl_.writingThread.load() != std::this_thread::get_id());
    impl_.writerTurns.lock();
    impl_.writingThread = std::this_thread::get_id();
}

DocumentStore::Impl::WriterLock::~WriterLock()
{
    // Cleared while the lock is still held; after unlock() this could erase the id the next holder
    // has just stored.
    impl_.writingThread = std::thread::id();
    impl_.writerTurns.unlock();
}

DocumentStore::Impl::Impl(const QString& storeFile)
    : file(storeFile),
      writerToken(qint64(QRandomGenerator::system()->generate64() >> 1)),
      readers(storeFile)
{}

Timestamp DocumentStore::Impl::commitTime()
{
    // Both conditions matter: the lock protects lastCommitUs, and the open IMMEDIATE transaction
    // keeps another process from committing between the look at the journal and this commit.
    Q_ASSERT(writingThread.load() == std::this_thread::get_id());
    Q_ASSERT(writer->inTransaction());
    {
        // Another process committed since this writer last looked: names
        // and index states it cached may have changed, and its commit
        // times are to be followed.
        sql::Use version(writer->cached("PRAGMA data_version"));
        if (version->step() && version->integer(0) != writerDataVersion) {
            // The version starts at -1, so the first call only records it and picks up the newest
            // journal time, which keeps times rising across a restart. Cached names are dropped on
            // later moves only.
            const bool first = writerDataVersion < 0;
            writerDataVersion = version->integer(0);
            if (!first) writerNames.clear();
            sql::Use last(writer->cached("SELECT updated FROM journal ORDER BY seq DESC LIMIT 1"));
            if (last->step()) lastCommitUs = std::max(lastCommitUs, last->integer(0));
        }
    }
    qint64 us = Timestamp::now().toMicroseconds();
    // Covers a clock that stepped back as well as two commits in one microsecond: with the last
    // time at 1000 and the clock at 998, this commit gets 1001.
    if (us <= lastCommitUs) us = lastCommitUs + 1; // one batch, one distinct time
    // Not undone if the transaction rolls back. That leaves a gap in the times, which is harmless,
    // since the next commit still gets a later one.
    lastCommitUs = us;
    return Timestamp::fromMicroseconds(us);
}

// All write transactions on documents pass through here, whether from commit() or transact(). An
// exception from the work, a hook or the journal leaves before tx.commit() and reaches the caller.
void DocumentStore::Impl::writeTransaction(const std::function<void(WriteTransaction&)>& work)
{
    WriterLock lock(*this);
    Q_ASSERT(!writer->inTransaction());
    try {
        sql::Transaction tx(*writer, true);
        // The transaction must be open before this line, because commitTime() reads the journal
        // inside it.
        WriteTransaction txn(*writer, writerNames, commitTime());
        work(txn);
        if (!hooks.empty() && !txn.changes().isEmpty()) {
            // Hooks see the commit's own changes, not each other's writes.
            const QList<ChangeRecord> changes = txn.changes();
            for (const auto& hook : hooks) hook->onCommit(txn, changes);
        }
        // Reads the change list again after the hooks, so that changes they added are journaled
        // too, and does so before the commit, so that rows and changes land together.
        journal(txn.changes());
        tx.commit();
        Q_ASSERT(!writer->inTransaction());
        // Still under the writer lock, so the hub receives commits in the order they were made,
        // and pin() cannot slip in between a commit and its publication.
        hub.publish(txn.takeChanges());
    } catch (...) {
        writerNames.clear(); // it may name rows that were rolled back
        throw;
    }
}

void DocumentStore::Impl::journal(const QList<ChangeRecord>& changes)
{
    // Only the latest rows are kept: a process that fell further behind
    // reads everything again.
    constexpr int kPruneEvery = 512;
    constexpr qint64 kKeptRows = 200000;
    for (const ChangeRecord& c : changes) {
        const auto cid = writerNames.collection(*writer, c.collection);
        if (!cid) continue;
        sql::Use put(writer->cached("INSERT INTO journal(cid, id, updated, writer) VALUES(?1, ?2, ?3, ?4)"));
        // Every row of a commit carries the same time, the one commitTime() set earlier in this
        // transaction.
        put->bind(1, *cid).bindText(2, c.id).bind(3, lastCommitUs).bind(4, writerToken).step();
    }
    // Counts calls, not rows, so between two prunes the journal may grow past kKeptRows by
    // whatever those commits add.
    if (++commitsSincePrune >= kPruneEvery) {
        commitsSincePrune = 0;
        // With the highest seq at 200700, rows up to seq 700 go. On an empty journal max(seq) is
        // NULL, the comparison is never true and nothing is deleted.
        sql::Use prune(writer->cached("DELETE FROM journal WHERE seq <= (SELECT max(seq) FROM journal) - ?1"));
        prune->bind(1, kKeptRows).step();
    }
    // This commit moves data_version for the others, not for this writer.
}

void DocumentStore::Impl::ensureIndexes(const query::Prepared& p, sql::Connection& db)
{
    const QStringList fields = plan::indexableFields(p);
    const QStringList composites = plan::servingComposites(p);
    if ((fields.isEmpty() && composites.isEmpty()) || !indexBuilder) return;
    const auto cid = readerNames.collection(db, p.query.collection);
    // A collection without an id has never been written, so there is nothing to index yet.
    if (!cid) return;
    for (const QString& f : fields) {
        if (readerNames.knownIndexed(*cid, f)) continue;
        const auto info = readerNames.field(db, *cid, f);
        // An unknown field is passed over here, since no document is known to hold it; the
        // composites below are requested even when unknown.
        if (info && !info->indexed) indexBuilder->request(p.query.collection, f);
    }
    // A composite declared before its collection had documents was given
    // up as empty then.
    for (const QString& name : composites) {
        if (readerNames.knownIndexed(*cid, name)) continue;
        const auto info = readerNames.field(db, *cid, name);
        if (!info || !info->indexed) indexBuilder->request(p.query.collection, name);
    }
}

bool DocumentStore::Impl::buildIndexChunk(const QString& collection, const QString& field, QString& resumeAfter)
{
    // A chunk keeps the writer for a few milliseconds at most.
    constexpr int kChunkBudgetMs = 4;
    // The lock is taken anew for each chunk, so waiting commits get their turns in between.
    // `resumeAfter` carries the position from one call to the next, and true means that the index
    // is complete.
    WriterLock lock(*this);
    try {
        sql::Transaction tx(*writer, true);
        const bool complete =
            index::buildIndexChunk(*writer, writerNames, collection, field, resumeAfter, kChunkBudgetMs);
        tx.commit();
        return complete;
    } catch (...) {
        writerNames.clear();
        throw;
    }
}

void DocumentStore::Impl::startIndexBuilds()
{
    // A build's chunks wait while the log is past 8,192 pages (32 MB): long
    // reads (the queries that wait for the very index) keep it from
    // starting over, and the commits of users should not carry the cost.
    constexpr int kHoldBuildsAbovePages = 8192;
    // The checkpointer must exist by now, because the hold test below dereferences it from the
    // builder.
    indexBuilder = std::make_unique<index::Builder>(
        [this](const QString& collection, const QString& field, QString& resumeAfter) {
            return buildIndexChunk(collection, field, resumeAfter);
        },
        [this] { return checkpointer->logPages() > kHoldBuildsAbovePages; });
    {
        // Picks up builds that were begun but not finished when the store last closed; the
        // declared indexes are requested after them.
        sql::Use half(writer->cached("SELECT c.name, f.name FROM fields f JOIN collections c USING (cid)"
                                     " WHERE f.indexed=2"));
        while (half->step()) indexBuilder->request(half->text(0), half->text(1));
    }
    for (const index::Declared& d : index::declaredIndexes())
        for (const QString& field : d.fields) indexBuilder->request(d.collection, field);
    for (const index::Composite& c : index::declaredComposites()) indexBuilder->request(c.collection, c.name);
}

// ---- checked reads --------------------------------------------------------

DocumentStore::AccessCheck DocumentStore::Impl::accessCheck()
{
    // Hands out a copy, so the check runs without the mutex and a replacement set meanwhile does
    // not disturb it.
    std::lock_guard lock(accessMutex);
    return access;
}

Document DocumentStore::Impl::readChecked(const QString& collection, const QString& id, const Actor& actor)
{
    ReaderPool::Lease reader(readers);
    Document doc{collection, id, false, {}, std::nullopt};
    if (auto row = plan::readRow(reader.db(), readerNames, collection, id)) {
        doc.exists = true;
        doc.data = std::move(row->data);
        doc.updateTime = Timestamp::fromMicroseconds(row->updatedUs);
    }
    // The lookup uses the same lease, so the rules see the other documents in the same committed
    // state as this one. A refusal throws, and the document read above is dropped.
    if (!actor.rulesOff) checkGet(actor, doc, accessCheck(), lookupOn(reader.db(), readerNames));
    return doc;
}

void DocumentStore::Impl::checkQuery(const query::Prepared& p, const Actor& actor)
{
    if (actor.rulesOff) return;
    ReaderPool::Lease reader(readers);
    checkQuery(p, actor, reader.db());
}

void DocumentStore::Impl::checkQuery(const query::Prepared& p, const Actor& actor, sql::Connection& db)
{
    // A query is judged by what its filters allow it to find, before it runs
    // (and before an index is built for it), so that whether anything
    // matches never shows.
    if (actor.rulesOff) return;
    RuleRequest r;
    r.caller = actor.caller;
    r.access = Access::List;
    r.collection = p.query.collection;
    r.filters = &p.query.filters;
    if (!accessCheck()(r, lookupOn(db, readerNames))) denied();
}

qint64 DocumentStore::Impl::pin(ReaderPool::Lease& reader)
{
    // The writer publishes a commit's changes before it lets the next one
    // in, so between two commits the last commit time names what a read
    // begun now sees. Its first step fixes what it sees.
    WriterLock lock(*this);
    // The result is of no interest: stepping any read makes the deferred BEGIN take its snapshot,
    // even if the table is empty. The lease must have been made with a transaction, or the
    // snapshot would end with this statement.
    sql::Use q(reader.db().cached("SELECT 1 FROM collections LIMIT 1"));
    q->step();
    return lastCommitUs;
}

// A query's rules, index requests and rows are read in one read of the
// store; a listener's read is pinned first, so that its rows and the commit
// time they are of agree.
template <class Run>
auto DocumentStore::Impl::inOneRead(const query::Prepared& p, const Actor& actor, qint64* seenUpTo, Run run)
{
    ReaderPool::Lease reader(readers);
    // Has to be the first read on the lease. An earlier statement would fix the snapshot before
    // the writer lock is held, and a commit in between would make the time newer than the rows.
    if (seenUpTo) *seenUpTo = pin(reader);
    checkQuery(p, actor, reader.db());
    ensureIndexes(p, reader.db());
    // The lease ends on return, so `run` must give back finished results, nothing that still reads
    // from the connection.
    return run(reader.db());
}

QList<Document> DocumentStore::Impl::queryChecked(const query::Prepared& p, const Actor& actor, qint64* seenUpTo,
                                                  const plan::PartSink* parts)
{
    return inOneRead(p, actor, seenUpTo,
                     [&](sql::Connection& db) { return plan::runQuery(db, readerNames, p, parts); });
}

qint64 DocumentStore::Impl::countChecked(const query::Prepared& p, const Actor& actor, qint64* seenUpTo)
{
    return inOneRead(p, actor, seenUpTo, [&](sql::Connection& db) { return plan::countQuery(db, readerNames, p); });
}

// ---- the store ------------------------------------------------------------

std::unique_ptr<DocumentStore> DocumentStore::open(const QString& file, QString* error,
                                                   const QList<std::shared_ptr<CommitHook>>& hooks)
{
    // Only a StoreError becomes nullptr with a message; other exceptions pass to the caller. The
    // partly built Impl is destroyed on either path.
    try {
        auto impl = std::make_unique<Impl>(file);
        // The writer's log appends reach the file a transaction at a time
        // (log_write_vfs.h), not two system calls per page.
        impl->writer = std::make_unique<sql::Connection>(file, false, sql::logWriteVfs());
        sql::Connection& db = *impl->writer;
        schema::checkIsStore(db); // before the journal mode changes anything
        // WAL with a full sync on every commit: durable when commit returns.
        // Checkpoints run on a thread of their own (see WalCheckpointer); a
        // small page cache measured fastest for commits.
        db.exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA temp_store=MEMORY;"
                "PRAGMA cache_size=-4000;");
        // Comes before the hooks, which attach to this same writer, and before the background work
        // that reads the store's tables.
        schema::upgradeStore(db);
        for (const std::shared_ptr<CommitHook>& hook : hooks) impl->attachHook(hook);
        impl->checkpointer = std::make_unique<WalCheckpointer>(file, db.handle());
        impl->startIndexBuilds();
        // Stays valid after the move below, which hands over ownership but leaves the Impl where
        // it is. `foreign` is its last member and so is destroyed first, before the hub its
        // callbacks use.
        Impl* raw = impl.get();
        impl->foreign = std::make_unique<ForeignChanges>(
            file, impl->writerToken, [raw](QList<ChangeRecord> changes) { raw->hub.publish(std::move(changes)); },
            [raw] { raw->hub.refreshAll(); });
        return std::unique_ptr<DocumentStore>(new DocumentStore(std::move(impl)));
    } catch (const StoreError& e) {
        if (error) *error = QStringLiteral("cannot open the document store %1: %2").arg(file, e.message());
        return nullptr;
    }
}

DocumentStore::DocumentStore(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}

// Defaulted here because destroying the unique_ptr needs the complete Impl, which the public
// header only declares. Its members go in reverse order of declaration, the background users
// before the writer.
DocumentStore::~DocumentStore() = default;

const QString& DocumentStore::file() const { return d->file; }

QString DocumentStore::newDocumentId() { return document_ids::newId(); }

Document DocumentStore::get(const QString& path, const Actor& actor)
{
    const auto [collection, id] = query::splitPath(path);
    return d->readChecked(collection, id, actor);
}

void DocumentStore::commit(const QList<Write>& writes, const Actor& actor)
{
    if (writes.size() > kMaxBatchWrites)
        throw StoreError(errc::InvalidArgument, QStringLiteral("a write batch holds at most %1 writes, this one %2")
                                                    .arg(kMaxBatchWrites)
                                                    .arg(writes.size()));
    QList<writes::PreparedWrite> prepared;
    prepared.reserve(writes.size());
    // Done before the writer lock is asked for, so a write that cannot be prepared fails without
    // holding up other commits.
    for (const Write& w : writes) prepared.append(writes::prepare(w));
    // An empty batch succeeds without a transaction, a commit time or a hook call.
    if (prepared.isEmpty()) return;

    d->writeTransaction([&](WriteTransaction& txn) {
        const QVariant now = QVariant::fromValue(txn.commitTime());
        // Fetched once, so one check judges the whole batch even if it is replaced meanwhile. An
        // empty function stands for rules off and skips the block below.
        const AccessCheck check = actor.rulesOff ? AccessCheck() : d->accessCheck();
        // Reads through the open transaction; a pooled reader would see only what was committed
        // before this batch.
        const DocumentLookup lookup = [&txn](const QString& path) -> std::optional<QVariantMap> {
            try {
                const auto [collection, id] = query::splitPath(path);
                return txn.read(collection, id);
            } catch (const StoreError&) {
                return std::nullopt;
            }
        };
        for (const writes::PreparedWrite& w : prepared) {
            const Document current = txn.document(w.collection, w.id);
            const std::optional<QVariantMap> before =
                current.exists ? std::optional<QVariantMap>(current.data) : std::nullopt;
            writes::checkPrecondition(w, current);
            // An empty result means that the document does not exist after the write.
            const std::optional<QVariantMap> after = writes::apply(w, before, now);
            if (check) {
                RuleRequest r;
                r.caller = actor.caller;
                if (w.kind == WriteKind::Verify)
                    r.access = Access::Get; // learning that a document changed is reading it
                else
                    r.access =
                        before ? (after ? Access::Update : Access::Delete) : (after ? Access::Create : Access::Delete);
                r.collection = w.collection;
                r.id = w.id;
                r.before = before ? &*before : nullptr;
                r.after = after ? &*after : nullptr;
                r.now = now;
                // Throws out of writeTransaction(), so writes of the batch already put are rolled
                // back with it.
                if (!check(r, lookup)) denied();
            }
            // A Verify write takes part through its precondition and access check only; it stores
            // nothing.
            if (w.kind != WriteKind::Verify) txn.put(w.collection, w.id, after);
        }
    });
}

void DocumentStore::set(const QString& path, const QVariantMap& data, const Actor& actor, bool merge)
{
    commit({Write{WriteKind::Set, path, data, merge}}, actor);
}

void DocumentStore::update(const QString& path, const QVariantMap& data, const Actor& actor)
{
    commit({Write{WriteKind::Update, path, data, false}}, actor);
}

void DocumentStore::create(const QString& path, const QVariantMap& data, const Actor& actor)
{
    commit({Write{WriteKind::Create, path, data, false}}, actor);
}

void DocumentStore::remove(const QString& path, const Actor& actor)
{
    commit({Write{WriteKind::Delete, path, {}, false}}, actor);
}

QString DocumentStore::add(const QString& collection, const QVariantMap& data, const Actor& actor)
{
    query::checkCollectionName(collection);
    const QString id = newDocumentId();
    // Creates instead of setting, so an id that is already taken would fail with an error and not
    // overwrite a document.
    create(collection + QLatin1Char('/') + id, data, actor);
    return id;
}

QList<Document> DocumentStore::query(const Query& q, const Actor& actor)
{
    return d->queryChecked(query::prepare(q), actor);
}

qint64 DocumentStore::count(const Query& q, const Actor& actor) { return d->countChecked(query::prepare(q), actor); }

double DocumentStore::sum(const Query& q, const QString& field, const Actor& actor)
{
    if (field.isEmpty()) throw StoreError(errc::InvalidArgument, QStringLiteral("sum of an empty field name"));
    double total = 0;
    // Fetches the matching documents in full and is judged as a list access, like query().
    for (const Document& doc : d->queryChecked(query::prepare(q), actor)) {
        const QVariant v = doc.data.value(field);
        // The rank test is needed because QVariant would convert the text "5" to 5. Missing and
        // non-numeric fields add nothing, and the sum is a double, so whole numbers beyond 2^53
        // may be rounded.
        if (value::rankOf(v) == value::Rank::Number) total += v.toDouble();
    }
    return total;
}

ListenerId DocumentStore::listenDocument(const QString& path, const Actor& actor, DocumentCallback callback)
{
    // Split in the caller's thread, so a malformed path throws from this call and does not arrive
    // through the callback.
    const auto [collection, id] = query::splitPath(path);
    return d->hub.add(documentListener(*d, collection, id, actor, std::move(callback)));
}

ListenerId DocumentStore::listenQuery(const Query& q, const Actor& actor, QueryCallback callback, FirstResult first)
{
    return d->hub.add(queryListener(*d, query::prepare(q), actor, std::move(callback), first));
}

ListenerId DocumentStore::listenCount(const Query& q, const Actor& actor, CountCallback callback)
{
    return d->hub.add(countListener(*d, query::prepare(q), actor, std::move(callback)));
}

void DocumentStore::removeListener(ListenerId id) { d->hub.remove(id); }

void DocumentStore::waitForListeners() { d->hub.drain(); }

// Index chunks need the writer lock, so waiting here from a commit hook or a transact() job would
// never end.
void DocumentStore::waitForIndexes() { d->indexBuilder->wait(); }

void DocumentStore::addCommitHook(std::shared_ptr<CommitHook> hook)
{
    // Keeps the hook list still while a commit walks it. For the same reason a hook cannot add
    // another from inside a commit.
    Impl::WriterLock lock(*d);
    d->attachHook(std::move(hook));
}

void DocumentStore::Impl::attachHook(std::shared_ptr<CommitHook> hook)
{
    Q_ASSERT(hook);
    // Attached before it is listed: if this throws, the hook takes part in no commit.
    hook->attach(*writer);
    hooks.push_back(std::move(hook));
}

void DocumentStore::transact(const std::function<void(WriteContext&)>& work)
{
    // Passes the transaction on as the narrower WriteContext. No access check runs, and the work
    // holds the writer throughout, so it must not call commit() or another writing method of the
    // store.
    d->writeTransaction([&](WriteTransaction& txn) { work(txn); });
}

void DocumentStore::setAccessCheck(AccessCheck check)
{
    std::lock_guard lock(d->accessMutex);
    // An empty function restores the default, so accessCheck() always gives something callable and
    // its callers need no test. Commits already running keep the copy they took.
    d->access = check ? std::move(check) : AccessCheck(isAllowed);
}

} // namespace cloud
