#pragma once
// A mark of every `users` document ever deleted: a commit hook writes
// `user_tombstones/<uid>` {deletedAt} in the transaction that deletes
// `users/<uid>`, so that the access rules can tell an account that never had
// a document (may register a company) from one whose document was removed
// (rejected, removed staff, cancelled registration: may only wait for
// approval). No client reads or writes the collection.

#include <memory>

namespace cloud {

class CommitHook;

std::shared_ptr<CommitHook> makeUserTombstoneHook();

} // namespace cloud
