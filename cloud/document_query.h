#pragma once
// Query semantics independent of storage: checking a query, whether a
// document matches it, the order of its results, resuming after a cursor,
// and the change list between two results.

#include <QList>
#include <QString>
#include <QVariantMap>
#include <utility>

#include "document_types.h"

namespace cloud::query {

constexpr int kMaxInValues = 30;

// The document id as a field of a query: ordering by it (either way) is the
// order of document ids. Other names of the form "__x__" are reserved and
// refused in filters and orders.
inline const QString kDocumentIdField = QStringLiteral("__name__");
bool isReservedFieldName(const QString& name);

// "collection/id" split and checked; throws "invalid-argument".
std::pair<QString, QString> splitPath(const QString& path);
void checkCollectionName(const QString& name);
void checkDocumentId(const QString& id);

// A checked query with its operands normalised and its full order: the
// requested fields, then inequality fields not named (ascending when nothing
// was requested, else in the direction of the last one), then the document
// id. An order by the document id ends the list there, in its direction.
// Throws "invalid-argument".
struct Prepared {
    Query query;
    QList<Order> order; // without the final document id
    bool idDescending = false;
    QList<QVariant> cursorValues; // values of `order` taken from the cursor
    QString cursorId;
    bool hasCursor = false;
};
Prepared prepare(const Query& q);

bool matchesFilter(const Filter& f, const QVariantMap& data);
bool matchesFilters(const Prepared& p, const QVariantMap& data);
// Every order field is present (documents lacking one are left out).
bool hasOrderFields(const Prepared& p, const QVariantMap& data);
// Full membership test before limit: filters, order fields, after cursor.
bool qualifies(const Prepared& p, const QString& id, const QVariantMap& data);
// <0 when a comes first in the results.
int compareInOrder(const Prepared& p, const QString& idA, const QVariantMap& a, const QString& idB,
                   const QVariantMap& b);
bool afterCursor(const Prepared& p, const QString& id, const QVariantMap& data);

// Changes from one result to the next; documents are compared by their
// stored bytes (`fingerprint`) so that a change of type counts.
QList<DocumentChange> diff(const QList<Document>& before, const QList<Document>& after);
QByteArray fingerprint(const QVariantMap& data);

} // namespace cloud::query
