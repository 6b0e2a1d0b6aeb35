/*
 * Converts document values in both directions with one recursive walk that takes the scalar
 * conversion as a function pointer. The public overloads choose cloudScalar or channelScalar and
 * enter through convert or convertMap; maps and lists call back into convert for each element,
 * which is how nested values are reached. "Nothing changed" travels upward as nullopt, and the
 * public functions turn it back into the input value. No state is kept between calls.
 */
#include "cloud_values.h"

#include <QVariantList>
#include <optional>

#include "cloud/value_types.h"
#include "engine/cloud_types.h"

namespace cloud_plugin {

namespace {

// A scalar of one side given as the other's; an invalid QVariant when the
// value needs no conversion.
QVariant cloudScalar(const QVariant& v)
{
    if (cloudvalue::isTimestamp(v)) {
        const auto t = v.value<CloudTimestamp>();
        return QVariant::fromValue(cloud::Timestamp{t.seconds, t.nanoseconds});
    }
    if (cloudvalue::isSentinel(v)) {
        // The kind crosses as a bare number, so both enums must give the same number to the same
        // kind; otherwise one write operation would arrive as another.
        const auto s = v.value<FieldSentinel>();
        return QVariant::fromValue(cloud::Sentinel{cloud::Sentinel::Kind(quint8(s.kind)), s.operand});
    }
    if (cloudvalue::isReference(v))
        return QVariant::fromValue(cloud::Reference{v.value<DocumentReferenceValue>().path});
    return {};
}

QVariant channelScalar(const QVariant& v)
{
    if (cloud::value::isTimestamp(v)) {
        const auto t = v.value<cloud::Timestamp>();
        return QVariant::fromValue(CloudTimestamp{t.seconds, t.nanoseconds});
    }
    if (cloud::value::isSentinel(v)) {
        const auto s = v.value<cloud::Sentinel>();
        return QVariant::fromValue(FieldSentinel{FieldSentinel::Kind(quint8(s.kind)), s.operand});
    }
    if (cloud::value::isReference(v))
        return QVariant::fromValue(DocumentReferenceValue{v.value<cloud::Reference>().path});
    return {};
}

using Scalar = QVariant (*)(const QVariant&);

// Declared ahead because convertMap and convertList call it for their elements, and it calls them
// for nested containers.
std::optional<QVariant> convert(const QVariant& v, Scalar scalar);

// Each gives nullopt when nothing in the value changes, so that documents
// without special values are not copied.
std::optional<QVariantMap> convertMap(const QVariantMap& m, Scalar scalar)
{
    std::optional<QVariantMap> out;
    for (auto it = m.cbegin(); it != m.cend(); ++it) {
        if (auto c = convert(it.value(), scalar)) {
            // The copy is made at the first changed entry. In {a: 1, b: timestamp, c: 2}, a causes
            // no copy, b makes one and replaces its own entry, and c stays as copied.
            if (!out) out = m;
            out->insert(it.key(), *c);
        }
    }
    return out;
}

std::optional<QVariantList> convertList(const QVariantList& l, Scalar scalar)
{
    std::optional<QVariantList> out;
    for (qsizetype i = 0; i < l.size(); ++i) {
        if (auto c = convert(l[i], scalar)) {
            if (!out) out = l;
            (*out)[i] = *c;
        }
    }
    return out;
}

std::optional<QVariant> convert(const QVariant& v, Scalar scalar)
{
    switch (v.typeId()) {
    // The type id is matched exactly, which is what allows the cast of constData: the container is
    // read in place, without taking it out of the variant.
    case QMetaType::QVariantMap:
        if (auto m = convertMap(*static_cast<const QVariantMap*>(v.constData()), scalar)) return QVariant(*m);
        return std::nullopt;
    case QMetaType::QVariantList:
        if (auto l = convertList(*static_cast<const QVariantList*>(v.constData()), scalar)) return QVariant(*l);
        return std::nullopt;
    default:
        if (QVariant c = scalar(v); c.isValid()) return c;
        return std::nullopt;
    }
}

} // namespace

QVariant toCloud(const QVariant& v) { return convert(v, cloudScalar).value_or(v); }
QVariantMap toCloud(const QVariantMap& fields) { return convertMap(fields, cloudScalar).value_or(fields); }

QVariant toChannel(const QVariant& v) { return convert(v, channelScalar).value_or(v); }
QVariantMap toChannel(const QVariantMap& fields) { return convertMap(fields, channelScalar).value_or(fields); }

} // namespace cloud_plugin
