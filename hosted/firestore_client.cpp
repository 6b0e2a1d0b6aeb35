/*
 * Carries out document reads, queries, commits and transactions as blocking gRPC calls to
 * Firestore, over one channel and stub held in Impl. A call builds its request with the convert
 * functions, gets its headers from Impl::prepare and, except for a rollback, has its final status
 * turned into a thrown StoreError by Impl::check. Writes in the embedded store's form become
 * WriteRequests through preconditionOf and are normalised just before the commit; those that only
 * verify a document turn the commit into a transaction. Listeners go to a single ListenStream that
 * shares the stub and borrows from Impl, so it has to go first.
 */
#include "firestore_client.h"

#include <QUrl>
#include <atomic>
#include <chrono>
#include <google/firestore/v1/firestore.grpc.pb.h>
#include <grpcpp/grpcpp.h>

#include "cloud/document_query.h"
#include "cloud/document_value.h"
#include "firestore_convert.h"
#include "listen_stream.h"

namespace hosted {

namespace v1 = google::firestore::v1;
using cloud::StoreError;
namespace errc = cloud::errc;

namespace {

// Bounds each ordinary call, including the reading of a streamed answer. The Listen stream is
// prepared without it, as it is meant to stay open longer than a minute.
constexpr auto kCallDeadline = std::chrono::seconds(60);
const QString kAborted = QStringLiteral("aborted");

// Copies by length, because transaction ids are raw bytes and may hold zeros that would cut a C
// string short.
std::string bytesOf(const QByteArray& b) { return std::string(b.constData(), size_t(b.size())); }

// A write's fields checked and normalised as the embedded store does, so
// that both refuse the same input alike.
WriteRequest normalized(const WriteRequest& request)
{
    using cloud::value::SentinelUse;
    WriteRequest out = request;
    // The parts are not used; the call is here for its check of the path.
    cloud::query::splitPath(out.write.path);
    // Says where a delete marker may stand among the fields: nowhere in a plain set, at the top
    // level in an update, at any depth in a merging set. A delete write drops its data altogether.
    SentinelUse use = SentinelUse::NoDelete;
    if (out.write.kind == cloud::WriteKind::Update) use = SentinelUse::DeleteTopLevel;
    if (out.write.kind == cloud::WriteKind::Set && out.write.merge) use = SentinelUse::DeleteAnywhere;
    if (out.write.kind == cloud::WriteKind::Delete)
        out.write.data.clear();
    else
        out.write.data = cloud::value::normalizeFields(out.write.data, use);
    return out;
}

// The precondition a write of the embedded store's vocabulary carries, in
// the service's terms; refused alike when malformed.
Precondition preconditionOf(const cloud::Write& w)
{
    // A missing precondition is fine for a real write, but a verify without one would check
    // nothing.
    if (!w.precondition) {
        if (w.kind == cloud::WriteKind::Verify)
            throw StoreError(errc::InvalidArgument, QStringLiteral("the verify of %1 has no precondition").arg(w.path));
        return {};
    }
    const cloud::Precondition& p = *w.precondition;
    // Equal has_value() results mean that both are given or neither is; exactly one must be. An
    // existence of false becomes Missing, true becomes Exists.
    if (p.exists.has_value() == p.updateTime.has_value())
        throw StoreError(errc::InvalidArgument,
                         QStringLiteral("the precondition of the write to %1 must name either existence or an "
                                        "update time")
                             .arg(w.path));
    if (p.updateTime) return Precondition{Precondition::Kind::UpdatedAt, *p.updateTime};
    return Precondition{*p.exists ? Precondition::Kind::Exists : Precondition::Kind::Missing, {}};
}

// Throws unless the document read meets the precondition, with the code the
// service gives a write that does not meet it.
void checkRead(const QString& path, const VersionedDocument& read, const Precondition& pre)
{
    const bool exists = read.doc.exists;
    switch (pre.kind) {
    case Precondition::Kind::None:
        return;
    case Precondition::Kind::Exists:
        if (!exists) throw StoreError(errc::NotFound, QStringLiteral("The document %1 does not exist.").arg(path));
        return;
    case Precondition::Kind::Missing:
        if (exists) throw StoreError(errc::AlreadyExists, QStringLiteral("The document %1 already exists.").arg(path));
        return;
    case Precondition::Kind::UpdatedAt:
        // A document deleted since the read also ends here, as a failed precondition and not as
        // not-found.
        if (!exists || read.updateTime != pre.updateTime)
            throw StoreError(errc::FailedPrecondition,
                             QStringLiteral("The document %1 has changed since it was read.").arg(path));
        return;
    }
}

} // namespace

// All state of the client, on the heap so that the pointers ListenStream gets to the stub and the
// names stay valid. listen is declared last because it depends on the members above it.
struct FirestoreClient::Impl {
    HostedOptions options;
    convert::Names names;
    std::string database;
    TokenSource tokens;
    std::shared_ptr<grpc::Channel> channel;
    std::unique_ptr<v1::Firestore::Stub> stub;
    std::atomic<qint64> roundTrips{0};
    std::unique_ptr<ListenStream> listen;

    Impl(const HostedOptions& o, TokenSource t)
        : options(o),
          names(o.documentsRoot()),
          database(o.databaseName().toStdString()),
          tokens(std::move(t))
    {
        grpc::ChannelArguments args;
        // A ping after 30 seconds of silence lets a long quiet Listen stream notice a dead
        // connection.
        args.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, 30000);
        // After a loss of network the connection is tried again soon: calls
        // made while it is down fail at once ("unavailable") rather than
        // wait, so a long wait between attempts would keep failing them
        // after the network is back.
        args.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, 1000);
        args.SetInt(GRPC_ARG_MIN_RECONNECT_BACKOFF_MS, 1000);
        // Repeated failures lengthen the wait from about one second, but not beyond about ten.
        args.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, 10000);
        if (o.firestoreEmulatorHost.isEmpty()) {
            channel = grpc::CreateCustomChannel("firestore.googleapis.com:443",
                                                grpc::SslCredentials(grpc::SslCredentialsOptions()), args);
        } else {
            channel = grpc::CreateCustomChannel(o.firestoreEmulatorHost.toStdString(),
                                                grpc::InsecureChannelCredentials(), args);
        }
        stub = v1::Firestore::NewStub(channel);
    }

    // The headers every call carries: which database, and who asks.
    void prepare(grpc::ClientContext& ctx, bool withDeadline = true)
    {
        const QString name = options.databaseName();
        ctx.AddMetadata("google-cloud-resource-prefix", name.toStdString());
        // The value is a request parameter, so the name is percent-encoded: a/b is sent as a%2Fb.
        // The prefix header above takes the name as it is.
        ctx.AddMetadata("x-goog-request-params", "database=" + QUrl::toPercentEncoding(name).toStdString());
        // The source is asked on each call, so a refreshed token is used from the next call on.
        // Without a source, or with an empty token, no authorization header is sent.
        const QString token = tokens ? tokens() : QString();
        if (!token.isEmpty()) ctx.AddMetadata("authorization", "Bearer " + token.toStdString());
        if (withDeadline) ctx.set_deadline(std::chrono::system_clock::now() + kCallDeadline);
        // Counted before the call goes out, so calls that fail are included.
        ++roundTrips;
    }

    // Streamed reads pass their Finish() status here, since a Read that returns false does not
    // tell the end of the answer from a failure.
    static void check(const grpc::Status& status)
    {
        if (!status.ok()) throw convert::errorOf(status);
    }
};

// The Firestore emulator takes this bearer token as full access, past the security rules.
FirestoreClient::TokenSource FirestoreClient::ownerToken()
{
    return [] { return QStringLiteral("owner"); };
}

FirestoreClient::FirestoreClient(const HostedOptions& options, TokenSource tokens)
    : d(std::make_unique<Impl>(options, std::move(tokens)))
{
    // Made after Impl is complete, because it takes pointers into it. The callback captures this,
    // so the client must stay at its address while the stream exists.
    d->listen = std::make_unique<ListenStream>(ListenStream::Setup{
        d->stub.get(), d->database, &d->names, [this](grpc::ClientContext& ctx) { d->prepare(ctx, false); }});
}

// The stream's callback reaches prepare through d, so the stream is destroyed while d is still
// whole.
FirestoreClient::~FirestoreClient() { d->listen.reset(); }

const HostedOptions& FirestoreClient::options() const { return d->options; }

qint64 FirestoreClient::roundTrips() const { return d->roundTrips.load(); }

cloud::Document FirestoreClient::get(const QString& path, const TransactionId& transaction)
{
    return getVersioned(path, transaction).doc;
}

VersionedDocument FirestoreClient::getVersioned(const QString& path, const TransactionId& transaction)
{
    const auto [collection, id] = cloud::query::splitPath(path);
    v1::GetDocumentRequest request;
    request.set_name(d->names.document(path));
    if (!transaction.isEmpty()) request.set_transaction(bytesOf(transaction));
    v1::Document response;
    grpc::ClientContext ctx;
    d->prepare(ctx);
    const grpc::Status status = d->stub->GetDocument(&ctx, request, &response);
    // A missing document is a normal answer: exists is false, the fields are empty and the update
    // time is left unset. Other failures throw.
    if (status.error_code() == grpc::StatusCode::NOT_FOUND) return VersionedDocument{{collection, id, false, {}}, {}};
    Impl::check(status);
    return VersionedDocument{convert::fromDocument(response, d->names), convert::fromTimestamp(response.update_time())};
}

QList<VersionedDocument> FirestoreClient::getAll(const QStringList& paths, const TransactionId& transaction)
{
    QList<VersionedDocument> out;
    if (paths.isEmpty()) return out;
    v1::BatchGetDocumentsRequest request;
    request.set_database(d->database);
    for (const QString& path : paths) {
        const auto [collection, id] = cloud::query::splitPath(path);
        // A placeholder marked as not existing is put in for each path, which fixes the order of
        // the result. Answers for missing documents can then be skipped below.
        out.append(VersionedDocument{{collection, id, false, {}}, {}});
        request.add_documents(d->names.document(path));
    }
    if (!transaction.isEmpty()) request.set_transaction(bytesOf(transaction));
    grpc::ClientContext ctx;
    d->prepare(ctx);
    auto reader = d->stub->BatchGetDocuments(&ctx, request);
    v1::BatchGetDocumentsResponse response;
    while (reader->Read(&response)) {
        if (!response.has_found()) continue;
        const QString path = d->names.path(response.found().name());
        // The service answers in any order, so each document is matched by its path. The search
        // goes on after a hit: a path asked for twice, as in [a/1, b/2, a/1], gets its document in
        // both places.
        for (qsizetype i = 0; i < paths.size(); ++i) {
            if (paths[i] != path) continue;
            out[i] = VersionedDocument{convert::fromDocument(response.found(), d->names),
                                       convert::fromTimestamp(response.found().update_time())};
        }
    }
    Impl::check(reader->Finish());
    return out;
}

CommitResult FirestoreClient::commit(const QList<cloud::Write>& writes)
{
    // Checked on the whole list, so verifies count towards the limit although they are not sent as
    // writes.
    if (writes.size() > kMaxBatchWrites)
        throw StoreError(errc::InvalidArgument, QStringLiteral("A batch holds at most %1 writes; this one has %2.")
                                                    .arg(kMaxBatchWrites)
                                                    .arg(writes.size()));
    QList<WriteRequest> requests;
    // verified and verifiedAs run in step: the same index gives a path and what must hold for it.
    // The result lists only real writes, so [set A, verify B, delete C] gives two entries, A then
    // C.
    QStringList verified;
    QList<Precondition> verifiedAs;
    for (const cloud::Write& w : writes) {
        const Precondition pre = preconditionOf(w);
        if (w.kind == cloud::WriteKind::Verify) {
            cloud::query::splitPath(w.path);
            verified.append(w.path);
            verifiedAs.append(pre);
        } else {
            requests.append(WriteRequest{w, pre});
        }
    }
    if (verified.isEmpty()) return commit(requests);
    // The service has no write that only checks a document: the documents
    // are read in a transaction, which keeps them as read until it commits.
    return runTransaction([&](Transaction& t) {
        const QList<VersionedDocument> read = getAll(verified, t.id());
        // A throw here leaves the body, so runTransaction rolls back and passes the error on
        // without another attempt.
        for (qsizetype i = 0; i < verified.size(); ++i) checkRead(verified[i], read[i], verifiedAs[i]);
        // Returned as a copy, since the body runs again after an abort and needs the list intact.
        return requests;
    });
}

CommitResult FirestoreClient::commit(const QList<WriteRequest>& writes, const TransactionId& transaction)
{
    // Repeated here because transaction bodies hand their writes to this overload directly.
    if (writes.size() > kMaxBatchWrites)
        throw StoreError(errc::InvalidArgument, QStringLiteral("A batch holds at most %1 writes; this one has %2.")
                                                    .arg(kMaxBatchWrites)
                                                    .arg(writes.size()));
    v1::CommitRequest request;
    request.set_database(d->database);
    // Normalising throws before anything is sent, so one bad write keeps the whole batch from the
    // service.
    for (const WriteRequest& w : writes) *request.add_writes() = convert::toWrite(normalized(w), d->names);
    if (!transaction.isEmpty()) request.set_transaction(bytesOf(transaction));
    v1::CommitResponse response;
    grpc::ClientContext ctx;
    d->prepare(ctx);
    Impl::check(d->stub->Commit(&ctx, request, &response));
    CommitResult result;
    result.commitTime = convert::fromTimestamp(response.commit_time());
    // The service gives one result per write, in the order of the request; the transform values
    // are what its field transforms produced.
    for (const v1::WriteResult& r : response.write_results()) {
        WriteResult w;
        w.updateTime = convert::fromTimestamp(r.update_time());
        for (const v1::Value& v : r.transform_results()) w.transformValues.append(convert::fromValue(v, d->names));
        result.writes.append(std::move(w));
    }
    return result;
}

QList<cloud::Document> FirestoreClient::query(const cloud::Query& q, const TransactionId& transaction)
{
    v1::RunQueryRequest request;
    request.set_parent(d->names.root().toStdString());
    *request.mutable_structured_query() = convert::toStructuredQuery(q, d->names);
    if (!transaction.isEmpty()) request.set_transaction(bytesOf(transaction));
    grpc::ClientContext ctx;
    d->prepare(ctx);
    auto reader = d->stub->RunQuery(&ctx, request);
    QList<cloud::Document> out;
    v1::RunQueryResponse response;
    // Some responses carry only progress, such as a read time, and no document.
    while (reader->Read(&response))
        if (response.has_document()) out.append(convert::fromDocument(response.document(), d->names));
    Impl::check(reader->Finish());
    return out;
}

namespace {

// Runs one aggregation over a query. fill chooses the kind by touching its field in the message,
// and the alias set here is the key under which the value is found in the answer. If no answer has
// it, the value stays unset and reads as 0.
v1::Value aggregate(FirestoreClient::Impl& d, const cloud::Query& q,
                    const std::function<void(v1::StructuredAggregationQuery::Aggregation&)>& fill)
{
    v1::RunAggregationQueryRequest request;
    request.set_parent(d.names.root().toStdString());
    auto* aggregation = request.mutable_structured_aggregation_query();
    *aggregation->mutable_structured_query() = convert::toStructuredQuery(q, d.names, true);
    auto* a = aggregation->add_aggregations();
    a->set_alias("result");
    fill(*a);
    grpc::ClientContext ctx;
    d.prepare(ctx);
    auto reader = d.stub->RunAggregationQuery(&ctx, request);
    v1::Value value;
    v1::RunAggregationQueryResponse response;
    while (reader->Read(&response)) {
        const auto& fields = response.result().aggregate_fields();
        const auto it = fields.find("result");
        if (it != fields.end()) value = it->second;
    }
    FirestoreClient::Impl::check(reader->Finish());
    return value;
}

} // namespace

qint64 FirestoreClient::count(const cloud::Query& q)
{
    return aggregate(*d, q, [](auto& a) { a.mutable_count(); }).integer_value();
}

double FirestoreClient::sum(const cloud::Query& q, const QString& field)
{
    const v1::Value v = aggregate(
        *d, q, [&](auto& a) { a.mutable_sum()->mutable_field()->set_field_path(convert::fieldPath({field})); });
    // The service answers with an integer while the sum is one and with a double otherwise: 2 + 3
    // comes as the integer 5, 2 + 0.5 as the double 2.5. Integers beyond 2^53 may be rounded by
    // the conversion.
    return v.value_type_case() == v1::Value::kDoubleValue ? v.double_value() : double(v.integer_value());
}

FirestoreClient::TransactionId FirestoreClient::beginTransaction()
{
    v1::BeginTransactionRequest request;
    request.set_database(d->database);
    // Touching read_write selects that mode, which a transaction that commits writes needs. The
    // caller must end the returned id with a commit or a rollback.
    request.mutable_options()->mutable_read_write();
    v1::BeginTransactionResponse response;
    grpc::ClientContext ctx;
    d->prepare(ctx);
    Impl::check(d->stub->BeginTransaction(&ctx, request, &response));
    return QByteArray::fromStdString(response.transaction());
}

// The status is not checked, so when this runs in a catch block a refused rollback does not
// replace the error being handled.
void FirestoreClient::rollback(const TransactionId& transaction)
{
    v1::RollbackRequest request;
    request.set_database(d->database);
    request.set_transaction(bytesOf(transaction));
    google::protobuf::Empty response;
    grpc::ClientContext ctx;
    d->prepare(ctx);
    // A failed rollback leaves the transaction to expire on the service.
    d->stub->Rollback(&ctx, request, &response);
}

// Passing id_ is what makes a read part of the transaction. A body that reads through the client
// without the id gets no protection from conflicting writes.
cloud::Document FirestoreClient::Transaction::get(const QString& path) { return client_.get(path, id_); }

VersionedDocument FirestoreClient::Transaction::getVersioned(const QString& path)
{
    return client_.getVersioned(path, id_);
}

QList<cloud::Document> FirestoreClient::Transaction::query(const cloud::Query& q) { return client_.query(q, id_); }

// Runs the body and commits the writes it returns, starting over when the service reports a
// conflict. The body may therefore run up to kTransactionAttempts times, so it must compute its
// writes from what it reads in that run and do nothing that cannot be repeated.
CommitResult FirestoreClient::runTransaction(const TransactionBody& body)
{
    QString lastMessage;
    for (int attempt = 1; attempt <= kTransactionAttempts; ++attempt) {
        // An aborted transaction cannot be used again, so each attempt begins a new one. A failure
        // to begin is outside the try blocks and goes straight to the caller, with nothing to roll
        // back.
        Transaction transaction(*this, beginTransaction());
        QList<WriteRequest> writes;
        try {
            writes = body(transaction);
        } catch (const StoreError& e) {
            rollback(transaction.id());
            // A read that lost its lock to another transaction.
            if (e.code() == kAborted) {
                lastMessage = e.message();
                continue;
            }
            throw;
        } catch (...) {
            // Exceptions of other types, thrown by the body's own code, also release the
            // transaction before they pass on.
            rollback(transaction.id());
            throw;
        }
        try {
            return commit(writes, transaction.id());
        } catch (const StoreError& e) {
            // After an abort the service has already ended the transaction, so no rollback is
            // needed before the next attempt. Errors found while normalising the writes also
            // arrive here and are not retried.
            if (e.code() != kAborted) {
                // A refused commit (a precondition, the rules) releases
                // what the transaction's reads hold at once.
                rollback(transaction.id());
                throw;
            }
            lastMessage = e.message();
        }
    }
    // Keeps the aborted code, so callers can tell lasting contention from a refused write, and
    // adds the message of the last conflict.
    throw StoreError(kAborted, QStringLiteral("The transaction was aborted %1 times by conflicting writes: %2")
                                   .arg(kTransactionAttempts)
                                   .arg(lastMessage));
}

cloud::ListenerId
FirestoreClient::listenDocument(const QString& path,
                                std::function<void(const cloud::Document*, const cloud::StoreError*)> callback)
{
    // The path is checked before the stream gets the listener, so the check runs in the caller's
    // own call and not in the callback.
    cloud::query::splitPath(path);
    return d->listen->addDocument(path, std::move(callback));
}

cloud::ListenerId
FirestoreClient::listenQuery(const cloud::Query& q,
                             std::function<void(const cloud::QuerySnapshot*, const cloud::StoreError*)> callback)
{
    return d->listen->addQuery(q, std::move(callback));
}

// The id must come from listenDocument or listenQuery of this same client, since each client has
// its own stream.
void FirestoreClient::removeListener(cloud::ListenerId id) { d->listen->remove(id); }

void FirestoreClient::reconnectListeners() { d->listen->reconnect(); }

int FirestoreClient::listenConnections() const { return d->listen->connections(); }

} // namespace hosted
