#pragma once
// The live listeners of the document store, as the listener hub runs them: a
// document listener reports the document whenever its bytes (or existence)
// change; a query listener reports its result with the change list whenever
// a commit touched a document that matches its filters before or after.
//
// A query listener reads its result once and then follows the changes: each
// changed document is matched against the query and moved in, out or within
// the result it holds. A query with a limit keeps its window and reads again
// only when a change may let a document from outside the window into it (a
// full window lost a document, or one moved past its last place). The access
// rules judge a query by its filters, so a listener once admitted is checked
// again once per update (its caller's role may have changed), never per
// document. An error ends the listener after one report.

#include <QList>
#include <QString>
#include <memory>

#include "document_query.h"
#include "document_store.h"
#include "listener_hub.h"
#include "query_plan.h"

namespace cloud {

// The store's reads with the access check of the actor.
class CheckedReads {
public:
    virtual ~CheckedReads() = default;
    virtual Document readChecked(const QString& collection, const QString& id, const Actor& actor) = 0;
    // With `seenUpTo`, the read sees exactly the commits up to the time it
    // gives there: a change stamped later is not in it, one stamped so or
    // earlier is. With `parts`, leading parts of a large result may go there
    // while it is read (plan::runQuery); the rest is returned.
    virtual QList<Document> queryChecked(const query::Prepared& p, const Actor& actor, qint64* seenUpTo = nullptr,
                                         const plan::PartSink* parts = nullptr) = 0;
    // Throws "permission-denied" when the rules refuse the query to the actor.
    virtual void checkQuery(const query::Prepared& p, const Actor& actor) = 0;
    // The number of documents the query finds (its limit and cursor
    // included), checked like the query.
    virtual qint64 countChecked(const query::Prepared& p, const Actor& actor, qint64* seenUpTo = nullptr) = 0;
};

std::shared_ptr<HubListener> documentListener(CheckedReads& store, const QString& collection, const QString& id,
                                              const Actor& actor, DocumentStore::DocumentCallback callback);
std::shared_ptr<HubListener> queryListener(CheckedReads& store, query::Prepared prepared, const Actor& actor,
                                           DocumentStore::QueryCallback callback, FirstResult first);
// Follows the number of documents a query finds: counted once, then moved by
// each change that enters or leaves the query.
std::shared_ptr<HubListener> countListener(CheckedReads& store, query::Prepared prepared, const Actor& actor,
                                           DocumentStore::CountCallback callback);

// Moves `held` (a query's result, in its order) on by `changes` without
// reading the store, and gives the change list; nullopt, with `held` left as
// it was, when the window of a limited query cannot be known without
// reading.
std::optional<QList<DocumentChange>> follow(const query::Prepared& p, QList<Document>& held,
                                            const QList<ChangeRecord>& changes);

} // namespace cloud
