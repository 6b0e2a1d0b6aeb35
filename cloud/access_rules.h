#pragma once
// Who may read and write which document of the cloud database. Every client
// request is checked here; the store's own server-side jobs and the operator
// tool are not.

#include <QString>
#include <QVariantMap>
#include <functional>
#include <optional>

#include "document_types.h"
#include "local_cloud.h"

namespace cloud {

enum class Access { Get, List, Create, Update, Delete };

// Reads a stored document (by "collection/id") as of the request, e.g. the
// caller's own users document. nullopt: no such document.
using DocumentLookup = std::function<std::optional<QVariantMap>(const QString& path)>;

struct RuleRequest {
    Caller caller;
    Access access = Access::Get;
    QString collection;
    QString id;
    // The stored document before the request (null when there is none).
    const QVariantMap* before = nullptr;
    // The document as it would be after a create or update (sentinels
    // already resolved); null for reads and deletes.
    const QVariantMap* after = nullptr;
    // List: the query's filters, which alone decide (never the documents
    // that happen to match).
    const QList<Filter>* filters = nullptr;
    // Writes: the commit time, which server timestamps take.
    QVariant now;
};

// True when the request is allowed.
bool isAllowed(const RuleRequest& request, const DocumentLookup& lookup);

// The collection where the store keeps a mark of every `users` document
// ever deleted (user_tombstones.h); no client reads or writes it.
inline const QString kUserTombstones = QStringLiteral("user_tombstones");

// File storage: writing or reading one object path.
struct StorageRequest {
    Caller caller;
    bool write = false;
    QString path;
    bool exists = false; // an object is stored at the path already
};
bool isStorageAllowed(const StorageRequest& request, const DocumentLookup& lookup);

} // namespace cloud
