/*
 * Builds a document back end for each test from the test's parameter and gives the test short
 * calls for reading and writing through it. SetUp opens the embedded store in a temporary
 * directory or connects a client to the emulator, and from then on the tests see just the
 * DocumentBackend interface. The helpers go through db(), which pairs the back end with the server
 * actor. Listener results arrive on another thread, so Received gathers them under a mutex and the
 * test polls its counts.
 */
#pragma once
// One suite, two back ends: each test of the conformance suite runs against
// the embedded local cloud's store and against the hosted service's
// database (its emulator), through the plug-ins' DocumentBackend, acting
// with the rules off, and must see the same results from both.

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>

#include "cloud/document_store.h"
#include "cloud/local_cloud.h"
#include "cloud/store_fixture.h"
#include "hosted/firestore_client.h"
#include "plugins/document_backend.h"
#include "support/hosted_peers.h"
#include "support/wait.h"

namespace conformance {

enum class Backend { Local, Hosted };

// A back end and who asks: the calls of the suite without the actor.
struct ActingAs {
    // Borrowed, not owned: db() binds it to the fixture's backend_, so an ActingAs must not be
    // used after TearDown.
    DocumentBackend& backend;
    cloud::Actor actor;

    cloud::Document get(const QString& path) { return backend.get(path, actor); }
    void commit(const QList<cloud::Write>& writes) { backend.commit(writes, actor); }
    QString add(const QString& collection, const QVariantMap& data) { return backend.add(collection, data, actor); }
    QList<cloud::Document> query(const cloud::Query& q) { return backend.query(q, actor); }
    qint64 count(const cloud::Query& q) { return backend.count(q, actor); }
    double sum(const cloud::Query& q, const QString& field) { return backend.sum(q, field, actor); }
    cloud::ListenerId listenDocument(const QString& path, DocumentBackend::DocumentCallback callback)
    {
        return backend.listenDocument(path, actor, std::move(callback));
    }
    cloud::ListenerId listenQuery(const cloud::Query& q, DocumentBackend::QueryCallback callback)
    {
        return backend.listenQuery(q, actor, std::move(callback));
    }
    void removeListener(cloud::ListenerId id) { backend.removeListener(id); }
};

// The result becomes part of the test's name, where gtest accepts just letters, digits and
// underscores, and needs a different one for each parameter.
inline std::string backendName(const ::testing::TestParamInfo<Backend>& info)
{
    return info.param == Backend::Local ? "Local" : "Hosted";
}

class BackendTest : public ::testing::TestWithParam<Backend> {
protected:
    // A failed ASSERT returns from this function alone, leaving backend_ null, so a derived SetUp
    // has to check before it uses db().
    void SetUp() override
    {
        if (GetParam() == Backend::Local) {
            ASSERT_TRUE(dir_.isValid());
            QString error;
            local_ = cloud::LocalCloud::open(dir_.path(), &error);
            ASSERT_TRUE(local_) << error.toStdString();
            backend_ = makeLocalDocumentBackend(local_);
            return;
        }
        KORVANE_NEED_DOCUMENTS_PEER();
        // The peers are one shared instance, whereas the local store gets a new directory per
        // test, so documents are cleared here to start both from empty.
        testing_support::HostedPeers::instance().resetDocuments();
        client_ = std::make_shared<hosted::FirestoreClient>(testing_support::HostedPeers::instance().options(false),
                                                            hosted::FirestoreClient::ownerToken());
        backend_ = makeHostedDocumentBackend(client_);
    }

    void TearDown() override
    {
        // The back end goes first because it was built on the client or the local cloud; the one
        // not in use is null and its reset does nothing.
        backend_.reset();
        client_.reset();
        local_.reset();
    }

    // Rules off: the store's own jobs locally, the owner on the emulator.
    ActingAs db() { return ActingAs{*backend_, cloud::Actor::server()}; }

    void set(const QString& path, const QVariantMap& data, bool merge = false)
    {
        db().commit({cloud::Write{cloud::WriteKind::Set, path, data, merge}});
    }
    void update(const QString& path, const QVariantMap& data)
    {
        db().commit({cloud::Write{cloud::WriteKind::Update, path, data, false}});
    }
    void create(const QString& path, const QVariantMap& data)
    {
        db().commit({cloud::Write{cloud::WriteKind::Create, path, data, false}});
    }
    void remove(const QString& path) { db().commit({cloud::Write{cloud::WriteKind::Delete, path, {}, false}}); }
    QVariantMap data(const QString& path) { return db().get(path).data; }
    QStringList ids(const cloud::Query& q)
    {
        QStringList out;
        for (const cloud::Document& d : db().query(q)) out.append(d.id);
        return out;
    }

    // Declared first so that it is destroyed last: the directory is deleted after the store inside
    // it has been released.
    QTemporaryDir dir_;
    std::shared_ptr<cloud::LocalCloud> local_;
    std::shared_ptr<hosted::FirestoreClient> client_;
    std::unique_ptr<DocumentBackend> backend_;
};

// What a listener received, collected from the back end's thread.
struct Received {
    // Guards the three lists. Hold it when indexing them directly, but not while calling the count
    // methods, which lock it themselves and would deadlock.
    std::mutex mutex;
    QList<cloud::QuerySnapshot> snapshots;
    QList<cloud::Document> docs;
    QStringList errors;

    DocumentBackend::QueryCallback onQuery()
    {
        // Captures this, so the Received must stay where it is until the listener is removed. The
        // snapshot is dereferenced when there is no error.
        return [this](const cloud::QuerySnapshot* s, const cloud::StoreError* e) {
            std::lock_guard lock(mutex);
            if (e)
                errors.append(e->code());
            else
                snapshots.append(*s);
        };
    }
    DocumentBackend::DocumentCallback onDocument()
    {
        return [this](const cloud::Document* d, const cloud::StoreError* e) {
            std::lock_guard lock(mutex);
            if (e)
                errors.append(e->code());
            else
                docs.append(*d);
        };
    }
    int snapshotCount()
    {
        std::lock_guard lock(mutex);
        return int(snapshots.size());
    }
    int docCount()
    {
        std::lock_guard lock(mutex);
        return int(docs.size());
    }
    int errorCount()
    {
        std::lock_guard lock(mutex);
        return int(errors.size());
    }
};

} // namespace conformance
