/*
 * Watches the changes of each commit for deleted `users` documents and puts a mark with the commit
 * time for each, through the commit's own context.
 */
#include "user_tombstones.h"

#include "access_rules.h"
#include "commit_hook.h"

namespace cloud {

namespace {

class UserTombstoneHook : public CommitHook {
public:
    void attach(sql::Connection&) override {} // its marks are documents: no tables of its own

    void onCommit(WriteContext& ctx, const QList<ChangeRecord>& changes) override
    {
        for (const ChangeRecord& c : changes) {
            // A state before and none after is a deletion; a create lacks the first, an update has
            // both.
            if (c.collection != QLatin1String("users") || !c.before || c.after) continue;
            ctx.put(kUserTombstones, c.id,
                    QVariantMap{{QStringLiteral("deletedAt"), QVariant::fromValue(ctx.commitTime())}});
        }
    }
};

} // namespace

std::shared_ptr<CommitHook> makeUserTombstoneHook() { return std::make_shared<UserTombstoneHook>(); }

} // namespace cloud
