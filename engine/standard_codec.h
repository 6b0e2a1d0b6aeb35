#pragma once
// Binary encoding of channel values. Supported: null (an invalid QVariant), bool, int64 (all
// integer QVariant types that fit), double, text, bytes, list, map with text
// keys, and the cloud types of cloud_types.h. Anything else is refused.

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <optional>

#include "engine_export.h"

class KORVANE_ENGINE_EXPORT StandardCodec {
public:
    // Encodes; on an unsupported value gives nullopt and the reason in *error.
    static std::optional<QByteArray> encode(const QVariant& value, QString* error = nullptr);
    // Decodes exactly one value spanning the whole buffer; nullopt on malformed input.
    static std::optional<QVariant> decode(const QByteArray& bytes, QString* error = nullptr);

    // Lower-level pieces used by the channel envelopes.
    static bool write(QByteArray& out, const QVariant& value, QString* error);
    static bool read(const QByteArray& in, qsizetype& pos, QVariant& out, QString* error, int depth = 0);
};
