#pragma once
// The `evraklar` summaries kept after the fact, for a database that cannot
// keep them in the transaction of each line's change (the hosted service):
// given the lines that changed, each summary key they touched (uid, evrak,
// islem, kaydeden), before and after the change, is computed again from all
// of its lines. That is idempotent, so a batch of changes seen twice (after
// a restart) counts nothing twice, and the summaries are exact once every
// change has been seen.
//
// What each line was last counted as is kept beside the lines, in
// `summary_lines/<line id>` (its key's own values and a digest of its
// fields), so that a line that went away or moved to another key is taken
// off the summary it was counted in, and a line given again unchanged
// touches nothing. Only the jobs read or write that collection.

#include <QList>
#include <QStringList>
#include <mutex>

#include "document_summaries.h"
#include "document_types.h"

namespace cloud {
class JobStore;
}

namespace cloud::summaries {

inline const QString kLineKeys = QStringLiteral("summary_lines");

struct LineChanges {
    QList<Document> changed; // lines as they are now
    QStringList removedIds;  // lines that went away
    // The batch holds every line there is: lines counted before and absent
    // from it went away.
    bool complete = false;
};

class Follower {
public:
    explicit Follower(JobStore& store);

    // Brings the summaries of everything the changes touched up to date.
    // Throws StoreError when the store fails (nothing is lost: the same
    // changes may be given again). Thread-safe; calls run one at a time.
    void apply(const LineChanges& changes);

    // Builds a company's summaries again from its lines, and the keys its
    // lines are counted under.
    RebuildCounts rebuildCompany(const QString& companyId);

    // Summary keys computed so far (for tests and benchmarks).
    qint64 keysComputed() const;

private:
    struct Key;
    void recompute(const QList<Key>& keys);

    JobStore& store_;
    mutable std::mutex mutex_;
    qint64 keysComputed_ = 0;
};

} // namespace cloud::summaries
