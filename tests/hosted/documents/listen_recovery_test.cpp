// A listener whose stream brings a message that cannot be parsed: the client
// opens the stream again, resumes from its last token and goes on receiving
// changes. A service that garbles a message on purpose is not to be had, so
// the Listen side here is one of the test's own on the database's gRPC
// protocol; it keeps its first call open after the garbled message, as the
// emulator does.
#include <atomic>
#include <chrono>
#include <google/firestore/v1/firestore.grpc.pb.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

#include "hosted/firestore_client.h"
#include "support/wait.h"

using testing_support::waitUntil;

namespace {

namespace v1 = google::firestore::v1;

v1::ListenResponse documentChange(qint32 target, const std::string& name, const std::string& value)
{
    v1::ListenResponse r;
    v1::DocumentChange* change = r.mutable_document_change();
    change->add_target_ids(target);
    v1::Document* doc = change->mutable_document();
    doc->set_name(name);
    (*doc->mutable_fields())["v"].set_string_value(value);
    doc->mutable_create_time()->set_seconds(1797500000);
    doc->mutable_update_time()->set_seconds(1797500000);
    return r;
}

v1::ListenResponse targetChange(v1::TargetChange::TargetChangeType type, qint32 target, const std::string& token)
{
    v1::ListenResponse r;
    v1::TargetChange* change = r.mutable_target_change();
    change->set_target_change_type(type);
    if (target) change->add_target_ids(target);
    change->set_resume_token(token);
    if (type == v1::TargetChange::NO_CHANGE) change->mutable_read_time()->set_seconds(1797500001);
    return r;
}

// Answers each Listen call's first target: the first call with the document,
// a consistent point and then a change that cannot be parsed, and no end of
// the call until the client cancels it; later calls with the document as it
// is now.
class GarblingListenService final : public v1::Firestore::Service {
public:
    grpc::Status Listen(grpc::ServerContext* context,
                        grpc::ServerReaderWriter<v1::ListenResponse, v1::ListenRequest>* stream) override
    {
        v1::ListenRequest request;
        if (!stream->Read(&request) || !request.has_add_target()) return grpc::Status::OK;
        const v1::Target& target = request.add_target();
        const qint32 id = target.target_id();
        const std::string name = target.documents().documents(0);
        {
            std::lock_guard lock(m_);
            tokens_.push_back(target.resume_token());
        }
        stream->Write(targetChange(v1::TargetChange::ADD, id, {}));
        if (calls_++ == 0) {
            stream->Write(documentChange(id, name, "first"));
            stream->Write(targetChange(v1::TargetChange::CURRENT, id, "t1"));
            stream->Write(targetChange(v1::TargetChange::NO_CHANGE, 0, "t1"));
            // Not UTF-8 in a string field: the client's parse refuses it.
            stream->Write(documentChange(id, name, "\xff\xfe garbled"));
            while (!context->IsCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            firstEnded_ = true;
            return grpc::Status::OK;
        }
        stream->Write(documentChange(id, name, "second"));
        stream->Write(targetChange(v1::TargetChange::CURRENT, id, "t2"));
        stream->Write(targetChange(v1::TargetChange::NO_CHANGE, 0, "t2"));
        while (stream->Read(&request)) {}
        return grpc::Status::OK;
    }

    std::vector<std::string> tokens()
    {
        std::lock_guard lock(m_);
        return tokens_;
    }
    bool firstEnded() const { return firstEnded_; }

private:
    std::mutex m_;
    std::vector<std::string> tokens_; // each call's resume token
    std::atomic<int> calls_{0};
    std::atomic<bool> firstEnded_{false};
};

TEST(ListenRecovery, AMessageThatCannotBeParsedOpensTheStreamAgainFromTheLastToken)
{
    GarblingListenService service;
    int port = 0;
    grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    builder.RegisterService(&service);
    const std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
    ASSERT_TRUE(server);
    ASSERT_GT(port, 0);

    hosted::HostedOptions options;
    options.projectId = QStringLiteral("demo-listen");
    options.firestoreEmulatorHost = QStringLiteral("127.0.0.1:%1").arg(port);
    {
        hosted::FirestoreClient client(options, {});
        std::mutex mutex;
        QStringList values;
        QStringList errors;
        client.listenDocument("items/a", [&](const cloud::Document* doc, const cloud::StoreError* error) {
            std::lock_guard lock(mutex);
            if (error)
                errors.append(error->code());
            else
                values.append(doc->exists ? doc->data.value("v").toString() : QStringLiteral("(none)"));
        });
        const auto seen = [&] {
            std::lock_guard lock(mutex);
            return values;
        };
        EXPECT_TRUE(waitUntil([&] { return seen().contains("second"); }, 15000))
            << seen().join(",").toStdString() << " " << client.listenConnections() << " connections";
        // The garbled call was ended by the client, not left hanging.
        EXPECT_TRUE(service.firstEnded());
        EXPECT_EQ(seen(), (QStringList{"first", "second"}));
        EXPECT_EQ(service.tokens(), (std::vector<std::string>{"", "t1"}));
        EXPECT_EQ(client.listenConnections(), 2);
        std::lock_guard lock(mutex);
        EXPECT_TRUE(errors.isEmpty()) << errors.join(",").toStdString();
    }
    server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(5));
}

} // namespace
