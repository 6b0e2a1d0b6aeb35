#pragma once
// What the document database client takes and gives besides the cloud's own
// documents and queries: a write with its precondition, and what a commit
// answers.

#include <QByteArray>
#include <QList>
#include <QVariant>

#include "cloud/document_types.h"
#include "cloud/value_types.h"

namespace hosted {

// A condition on the stored document that the write needs, else the whole
// commit fails ("failed-precondition"; an update of a missing document
// "not-found", a create over an existing one "already-exists").
struct Precondition {
    enum class Kind { None, Exists, Missing, UpdatedAt };
    Kind kind = Kind::None;
    cloud::Timestamp updateTime; // UpdatedAt: unchanged since this time
};

struct WriteRequest {
    cloud::Write write;
    Precondition precondition;
};

struct WriteResult {
    cloud::Timestamp updateTime;     // zero for a delete
    QList<QVariant> transformValues; // the value each transform left, in field order
};

struct CommitResult {
    cloud::Timestamp commitTime;
    QList<WriteResult> writes;
};

// A document read with the time it last changed (zero when missing).
struct VersionedDocument {
    cloud::Document doc;
    cloud::Timestamp updateTime;
};

} // namespace hosted
