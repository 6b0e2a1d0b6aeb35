/*
 * Translates between the cloud's own documents, writes and queries and the protobuf messages of
 * google.firestore.v1. Values go out through toValue and come back through fromValue, both of
 * which recurse into arrays and maps. toWrite sends a write's data through splitData, which
 * divides it into plain fields, mask entries and field transforms, while toStructuredQuery takes
 * its order and cursor from cloud::query::prepare. The Names handed down through these conversions
 * turns short document paths into full resource names and back. A value with no wire form, or a
 * name outside the database, ends the conversion with a StoreError.
 */
#include "firestore_convert.h"

#include <QRegularExpression>
#include <cmath>

#include "cloud/document_query.h"
#include "cloud/document_value.h"

namespace hosted::convert {

namespace v1 = google::firestore::v1;
using cloud::StoreError;
namespace errc = cloud::errc;

namespace {

std::string utf8(const QString& s) { return s.toStdString(); }
QString text(const std::string& s) { return QString::fromStdString(s); }

// Being noreturn, it may end a switch branch or a guard without a break or return after it.
[[noreturn]] void invalid(const QString& message) { throw StoreError(errc::InvalidArgument, message); }

// Walks a write's data: plain values stay in the document, transforms
// become field transforms, deletions only entries of the mask. `mask`
// collects the leaf paths a merge names.
void splitData(const QVariantMap& data, const QStringList& parent, bool deepMask, const Names& names,
               google::protobuf::Map<std::string, v1::Value>* fields, QList<QStringList>* mask,
               google::protobuf::RepeatedPtrField<v1::DocumentTransform::FieldTransform>* transforms)
{
    // QVariantMap iterates in key order, so the transforms of one map are appended sorted by key,
    // whatever order the caller inserted them in.
    for (auto it = data.cbegin(); it != data.cend(); ++it) {
        const QStringList path = parent + QStringList{it.key()};
        const QVariant& v = it.value();
        // Sentinels are taken out before the value is looked at as data, so toValue receives only
        // the operand of an increment from here, not the sentinel itself.
        if (cloud::value::isSentinel(v)) {
            const cloud::Sentinel s = v.value<cloud::Sentinel>();
            if (s.kind == cloud::Sentinel::Kind::Delete) {
                // A path named in the mask but absent from the fields is what tells the service to
                // delete it. Without a mask the field is simply left out, which is enough because
                // the enclosing map or document is replaced as a whole.
                if (mask) mask->append(path);
                continue;
            }
            // A transform's path stays out of the mask: a masked path without a value would mean a
            // deletion. Every kind other than Delete and ServerTimestamp is sent as an increment.
            auto* t = transforms->Add();
            t->set_field_path(fieldPath(path));
            if (s.kind == cloud::Sentinel::Kind::ServerTimestamp)
                t->set_set_to_server_value(v1::DocumentTransform::FieldTransform::REQUEST_TIME);
            else
                *t->mutable_increment() = toValue(s.operand, names);
            continue;
        }
        if (v.typeId() == QMetaType::QVariantMap) {
            const QVariantMap sub = v.toMap();
            // Merging {a: {b: 1, c: Delete}} descends and masks a.b and a.c, so other keys of the
            // stored a survive. An empty map has no leaves to name, so it counts as a leaf itself
            // and replaces the stored map.
            const bool descend = deepMask && !sub.isEmpty();
            // A map holding transforms is written without them; the
            // transforms then fill their places.
            v1::Value mapValue;
            // Selects the map member of the value's oneof even if no field follows; otherwise an
            // empty map would go out as a value with no type set.
            mapValue.mutable_map_value();
            // The recursion fills mapValue's own fields, but transforms go to the one list of the
            // whole write, with full paths. Passing no mask below a map that is written whole
            // keeps its inner paths from being named beside the map's own.
            splitData(sub, path, descend, names, mapValue.mutable_map_value()->mutable_fields(),
                      descend ? mask : nullptr, transforms);
            if (descend) {
                // Only the named leaves change; a map left empty here had
                // nothing but transforms and deletions.
                if (!mapValue.map_value().fields().empty()) (*fields)[utf8(it.key())] = std::move(mapValue);
            } else {
                // Update data comes this way at its top level: {a: {b: 1}} masks only a, so the
                // stored map a is replaced by {b: 1} rather than merged.
                if (mask) mask->append(path);
                (*fields)[utf8(it.key())] = std::move(mapValue);
            }
            continue;
        }
        if (mask) mask->append(path);
        (*fields)[utf8(it.key())] = toValue(v, names);
    }
}

} // namespace

std::string Names::document(const QString& path) const { return utf8(root_ + QLatin1Char('/') + path); }

QString Names::path(const std::string& name) const
{
    const QString full = text(name);
    const QString prefix = root_ + QLatin1Char('/');
    // The prefix includes the slash after the root, so a database whose name merely begins with
    // the same text does not match. What remains of root + "/c/x" is "c/x".
    if (!full.startsWith(prefix)) invalid(QStringLiteral("%1 is not a document of this database").arg(full));
    return full.mid(prefix.size());
}

cloud::Timestamp fromTimestamp(const google::protobuf::Timestamp& t)
{
    return cloud::Timestamp{t.seconds(), t.nanos()};
}

google::protobuf::Timestamp toTimestamp(const cloud::Timestamp& t)
{
    google::protobuf::Timestamp out;
    out.set_seconds(t.seconds);
    out.set_nanos(t.nanoseconds);
    return out;
}

// Works by the rank that cloud::value gives the QVariant and calls itself for the elements of
// arrays and maps, so one unsupported value deep inside makes the whole conversion throw.
v1::Value toValue(const QVariant& v, const Names& names)
{
    using cloud::value::Rank;
    v1::Value out;
    switch (cloud::value::rankOf(v)) {
    case Rank::Null:
        out.set_null_value(google::protobuf::NULL_VALUE);
        break;
    case Rank::Boolean:
        out.set_boolean_value(v.toBool());
        break;
    case Rank::Number:
        // The service keeps integers and doubles apart, so the type held by the QVariant decides:
        // a double 3.0 goes out as a double and an int 3 as an integer.
        if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float)
            out.set_double_value(v.toDouble());
        else
            out.set_integer_value(v.toLongLong());
        break;
    case Rank::Timestamp:
        *out.mutable_timestamp_value() = toTimestamp(v.value<cloud::Timestamp>());
        break;
    case Rank::String:
        out.set_string_value(utf8(v.toString()));
        break;
    case Rank::Bytes: {
        const QByteArray b = v.toByteArray();
        // The explicit size keeps zero bytes inside the data, where a plain C string would end at
        // the first one.
        out.set_bytes_value(std::string(b.constData(), size_t(b.size())));
        break;
    }
    case Rank::Reference:
        out.set_reference_value(names.document(v.value<cloud::Reference>().path));
        break;
    case Rank::Array: {
        // Asking for the mutable list already marks the value as an array, so an empty list stays
        // an empty array on the wire.
        auto* values = out.mutable_array_value()->mutable_values();
        for (const QVariant& e : v.toList()) *values->Add() = toValue(e, names);
        break;
    }
    case Rank::Map: {
        auto* fields = out.mutable_map_value()->mutable_fields();
        const QVariantMap m = v.toMap();
        for (auto it = m.cbegin(); it != m.cend(); ++it) (*fields)[utf8(it.key())] = toValue(it.value(), names);
        break;
    }
    default:
        invalid(QStringLiteral("a value of type %1 cannot be stored").arg(QLatin1String(v.metaType().name())));
    }
    return out;
}

// The reverse of toValue, choosing by the member set in the oneof. An explicit null and a value
// with nothing set both come back as an invalid QVariant.
QVariant fromValue(const v1::Value& v, const Names& names)
{
    switch (v.value_type_case()) {
    case v1::Value::kNullValue:
    case v1::Value::VALUE_TYPE_NOT_SET:
        return QVariant();
    case v1::Value::kBooleanValue:
        return QVariant(v.boolean_value());
    case v1::Value::kIntegerValue:
        return QVariant(qint64(v.integer_value()));
    case v1::Value::kDoubleValue:
        return QVariant(v.double_value());
    case v1::Value::kTimestampValue:
        return QVariant::fromValue(fromTimestamp(v.timestamp_value()));
    case v1::Value::kStringValue:
        return QVariant(text(v.string_value()));
    case v1::Value::kBytesValue:
        return QVariant(QByteArray(v.bytes_value().data(), qsizetype(v.bytes_value().size())));
    case v1::Value::kReferenceValue:
        // Names::path throws for a reference into another database, and that fails the conversion
        // of the entire document holding it.
        return QVariant::fromValue(cloud::Reference{names.path(v.reference_value())});
    case v1::Value::kGeoPointValue:
        // The cloud has no geographic type; the app stores none.
        return QVariantMap{{QStringLiteral("latitude"), v.geo_point_value().latitude()},
                           {QStringLiteral("longitude"), v.geo_point_value().longitude()}};
    case v1::Value::kArrayValue: {
        QVariantList list;
        for (const v1::Value& e : v.array_value().values()) list.append(fromValue(e, names));
        return list;
    }
    case v1::Value::kMapValue:
        return fromFields(v.map_value().fields(), names);
    default:
        return QVariant();
    }
}

QVariantMap fromFields(const google::protobuf::Map<std::string, v1::Value>& fields, const Names& names)
{
    QVariantMap out;
    for (const auto& [key, value] : fields) out.insert(text(key), fromValue(value, names));
    return out;
}

cloud::Document fromDocument(const v1::Document& doc, const Names& names)
{
    // The short path is split into collection and id. Since doc.name() passes through Names::path,
    // a document of another database throws here.
    const auto [collection, id] = cloud::query::splitPath(names.path(doc.name()));
    cloud::Document out{collection, id, true, fromFields(doc.fields(), names)};
    // An absent update time leaves the member at its default instead of writing an empty protobuf
    // timestamp over it.
    if (doc.has_update_time()) out.updateTime = fromTimestamp(doc.update_time());
    return out;
}

// Each segment is one field name, and the dots between them are added here. {"a", "b.c"} gives
// a.`b.c`, so a dot inside a name is not taken for a step into a map. An empty segment fails the
// pattern and is quoted too.
std::string fieldPath(const QStringList& segments)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z_][A-Za-z_0-9]*$"));
    QStringList parts;
    for (const QString& s : segments) {
        if (plain.match(s).hasMatch()) {
            parts.append(s);
        } else {
            QString quoted = s;
            // Backslashes are doubled first. In the other order, the backslash added before a
            // backtick would itself be doubled and the backtick would end the quoted name early.
            quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('`'), QStringLiteral("\\`"));
            parts.append(QLatin1Char('`') + quoted + QLatin1Char('`'));
        }
    }
    return utf8(parts.join(QLatin1Char('.')));
}

v1::Write toWrite(const WriteRequest& request, const Names& names)
{
    const cloud::Write& w = request.write;
    v1::Write out;
    // Set before the branch on the write's kind, so that a delete, which returns early, carries
    // its precondition as well.
    switch (request.precondition.kind) {
    case Precondition::Kind::None:
        break;
    case Precondition::Kind::Exists:
        out.mutable_current_document()->set_exists(true);
        break;
    case Precondition::Kind::Missing:
        out.mutable_current_document()->set_exists(false);
        break;
    case Precondition::Kind::UpdatedAt:
        *out.mutable_current_document()->mutable_update_time() = toTimestamp(request.precondition.updateTime);
        break;
    }
    if (w.kind == cloud::WriteKind::Delete) {
        out.set_delete_(names.document(w.path));
        return out;
    }
    v1::Document* doc = out.mutable_update();
    doc->set_name(names.document(w.path));
    QList<QStringList> mask;
    // Three shapes follow: a merge masks leaf paths, an Update masks top-level fields, and a plain
    // Set or a Create sends no mask, so its data becomes the whole document.
    const bool merge = w.kind == cloud::WriteKind::Set && w.merge;
    const bool masked = merge || w.kind == cloud::WriteKind::Update;
    splitData(w.data, {}, merge, names, doc->mutable_fields(), masked ? &mask : nullptr,
              out.mutable_update_transforms());
    if (masked) {
        // Taking the mutable list makes the mask present even when it stays empty, as for a merge
        // with nothing but an increment. With no mask at all the service would overwrite the
        // existing document with the empty data.
        auto* paths = out.mutable_update_mask()->mutable_field_paths();
        for (const QStringList& p : mask) *paths->Add() = fieldPath(p);
    }
    // The service would otherwise create a missing document on an update. The conditions share one
    // oneof, so setting this over an UpdatedAt precondition would erase it; hence only where the
    // caller gave none.
    if (w.kind == cloud::WriteKind::Update && request.precondition.kind == Precondition::Kind::None)
        out.mutable_current_document()->set_exists(true);
    if (w.kind == cloud::WriteKind::Create && request.precondition.kind == Precondition::Kind::None)
        out.mutable_current_document()->set_exists(false);
    return out;
}

v1::StructuredQuery toStructuredQuery(const cloud::Query& q, const Names& names, bool forAggregation)
{
    // Filters, order and cursor are read from the prepared form, while the collection and limit
    // come from the query as given.
    const cloud::query::Prepared p = cloud::query::prepare(q);
    v1::StructuredQuery out;
    out.add_from()->set_collection_id(utf8(q.collection));

    QList<v1::StructuredQuery::Filter> filters;
    for (const cloud::Filter& f : p.query.filters) {
        v1::StructuredQuery::Filter filter;
        // The field name is passed as a single segment, so a name with a dot is quoted as one
        // field.
        const std::string field = fieldPath({f.field});
        const bool isNull = cloud::value::rankOf(f.value) == cloud::value::Rank::Null;
        const bool isNaN = f.value.typeId() == QMetaType::Double && std::isnan(f.value.toDouble());
        // Equality with null or NaN has its own unary operators in the service's query language.
        // NaN needs the explicit test because it does not compare equal even to itself.
        if (f.op == cloud::FilterOp::Equal && (isNull || isNaN)) {
            auto* u = filter.mutable_unary_filter();
            u->mutable_field()->set_field_path(field);
            u->set_op(isNull ? v1::StructuredQuery::UnaryFilter::IS_NULL : v1::StructuredQuery::UnaryFilter::IS_NAN);
        } else {
            auto* ff = filter.mutable_field_filter();
            ff->mutable_field()->set_field_path(field);
            using Op = v1::StructuredQuery::FieldFilter;
            switch (f.op) {
            case cloud::FilterOp::Equal:
                ff->set_op(Op::EQUAL);
                break;
            case cloud::FilterOp::In:
                ff->set_op(Op::IN);
                break;
            case cloud::FilterOp::NotIn:
                ff->set_op(Op::NOT_IN);
                break;
            case cloud::FilterOp::Less:
                ff->set_op(Op::LESS_THAN);
                break;
            case cloud::FilterOp::LessOrEqual:
                ff->set_op(Op::LESS_THAN_OR_EQUAL);
                break;
            case cloud::FilterOp::Greater:
                ff->set_op(Op::GREATER_THAN);
                break;
            case cloud::FilterOp::GreaterOrEqual:
                ff->set_op(Op::GREATER_THAN_OR_EQUAL);
                break;
            }
            *ff->mutable_value() = toValue(f.value, names);
        }
        filters.append(std::move(filter));
    }
    // A lone filter stands directly in the where clause, several are joined with AND, and with
    // none the clause stays unset.
    if (filters.size() == 1) {
        *out.mutable_where() = filters.first();
    } else if (filters.size() > 1) {
        auto* c = out.mutable_where()->mutable_composite_filter();
        c->set_op(v1::StructuredQuery::CompositeFilter::AND);
        for (auto& f : filters) *c->add_filters() = std::move(f);
    }

    // The full order, so that the cursor's values line up with it; the
    // document id comes last (prepare() takes an order by it out of the
    // field orders and keeps its direction).
    for (const cloud::Order& o : p.order) {
        auto* order = out.add_order_by();
        order->mutable_field()->set_field_path(fieldPath({o.field}));
        order->set_direction(o.descending ? v1::StructuredQuery::DESCENDING : v1::StructuredQuery::ASCENDING);
    }
    // A cursor ends in a document name, so its order has to be present whenever there is one, even
    // for an aggregation.
    if (!forAggregation || p.hasCursor) {
        auto* order = out.add_order_by();
        order->mutable_field()->set_field_path("__name__");
        order->set_direction(p.idDescending ? v1::StructuredQuery::DESCENDING : v1::StructuredQuery::ASCENDING);
    }
    if (p.hasCursor) {
        auto* cursor = out.mutable_start_at();
        // False puts the start just after the cursor's position, so the cursor's own document is
        // not returned again. With an order by n, cursor value 30 and id x, the values are 30 and
        // the reference to x, matching the orders n and __name__ one to one.
        cursor->set_before(false);
        for (const QVariant& v : p.cursorValues) *cursor->add_values() = toValue(v, names);
        cursor->add_values()->set_reference_value(names.document(q.collection + QLatin1Char('/') + p.cursorId));
    }
    // The wire limit is 32 bits wide, so 3000000000 is sent as 2147483647 instead of wrapping to a
    // negative number. An unset limit leaves the message without one.
    if (q.limit) out.mutable_limit()->set_value(qint32(std::min<qint64>(*q.limit, std::numeric_limits<qint32>::max())));
    return out;
}

QString codeOf(grpc::StatusCode code)
{
    switch (code) {
    case grpc::StatusCode::OK:
        // Success gives an empty text, so an OK status should be ruled out before errorOf is
        // called.
        return {};
    case grpc::StatusCode::CANCELLED:
        return QStringLiteral("cancelled");
    case grpc::StatusCode::INVALID_ARGUMENT:
        return errc::InvalidArgument;
    case grpc::StatusCode::DEADLINE_EXCEEDED:
        return QStringLiteral("deadline-exceeded");
    case grpc::StatusCode::NOT_FOUND:
        return errc::NotFound;
    case grpc::StatusCode::ALREADY_EXISTS:
        return errc::AlreadyExists;
    case grpc::StatusCode::PERMISSION_DENIED:
        return errc::PermissionDenied;
    case grpc::StatusCode::RESOURCE_EXHAUSTED:
        return QStringLiteral("resource-exhausted");
    case grpc::StatusCode::FAILED_PRECONDITION:
        return errc::FailedPrecondition;
    case grpc::StatusCode::ABORTED:
        return QStringLiteral("aborted");
    case grpc::StatusCode::OUT_OF_RANGE:
        return QStringLiteral("out-of-range");
    case grpc::StatusCode::UNIMPLEMENTED:
        return QStringLiteral("unimplemented");
    case grpc::StatusCode::INTERNAL:
        return QStringLiteral("internal");
    case grpc::StatusCode::UNAVAILABLE:
        return errc::Unavailable;
    case grpc::StatusCode::DATA_LOSS:
        return QStringLiteral("data-loss");
    case grpc::StatusCode::UNAUTHENTICATED:
        return QStringLiteral("unauthenticated");
    // Takes gRPC's own UNKNOWN as well as numbers outside the enum.
    default:
        return QStringLiteral("unknown");
    }
}

StoreError errorOf(const grpc::Status& status)
{
    return StoreError(codeOf(status.error_code()), text(status.error_message()));
}

} // namespace hosted::convert
