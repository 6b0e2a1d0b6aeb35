#pragma once
// What the document database client takes and gives besides the cloud's own
// documents and queries: a write with its precondition, and what a commit
// answers.

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QVariant>
#include <optional>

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

// One batch of a collection's change feed, up to a consistent point of the
// service.
struct FeedBatch {
    QList<cloud::Document> changed; // as they are now
    QStringList removedIds;
    // Every document of the collection is in `changed` (the feed knew
    // nothing before); else `changed` and `removedIds` are what changed.
    bool complete = false;
    QByteArray position; // resumes after this batch
    // The service's count of the collection's documents, when it sent one
    // to check what the feed has seen.
    std::optional<qint64> expectedCount;
};

// What a feed's handler did with a batch: took it (the position moves on),
// wants it again (the stream opens again after a wait, from the last
// position taken), or wants the whole collection again (from nothing).
enum class FeedAnswer { Taken, Again, FromScratch };

// A running change feed; it ends when this goes (no handler call runs
// after that).
class Feed {
public:
    virtual ~Feed() = default;
    // From the next opening on, the feed starts from nothing (a complete
    // batch); e.g. after a count that did not match.
    virtual void restartFromScratch() = 0;
    // Openings of the feed's stream so far.
    virtual int connections() const = 0;
};

} // namespace hosted
