#pragma once
// The live listeners of the document store, as the listener hub runs them: a
// document listener reports the document whenever its bytes (or existence)
// change; a query listener reports its result with the change list whenever
// a commit touched a document that matches its filters before or after.
// Both read through the store's checked reads, so the access rules hold for
// every snapshot, and an error ends the listener after one report.

#include <QList>
#include <QString>
#include <memory>

#include "document_query.h"
#include "document_store.h"
#include "listener_hub.h"

namespace cloud {

// The store's reads with the access check of the actor.
class CheckedReads {
public:
    virtual ~CheckedReads() = default;
    virtual Document readChecked(const QString& collection, const QString& id, const Actor& actor) = 0;
    virtual QList<Document> queryChecked(const query::Prepared& p, const Actor& actor) = 0;
};

std::shared_ptr<HubListener> documentListener(CheckedReads& store, const QString& collection, const QString& id,
                                              const Actor& actor, DocumentStore::DocumentCallback callback);
std::shared_ptr<HubListener> queryListener(CheckedReads& store, query::Prepared prepared, const Actor& actor,
                                           DocumentStore::QueryCallback callback);

} // namespace cloud
