/*
 * Works out what a write does to a document without storing anything. prepare checks and
 * normalizes the request without knowing the document, checkPrecondition compares its condition
 * with the current state, and apply turns the fields before into the fields after. apply does not
 * look at the precondition itself, so the check has to be called separately, before the result is
 * used.
 */
#include "write_semantics.h"

#include "document_query.h"
#include "document_value.h"

namespace cloud::writes {

namespace {

// Any kind but Increment yields the commit's time, so the merge and update paths must take
// deletions out before they come here.
QVariant transformed(const Sentinel& s, const QVariant& old, const QVariant& now)
{
    if (s.kind == Sentinel::Kind::Increment) return value::incremented(old, s.operand);
    return now;
}

// A value written into a fresh place: its transforms start from nothing.
QVariant fresh(const QVariant& v, const QVariant& now)
{
    if (value::isSentinel(v)) return transformed(v.value<Sentinel>(), QVariant(), now);
    if (v.typeId() == QMetaType::QVariantMap) {
        QVariantMap m = v.toMap();
        for (auto it = m.begin(); it != m.end(); ++it) it.value() = fresh(it.value(), now);
        return m;
    }
    return v;
}

bool isDelete(const QVariant& v) { return value::isSentinel(v) && v.value<Sentinel>().kind == Sentinel::Kind::Delete; }

// Merges map by map, so keys the data does not name survive at each depth: {a: {x: 1, y: 2}}
// merged with {a: {y: 3}} gives {a: {x: 1, y: 3}}. An empty map has nothing to merge and replaces
// the old value.
void mergeInto(QVariantMap& doc, const QVariantMap& data, const QVariant& now)
{
    for (auto it = data.cbegin(); it != data.cend(); ++it) {
        const QVariant& v = it.value();
        if (isDelete(v)) {
            doc.remove(it.key());
        } else if (value::isSentinel(v)) {
            doc.insert(it.key(), transformed(v.value<Sentinel>(), doc.value(it.key()), now));
        } else if (v.typeId() == QMetaType::QVariantMap && !v.toMap().isEmpty()) {
            const QVariant old = doc.value(it.key());
            // An old value that is no map is dropped, and the merge starts from an empty one.
            QVariantMap sub = old.typeId() == QMetaType::QVariantMap ? old.toMap() : QVariantMap();
            mergeInto(sub, v.toMap(), now);
            doc.insert(it.key(), sub);
        } else {
            doc.insert(it.key(), fresh(v, now));
        }
    }
}

// Replaces whole top-level fields: {a: {x: 1, y: 2}} updated with {a: {y: 3}} gives {a: {y: 3}}.
// Only a top-level increment sees the old value; one inside a map starts from nothing.
QVariantMap updated(const QVariantMap& before, const QVariantMap& data, const QVariant& now)
{
    QVariantMap doc = before;
    for (auto it = data.cbegin(); it != data.cend(); ++it) {
        const QVariant& v = it.value();
        if (isDelete(v))
            doc.remove(it.key());
        else if (value::isSentinel(v))
            doc.insert(it.key(), transformed(v.value<Sentinel>(), before.value(it.key()), now));
        else
            doc.insert(it.key(), fresh(v, now));
    }
    return doc;
}

} // namespace

PreparedWrite prepare(const Write& w)
{
    auto [collection, id] = query::splitPath(w.path);
    // True when both conditions are set or neither is; exactly one must be.
    if (w.precondition && w.precondition->exists.has_value() == w.precondition->updateTime.has_value())
        throw StoreError(errc::InvalidArgument,
                         QStringLiteral("the precondition of the write to %1 must name either existence or an "
                                        "update time")
                             .arg(w.path));
    if (w.kind == WriteKind::Verify && !w.precondition)
        throw StoreError(errc::InvalidArgument, QStringLiteral("the verify of %1 has no precondition").arg(w.path));
    // Deletions are allowed just as deep as apply carries them out: the top level for an update,
    // any depth for a merge, nowhere else.
    value::SentinelUse use = value::SentinelUse::NoDelete;
    if (w.kind == WriteKind::Update) use = value::SentinelUse::DeleteTopLevel;
    if (w.kind == WriteKind::Set && w.merge) use = value::SentinelUse::DeleteAnywhere;
    const bool noData = w.kind == WriteKind::Delete || w.kind == WriteKind::Verify;
    QVariantMap data = noData ? QVariantMap() : value::normalizeFields(w.data, use);
    return PreparedWrite{w.kind, collection, id, std::move(data), w.kind == WriteKind::Set && w.merge, w.precondition};
}

void checkPrecondition(const PreparedWrite& w, const Document& current)
{
    if (!w.precondition) return;
    const Precondition& pre = *w.precondition;
    const QString path = w.collection + QLatin1Char('/') + w.id;
    // The hosted service's answers: a condition on existence fails as the
    // update of a missing document or the create of a present one does.
    if (pre.exists && *pre.exists != current.exists) {
        if (*pre.exists) throw StoreError(errc::NotFound, QStringLiteral("The document %1 does not exist.").arg(path));
        throw StoreError(errc::AlreadyExists, QStringLiteral("The document %1 already exists.").arg(path));
    }
    // A missing document fails this condition whatever time was asked for.
    if (pre.updateTime && (!current.exists || current.updateTime != pre.updateTime))
        throw StoreError(errc::FailedPrecondition,
                         current.exists ? QStringLiteral("The document %1 has changed since it was read.").arg(path)
                                        : QStringLiteral("The document %1 no longer exists.").arg(path));
}

// Returns the document's fields after the write, or nullopt when there is no document afterwards.
// A merge into a missing document starts from an empty one, while an update of it throws.
std::optional<QVariantMap> apply(const PreparedWrite& w, const std::optional<QVariantMap>& before, const QVariant& now)
{
    switch (w.kind) {
    case WriteKind::Create:
        if (before)
            throw StoreError(errc::AlreadyExists,
                             QStringLiteral("Document already exists: %1/%2").arg(w.collection, w.id));
        return fresh(w.data, now).toMap();
    case WriteKind::Set:
        if (w.merge) {
            QVariantMap doc = before.value_or(QVariantMap());
            mergeInto(doc, w.data, now);
            return doc;
        }
        return fresh(w.data, now).toMap();
    case WriteKind::Update:
        if (!before)
            throw StoreError(errc::NotFound, QStringLiteral("No document to update: %1/%2").arg(w.collection, w.id));
        return updated(*before, w.data, now);
    case WriteKind::Delete:
        // Deleting a missing document is no error; the result is the same.
        break;
    case WriteKind::Verify:
        // Nothing changes: a missing document stays missing.
        return before;
    }
    return std::nullopt;
}

} // namespace cloud::writes
