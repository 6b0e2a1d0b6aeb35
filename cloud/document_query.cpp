/*
 * Turns a raw query into a checked, normalised Prepared and then answers questions about single
 * documents against it. prepare must run first, because the matching, ordering and cursor
 * functions read the order list, cursor values and operands it fills in and check nothing again.
 * Bad input leaves as a StoreError, while a document that does not fit merely yields false. No
 * state is kept between calls, and the limit is validated here but not applied. diff works apart
 * from this, on two finished result lists.
 */
#include "document_query.h"

#include <QHash>
#include <QSet>
#include <algorithm>

#include "document_value.h"

namespace cloud::query {

namespace {

// Counted in UTF-8 bytes, not characters: 751 times "é" is 1502 bytes and is refused.
constexpr int kMaxNameBytes = 1500;

// Being noreturn, it lets the checks below run straight on: the code after a failed test can rely
// on the condition it tested.
[[noreturn]] void invalid(const QString& message) { throw StoreError(errc::InvalidArgument, message); }

void checkName(const QString& name, const char* what)
{
    if (name.isEmpty()) invalid(QStringLiteral("empty %1").arg(QLatin1String(what)));
    if (name.contains(QLatin1Char('/')))
        invalid(QStringLiteral("%1 \"%2\" contains \"/\"").arg(QLatin1String(what), name));
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        invalid(QStringLiteral("%1 \"%2\" is not allowed").arg(QLatin1String(what), name));
    if (name.contains(QChar(0))) invalid(QStringLiteral("%1 contains a NUL character").arg(QLatin1String(what)));
    if (name.toUtf8().size() > kMaxNameBytes) invalid(QStringLiteral("%1 is too long").arg(QLatin1String(what)));
}

// Picks the operators whose fields prepare adds to the order by itself. NotIn counts as one, Equal
// and In do not.
bool isInequality(FilterOp op)
{
    return op == FilterOp::Less || op == FilterOp::LessOrEqual || op == FilterOp::Greater
           || op == FilterOp::GreaterOrEqual || op == FilterOp::NotIn;
}

} // namespace

// The minimum of four keeps the two underscore pairs from overlapping: "___" is an ordinary name,
// "____" is reserved.
bool isReservedFieldName(const QString& name)
{
    return name.size() >= 4 && name.startsWith(QLatin1String("__")) && name.endsWith(QLatin1String("__"));
}

void checkCollectionName(const QString& name) { checkName(name, "collection name"); }
void checkDocumentId(const QString& id) { checkName(id, "document id"); }

// Exactly one slash is accepted, so "a" and "a/b/c" both fail here. An empty half, as in "users/",
// passes this test and is caught by the name checks.
std::pair<QString, QString> splitPath(const QString& path)
{
    const qsizetype slash = path.indexOf(QLatin1Char('/'));
    if (slash < 0 || path.indexOf(QLatin1Char('/'), slash + 1) >= 0)
        invalid(QStringLiteral("\"%1\" is not a document path (collection/id)").arg(path));
    QString collection = path.left(slash);
    QString id = path.mid(slash + 1);
    checkCollectionName(collection);
    checkDocumentId(id);
    return {collection, id};
}

Prepared prepare(const Query& q)
{
    Prepared p;
    p.query = q;
    checkCollectionName(q.collection);
    // An unset limit is fine; a limit of 0 is an error, not an empty result.
    if (q.limit && *q.limit <= 0) invalid(QStringLiteral("limit must be positive, got %1").arg(*q.limit));

    // Walks the copy in p.query, not q, because each operand is replaced by its normalised form.
    for (Filter& f : p.query.filters) {
        if (f.field.isEmpty()) invalid(QStringLiteral("filter on an empty field name"));
        if (isReservedFieldName(f.field))
            invalid(QStringLiteral("\"%1\" is a reserved field name and cannot be filtered on").arg(f.field));
        if (f.op == FilterOp::In || f.op == FilterOp::NotIn) {
            const char* name = f.op == FilterOp::In ? "in" : "not-in";
            if (value::rankOf(f.value) != value::Rank::Array)
                invalid(QStringLiteral("\"%1\" filter on %2 needs a list").arg(QLatin1String(name), f.field));
            const QVariantList values = f.value.toList();
            if (values.isEmpty())
                invalid(QStringLiteral("\"%1\" filter on %2 has no values").arg(QLatin1String(name), f.field));
            // Duplicates count towards the maximum, since the list is measured as given.
            if (values.size() > kMaxInValues)
                invalid(QStringLiteral("\"%1\" filter on %2 has %3 values; at most %4 are allowed")
                            .arg(QLatin1String(name), f.field)
                            .arg(values.size())
                            .arg(kMaxInValues));
            QVariantList normal;
            for (const QVariant& v : values) normal.append(value::normalizeValue(v, f.field));
            f.value = normal;
        } else {
            f.value = value::normalizeValue(f.value, f.field);
        }
    }

    // Fields already ordered explicitly, so that an inequality on one of them does not add it a
    // second time.
    QSet<QString> named;
    std::optional<bool> byId; // ordered by the document id, descending or not
    for (const Order& o : q.orderBy) {
        if (o.field.isEmpty()) invalid(QStringLiteral("order by an empty field name"));
        if (o.field == kDocumentIdField) {
            byId = o.descending;
            break; // ids are unique: nothing after them can order
        }
        if (isReservedFieldName(o.field))
            invalid(QStringLiteral("\"%1\" is a reserved field name and cannot be ordered by").arg(o.field));
        p.order.append(o);
        named.insert(o.field);
    }
    // With an explicit id order, inequality fields are not added: the order is complete once ids
    // are compared.
    if (byId) {
        p.idDescending = *byId;
    } else {
        QStringList implicit;
        for (const Filter& f : p.query.filters)
            if (isInequality(f.op) && !named.contains(f.field) && !implicit.contains(f.field)) implicit.append(f.field);
        // Sorting by name makes the order independent of how the caller arranged the filters. With
        // filters b < 5 and a > 1 and an order by c descending, the result is c, a, b and then the
        // id, all descending.
        std::sort(implicit.begin(), implicit.end(),
                  [](const QString& a, const QString& b) { return value::compareText(a, b) < 0; });
        const bool lastDescending = q.orderBy.isEmpty() ? false : q.orderBy.last().descending;
        for (const QString& field : implicit) p.order.append(Order{field, lastDescending});
        p.idDescending = p.order.isEmpty() ? false : p.order.last().descending;
    }

    if (q.startAfter) {
        const auto [collection, id] = splitPath(q.startAfter->path);
        if (collection != q.collection)
            invalid(QStringLiteral("the cursor %1 belongs to another collection than %2")
                        .arg(q.startAfter->path, q.collection));
        // The cursor's data goes through normalisation as the filter operands do, so that it can
        // be compared with document values.
        const QVariantMap data = value::normalizeFields(q.startAfter->data, value::SentinelUse::None);
        // Fills cursorValues parallel to p.order, one value per field; afterCursor indexes both
        // with the same i.
        for (const Order& o : p.order) {
            if (!data.contains(o.field))
                invalid(QStringLiteral(
                            "the cursor %1 has no field %2 that the query orders by; it belongs to another query")
                            .arg(q.startAfter->path, o.field));
            p.cursorValues.append(data.value(o.field));
        }
        p.cursorId = id;
        p.hasCursor = true;
    }
    return p;
}

bool matchesFilter(const Filter& f, const QVariantMap& data)
{
    const auto it = data.constFind(f.field);
    // A missing field fails every operator, NotIn included.
    if (it == data.cend()) return false;
    const QVariant& v = it.value();
    switch (f.op) {
    case FilterOp::Equal:
        return value::equal(v, f.value);
    case FilterOp::In: {
        const QVariantList values = f.value.toList();
        return std::any_of(values.cbegin(), values.cend(), [&](const QVariant& x) { return value::equal(v, x); });
    }
    case FilterOp::NotIn: {
        // A null value never satisfies NotIn, even when the list does not contain null.
        if (value::rankOf(v) == value::Rank::Null) return false;
        const QVariantList values = f.value.toList();
        return std::none_of(values.cbegin(), values.cend(), [&](const QVariant& x) { return value::equal(v, x); });
    }
    case FilterOp::Less:
    case FilterOp::LessOrEqual:
    case FilterOp::Greater:
    case FilterOp::GreaterOrEqual: {
        // Ranges only ever match values of the operand's own kind.
        if (value::rankOf(v) != value::rankOf(f.value)) return false;
        const int c = value::compare(v, f.value);
        switch (f.op) {
        case FilterOp::Less:
            return c < 0;
        case FilterOp::LessOrEqual:
            return c <= 0;
        case FilterOp::Greater:
            return c > 0;
        // Only GreaterOrEqual is left here, as the outer case admits just the four range
        // operators.
        default:
            return c >= 0;
        }
    }
    }
    return false;
}

bool matchesFilters(const Prepared& p, const QVariantMap& data)
{
    for (const Filter& f : p.query.filters)
        if (!matchesFilter(f, data)) return false;
    return true;
}

// Keeps documents without an order field out of the comparisons, which would otherwise read an
// invalid QVariant for it.
bool hasOrderFields(const Prepared& p, const QVariantMap& data)
{
    for (const Order& o : p.order)
        if (!data.contains(o.field)) return false;
    return true;
}

// The first differing field decides, with its sign flipped when descending. The id breaks ties, so
// two different documents never compare equal and the order is total.
int compareInOrder(const Prepared& p, const QString& idA, const QVariantMap& a, const QString& idB,
                   const QVariantMap& b)
{
    for (const Order& o : p.order) {
        const int c = value::compare(a.value(o.field), b.value(o.field));
        if (c != 0) return o.descending ? -c : c;
    }
    const int c = value::compareText(idA, idB);
    return p.idDescending ? -c : c;
}

// Strictly after: the cursor's own position is excluded. For age descending with the cursor at age
// 30, id "m", age 29 passes and 31 does not; at age 30 the id descends too, so "k" passes and "m"
// does not.
bool afterCursor(const Prepared& p, const QString& id, const QVariantMap& data)
{
    if (!p.hasCursor) return true;
    for (int i = 0; i < p.order.size(); ++i) {
        const Order& o = p.order[i];
        const int c = value::compare(data.value(o.field), p.cursorValues[i]);
        if (c != 0) return o.descending ? c < 0 : c > 0;
    }
    const int c = value::compareText(id, p.cursorId);
    return p.idDescending ? c < 0 : c > 0;
}

bool qualifies(const Prepared& p, const QString& id, const QVariantMap& data)
{
    // The order-field test must precede afterCursor, which reads those fields without checking
    // that they exist.
    return matchesFilters(p, data) && hasOrderFields(p, data) && afterCursor(p, id, data);
}

QByteArray fingerprint(const QVariantMap& data) { return value::encodeFields(data); }

// Removals come first, in old order, then additions and modifications in new order; -1 marks the
// side where a document is absent. From [a, b] to [changed b, c] this gives a removed (0, -1), b
// modified (1, 0), c added (-1, 1). Ids must be unique within each list, as the index tables hold
// one position per id.
QList<DocumentChange> diff(const QList<Document>& before, const QList<Document>& after)
{
    QHash<QString, int> oldIndex;
    for (int i = 0; i < before.size(); ++i) oldIndex.insert(before[i].id, i);

    QList<DocumentChange> changes;
    if (!before.isEmpty()) { // a first result has nothing removed: no table of it
        QHash<QString, int> newIndex;
        for (int i = 0; i < after.size(); ++i) newIndex.insert(after[i].id, i);
        for (int i = 0; i < before.size(); ++i)
            if (!newIndex.contains(before[i].id))
                changes.append(DocumentChange{DocumentChange::Type::Removed, before[i], i, -1});
    }
    for (int i = 0; i < after.size(); ++i) {
        const auto it = oldIndex.constFind(after[i].id);
        if (it == oldIndex.cend()) {
            // A document whose bytes are unchanged gets no record, even if its index moved because
            // others came or went.
            changes.append(DocumentChange{DocumentChange::Type::Added, after[i], -1, i});
        } else if (fingerprint(before[it.value()].data) != fingerprint(after[i].data)) {
            changes.append(DocumentChange{DocumentChange::Type::Modified, after[i], it.value(), i});
        }
    }
    return changes;
}

} // namespace cloud::query
