#include "user_tombstone_follower.h"

#include <QSet>

#include "access_rules.h"
#include "job_store.h"
#include "value_types.h"

namespace cloud {

namespace {

QString pathOf(const QString& collection, const QString& id) { return collection + QLatin1Char('/') + id; }

} // namespace

UserTombstoneFollower::UserTombstoneFollower(JobStore& store) : store_(store) {}

void UserTombstoneFollower::apply(const UserChanges& changes)
{
    std::lock_guard lock(mutex_);
    QSet<QString> known;
    if (changes.complete) {
        Query q;
        q.collection = kUserDocuments;
        for (const Document& d : store_.queryAll(q)) known.insert(d.id);
    } else {
        QStringList paths;
        for (const QString& id : changes.presentIds + changes.removedIds) paths.append(pathOf(kUserDocuments, id));
        for (const Document& d : store_.getInChunks(paths))
            if (d.exists) known.insert(d.id);
    }

    const QSet<QString> present(changes.presentIds.cbegin(), changes.presentIds.cend());
    // The service said these went away, whether or not they were seen before.
    QSet<QString> gone(changes.removedIds.cbegin(), changes.removedIds.cend());
    if (changes.complete)
        for (const QString& id : known)
            if (!present.contains(id)) gone.insert(id);
    gone -= present;

    // The marks first, then what is known: a stop in between leaves the
    // gone documents known, so the same changes mark them again.
    QList<Write> marks, bookkeeping;
    for (const QString& id : gone) {
        marks.append(Write{WriteKind::Set, pathOf(kUserTombstones, id),
                           QVariantMap{{QStringLiteral("deletedAt"), value::serverTimestamp()}}, false});
        if (known.contains(id)) bookkeeping.append(Write{WriteKind::Delete, pathOf(kUserDocuments, id), {}, false});
    }
    for (const QString& id : present)
        if (!known.contains(id)) bookkeeping.append(Write{WriteKind::Set, pathOf(kUserDocuments, id), {}, false});
    store_.commitInChunks(marks);
    store_.commitInChunks(bookkeeping);
}

} // namespace cloud
