#pragma once
// How the document store reads: one document by its path, and a query
// through the cheapest path the field index offers. The plan counts the
// index entries of each filter (up to a cap) and walks the smallest; with an
// order and a limit and no selective filter, it walks the order field's index
// and stops at the limit instead. Every hit is checked against the document,
// so an index only ever narrows what is read.

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <optional>

#include "document_query.h"
#include "document_types.h"

namespace cloud::sql {
class Connection;
}

namespace cloud::index {
class NameCache;
}

namespace cloud::plan {

// The fields a query reads through an index (built before it runs). An order
// field only when no equality filter can lead: then the matches are few
// enough to sort, and each index costs every write of the collection a page.
QStringList indexableFields(const query::Prepared& p);
// The names of the declared composite indexes the query could walk.
QStringList servingComposites(const query::Prepared& p);

// One stored document: its fields, their stored bytes and its update time
// (microseconds since the epoch).
struct StoredRow {
    QVariantMap data;
    QByteArray bytes;
    qint64 updatedUs = 0;
};
std::optional<StoredRow> readRow(sql::Connection& db, index::NameCache& names, const QString& collection,
                                 const QString& id);
std::optional<QVariantMap> readDocument(sql::Connection& db, index::NameCache& names, const QString& collection,
                                        const QString& id);

// Takes the parts of a result handed over while it is read.
using PartSink = std::function<void(QList<Document> part)>;

// Runs a prepared query on one connection, without access checks. An
// ordered query with a limit whose equality filters lead a declared composite
// index (index_builder.h) walks it and reads about as many documents as the
// limit. With `parts`, a large result read in its own order (no order
// field, no limit) goes there in parts while it is still read: in order,
// one after another, from another thread, all before this returns; what is
// returned are the documents after them.
QList<Document> runQuery(sql::Connection& db, index::NameCache& names, const query::Prepared& p,
                         const PartSink* parts = nullptr);

// The documents queries have read on the calling thread so far (to show what
// a plan costs).
qint64 documentsReadOnThisThread();
// Likewise the index entries its plans have counted to choose a path.
qint64 indexEntriesCountedOnThisThread();

// The number of documents the query finds, without access checks: from the
// collection's size or the field index when they answer it exactly (no
// filter, or equality filters on text of indexed fields, and no order,
// cursor or limit), else by running it.
qint64 countQuery(sql::Connection& db, index::NameCache& names, const query::Prepared& p);

} // namespace cloud::plan
