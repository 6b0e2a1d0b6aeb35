#pragma once
// The document database channel, shared by the database plug-in and the
// app's client.
//
// Every call's arguments are a map with "app" (the app instance name; absent:
// the default instance) and the fields named below.
//
//   document snapshot  {"path", "id", "exists", "data", "updateTime"}
//                      data {} when missing; updateTime (a timestamp) only
//                      when it exists: the time of the commit that last
//                      changed it, microsecond precision, different for every
//                      commit of the database
//   query              {"collection", "filters": [{"field", "op", "value"}],
//                       "orderBy": [{"field", "descending"}], "limit",
//                       "startAfter": {"path", "data"}}
//                      op: "==", "in", "not-in", "<", "<=", ">", ">="
//                      An order by "__name__" is the order of document ids
//                      (nothing orders after it); other "__x__" field names
//                      are refused ("invalid-argument"), in filters too.
//   write              {"type": "set" | "update" | "create" | "delete" |
//                       "verify", "path", "data", "merge", "precondition"}
//                      precondition: {"exists": bool} or {"updateTime":
//                      timestamp}, checked inside the commit before the
//                      write; "verify" writes nothing and must carry one.
//   query snapshot     {"docs": [document snapshot],
//                       "changes": [{"type": "added" | "modified" | "removed",
//                                    "doc", "oldIndex", "newIndex"}]}
//   first query event  {"docs": [document snapshot], "more"}: the first
//                       event of a query listener, without changes (every
//                       document is added, in order); a large one comes in
//                       parts, each but the last with "more": true.
//   query change event {"changes": [...], "size"}: every event of a query
//                       listener after its first; the listener's documents
//                       are the previous event's with the changes applied
//                       ("size" of them), so a change of one document of a
//                       large result costs one document, not the result.
//
// "DocumentReference#get"     path, source      -> document snapshot
// "DocumentReference#set"     path, data, merge -> null
// "DocumentReference#update"  path, data        -> null ("not-found" when missing)
// "DocumentReference#create"  path, data        -> null ("already-exists" when present)
// "DocumentReference#delete"  path              -> null
// "CollectionReference#add"   collection, data  -> path of the new document
// "Query#get"                 query, source     -> query snapshot (no changes)
// "Query#count"               query             -> integer
// "Query#sum"                 query, field      -> real
// "WriteBatch#commit"         writes (at most 500) -> null, all or nothing;
//     a precondition that does not hold fails the whole batch with
//     "failed-precondition". A verify is checked like a read of its document.
// "DocumentReference#snapshots" path / "Query#snapshots" query
//     -> the name of a new event channel; listening on it gives a document
//        snapshot / query snapshot first and after each change (a query
//        change event), until the stream is cancelled. An error event ends
//        the stream's snapshots.
// "Query#countSnapshots"      query
//     -> the name of a new event channel; listening on it gives the number
//        of documents the query finds (an integer, as "Query#count"), first
//        and after each change of it.
// "Listener#dispose"          name              -> null: drops a listener
//     channel that was never listened to.
//
// A listener stream opened under a sign-in that has since ended (signed out,
// password changed elsewhere, account deleted) ends with "unauthenticated".
//
// Errors carry the database's code texts ("not-found", "already-exists",
// "permission-denied", "invalid-argument", "unavailable",
// "failed-precondition", "unauthenticated") plus "no-app" (instance not
// initialised). A query is refused with "permission-denied" when its filters
// do not prove every document it could return readable, before it runs.

#include <QString>

#include "error_codes.h"

namespace cloud_database_protocol {

inline const QString kChannel = QStringLiteral("korvane/cloud_database");
inline const QString kListenerChannelPrefix = QStringLiteral("korvane/cloud_database/listener/");
inline const QString kPlugin = QStringLiteral("cloud_firestore"); // the error's plug-in name in the app

inline const QString kDocumentGet = QStringLiteral("DocumentReference#get");
inline const QString kDocumentSet = QStringLiteral("DocumentReference#set");
inline const QString kDocumentUpdate = QStringLiteral("DocumentReference#update");
inline const QString kDocumentCreate = QStringLiteral("DocumentReference#create");
inline const QString kDocumentDelete = QStringLiteral("DocumentReference#delete");
inline const QString kCollectionAdd = QStringLiteral("CollectionReference#add");
inline const QString kQueryGet = QStringLiteral("Query#get");
inline const QString kQueryCount = QStringLiteral("Query#count");
inline const QString kQuerySum = QStringLiteral("Query#sum");
inline const QString kBatchCommit = QStringLiteral("WriteBatch#commit");
inline const QString kDocumentSnapshots = QStringLiteral("DocumentReference#snapshots");
inline const QString kQuerySnapshots = QStringLiteral("Query#snapshots");
inline const QString kCountSnapshots = QStringLiteral("Query#countSnapshots");
inline const QString kListenerDispose = QStringLiteral("Listener#dispose");

inline const QString kApp = QStringLiteral("app");
inline const QString kPath = QStringLiteral("path");
inline const QString kId = QStringLiteral("id");
inline const QString kExists = QStringLiteral("exists");
inline const QString kData = QStringLiteral("data");
inline const QString kMerge = QStringLiteral("merge");
inline const QString kSource = QStringLiteral("source"); // "server" | "cache": the same here
inline const QString kCollection = QStringLiteral("collection");
inline const QString kQuery = QStringLiteral("query");
inline const QString kFilters = QStringLiteral("filters");
inline const QString kField = QStringLiteral("field");
inline const QString kOp = QStringLiteral("op");
inline const QString kValue = QStringLiteral("value");
inline const QString kOrderBy = QStringLiteral("orderBy");
inline const QString kDescending = QStringLiteral("descending");
inline const QString kLimit = QStringLiteral("limit");
inline const QString kStartAfter = QStringLiteral("startAfter");
inline const QString kWrites = QStringLiteral("writes");
inline const QString kType = QStringLiteral("type");
inline const QString kDocs = QStringLiteral("docs");
inline const QString kChanges = QStringLiteral("changes");
inline const QString kSize = QStringLiteral("size");
inline const QString kMore = QStringLiteral("more");
inline const QString kDoc = QStringLiteral("doc");
inline const QString kOldIndex = QStringLiteral("oldIndex");
inline const QString kNewIndex = QStringLiteral("newIndex");
inline const QString kName = QStringLiteral("name");
inline const QString kUpdateTime = QStringLiteral("updateTime");
inline const QString kPrecondition = QStringLiteral("precondition");
inline const QString kDocumentIdField = QStringLiteral("__name__");

inline const QString kWriteSet = QStringLiteral("set");
inline const QString kWriteUpdate = QStringLiteral("update");
inline const QString kWriteCreate = QStringLiteral("create");
inline const QString kWriteDelete = QStringLiteral("delete");
inline const QString kWriteVerify = QStringLiteral("verify");
inline const QString kAdded = QStringLiteral("added");
inline const QString kModified = QStringLiteral("modified");
inline const QString kRemoved = QStringLiteral("removed");

inline const QString kDefaultApp = QStringLiteral("[DEFAULT]");

using error_codes::kAborted;
using error_codes::kAlreadyExists;
using error_codes::kFailedPrecondition;
using error_codes::kInvalidArgument;
using error_codes::kNoApp;
using error_codes::kUnauthenticated;
using error_codes::kUnavailable;

} // namespace cloud_database_protocol
