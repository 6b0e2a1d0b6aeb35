// The change feed against the document emulator: a first batch holding the
// whole collection, then only what changed, resumed from a stored position
// after the feed was closed, deletions included.
#include <QSet>
#include <gtest/gtest.h>
#include <mutex>

#include "hosted/firestore_client.h"
#include "support/hosted_peers.h"
#include "support/wait.h"

using testing_support::HostedPeers;
using testing_support::waitUntil;

namespace {

struct Batches {
    std::mutex mutex;
    QList<hosted::FeedBatch> list;
    std::function<hosted::FeedAnswer(const hosted::FeedBatch&)> handler()
    {
        return [this](const hosted::FeedBatch& b) {
            std::lock_guard lock(mutex);
            list.append(b);
            return hosted::FeedAnswer::Taken;
        };
    }
    int size()
    {
        std::lock_guard lock(mutex);
        return int(list.size());
    }
    hosted::FeedBatch last()
    {
        std::lock_guard lock(mutex);
        return list.last();
    }
};

QSet<QString> idsOf(const QList<cloud::Document>& docs)
{
    QSet<QString> out;
    for (const cloud::Document& d : docs) out.insert(d.id);
    return out;
}

TEST(ChangeFeed, GivesEverythingFirstThenResumesWithWhatChangedSinceItsPosition)
{
    KORVANE_NEED_DOCUMENTS_PEER();
    HostedPeers::instance().resetDocuments();
    hosted::FirestoreClient client(HostedPeers::instance().options(false), hosted::FirestoreClient::ownerToken());
    auto set = [&](const QString& path, const QVariantMap& data) {
        client.commit(QList<cloud::Write>{cloud::Write{cloud::WriteKind::Set, path, data, false}});
    };
    set("lines/a", {{"n", 1}});
    set("lines/b", {{"n", 2}});
    set("lines/c", {{"n", 3}});
    set("other/x", {{"n", 9}});

    QByteArray position;
    {
        Batches batches;
        auto feed = client.followCollection("lines", {}, batches.handler());
        ASSERT_TRUE(waitUntil([&] { return batches.size() >= 1; }, 20000));
        const hosted::FeedBatch first = batches.last();
        EXPECT_TRUE(first.complete);
        EXPECT_EQ(idsOf(first.changed), (QSet<QString>{"a", "b", "c"}));
        EXPECT_TRUE(first.removedIds.isEmpty());

        // Then only what changed, however the service sends it.
        set("lines/d", {{"n", 4}});
        ASSERT_TRUE(waitUntil([&] { return batches.size() >= 2; }, 20000));
        EXPECT_FALSE(batches.last().complete);
        EXPECT_EQ(idsOf(batches.last().changed), QSet<QString>{"d"});
        client.commit(QList<cloud::Write>{cloud::Write{cloud::WriteKind::Delete, "lines/c", {}, false}});
        ASSERT_TRUE(waitUntil([&] { return batches.size() >= 3; }, 20000));
        EXPECT_TRUE(batches.last().changed.isEmpty());
        EXPECT_EQ(batches.last().removedIds, QStringList{"c"});
        position = batches.last().position;
        ASSERT_FALSE(position.isEmpty());
    }

    // While nobody follows: one changed, one deleted, one added.
    set("lines/a", {{"n", 10}});
    client.commit(QList<cloud::Write>{cloud::Write{cloud::WriteKind::Delete, "lines/b", {}, false}});
    set("lines/e", {{"n", 5}});

    // A new feed from the stored position: what changed meanwhile, or (a
    // service that starts the target over) the whole collection as it is
    // now, marked complete.
    Batches batches;
    auto feed = client.followCollection("lines", position, batches.handler());
    ASSERT_TRUE(waitUntil([&] { return batches.size() >= 1; }, 20000));
    const hosted::FeedBatch resumed = batches.last();
    if (resumed.complete) {
        EXPECT_EQ(idsOf(resumed.changed), (QSet<QString>{"a", "d", "e"}));
    } else {
        EXPECT_TRUE(idsOf(resumed.changed).contains(QSet<QString>{"a", "e"}));
        EXPECT_EQ(resumed.removedIds, QStringList{"b"});
    }
    for (const cloud::Document& d : resumed.changed)
        if (d.id == "a") EXPECT_EQ(d.data.value("n").toInt(), 10);
}

} // namespace
