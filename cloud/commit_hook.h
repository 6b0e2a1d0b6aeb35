#pragma once
// Work that joins a commit of the document store: a hook sees the net
// changes of every commit inside the writer's transaction, before it is
// committed, and may read and write documents there. What it writes commits
// (or rolls back) with the writes that caused it and reaches the listeners
// with them; hooks are not called again for their own writes. A hook that
// throws rolls the whole commit back.
//
// The store itself knows no collection of the application; the local cloud
// registers the hooks its server-side upkeep needs (local_cloud.cpp).

#include <QList>
#include <QString>
#include <QVariantMap>
#include <optional>

#include "document_types.h"

namespace cloud {

namespace sql {
class Connection;
}

// The writer's transaction as hooks and server-side work see it: documents
// as they stand in it, with the rules off.
class WriteContext {
public:
    virtual ~WriteContext() = default;
    // The writer's connection, for a hook's own side tables.
    virtual sql::Connection& db() = 0;
    // The time of this commit (what server timestamps and update times take).
    virtual const Timestamp& commitTime() const = 0;
    virtual std::optional<QVariantMap> read(const QString& collection, const QString& id) = 0;
    // Writes (or, with nullopt, deletes) a document; the index follows.
    virtual void put(const QString& collection, const QString& id, const std::optional<QVariantMap>& after) = 0;
    // The documents a query finds in the transaction (its indexes are built
    // first when missing).
    virtual QList<Document> query(const Query& q) = 0;
};

class CommitHook {
public:
    virtual ~CommitHook() = default;
    // Once, when the hook is registered, inside a write transaction of its
    // own: creates or upgrades the hook's side tables.
    virtual void attach(sql::Connection& db) = 0;
    // Inside the writer's transaction, after the commit's own writes: the
    // documents the commit changed, once each, in the order first changed.
    virtual void onCommit(WriteContext& ctx, const QList<ChangeRecord>& changes) = 0;
};

} // namespace cloud
