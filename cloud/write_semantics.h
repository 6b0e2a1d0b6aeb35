#pragma once
// What each kind of write does to the document it names: create (refused
// when it exists), set (whole, or merged into the stored fields), update
// (refused when missing; top-level fields replaced), delete, and verify
// (nothing: it only carries a precondition). Server timestamps take the
// commit time, increments start from the stored value (0 when missing or not
// a number) and field deletion removes the field. A write's precondition is
// checked before the write itself.

#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <optional>

#include "document_types.h"

namespace cloud::writes {

// A write checked and normalised before its transaction begins.
struct PreparedWrite {
    WriteKind kind = WriteKind::Set;
    QString collection;
    QString id;
    QVariantMap data; // normalised; empty for a delete or a verify
    bool merge = false;
    std::optional<Precondition> precondition;
};

// Checks the path and the data; throws StoreError "invalid-argument".
PreparedWrite prepare(const Write& w);

// Throws unless the stored document (`current`, with its update time) meets
// the write's precondition: "not-found" (it should exist), "already-exists"
// (it should not), "failed-precondition" (changed since the update time).
void checkPrecondition(const PreparedWrite& w, const Document& current);

// The document after the write (nullopt: deleted), given the stored one and
// the commit time. Throws "already-exists" or "not-found".
std::optional<QVariantMap> apply(const PreparedWrite& w, const std::optional<QVariantMap>& before, const QVariant& now);

} // namespace cloud::writes
