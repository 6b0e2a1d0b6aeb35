#pragma once
// What each kind of write does to the document it names: create (refused
// when it exists), set (whole, or merged into the stored fields), update
// (refused when missing; top-level fields replaced) and delete. Server
// timestamps take the commit time, increments start from the stored value (0
// when missing or not a number) and field deletion removes the field.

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
    QVariantMap data; // normalised; empty for a delete
    bool merge = false;
};

// Checks the path and the data; throws StoreError "invalid-argument".
PreparedWrite prepare(const Write& w);

// The document after the write (nullopt: deleted), given the stored one and
// the commit time. Throws "already-exists" or "not-found".
std::optional<QVariantMap> apply(const PreparedWrite& w, const std::optional<QVariantMap>& before, const QVariant& now);

} // namespace cloud::writes
