#pragma once
// The marks of deleted `users` documents (user_tombstones.h) written after
// the fact, for a database that cannot write them in the transaction that
// deletes the document (the hosted service): given the changes of `users`,
// every document that went away gets its mark.
//
// Which documents there are is kept in `user_documents/<uid>`, so that a
// deletion made while nobody followed (the worker stopped) is still found
// once the whole collection is given again. Idempotent: changes given twice
// mark nothing wrongly. Only the jobs read or write that collection.

#include <QList>
#include <QStringList>
#include <mutex>

#include "document_types.h"

namespace cloud {

class JobStore;

inline const QString kUserDocuments = QStringLiteral("user_documents");

struct UserChanges {
    QStringList presentIds; // documents there are now (changed, or all of them)
    QStringList removedIds; // documents that went away
    // presentIds holds every document there is: those known before and
    // absent from it went away.
    bool complete = false;
};

class UserTombstoneFollower {
public:
    explicit UserTombstoneFollower(JobStore& store);

    // Throws StoreError when the store fails (the same changes may be given
    // again). Thread-safe; calls run one at a time.
    void apply(const UserChanges& changes);

private:
    JobStore& store_;
    std::mutex mutex_;
};

} // namespace cloud
