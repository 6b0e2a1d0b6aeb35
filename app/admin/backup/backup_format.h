#pragma once
// The backup file: one JSON object of `meta`, `urunler` and `islemler`,
// indented by two blanks, keys in the order written, integers apart from
// reals. Written in two parts so that the entries can be streamed to disk
// before the header (which counts them) is known; read as a stream of
// events, never as a whole tree.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class QIODevice;

namespace backup_format {

inline const QString kApp = QStringLiteral("korvane");
inline const QString kMeta = QStringLiteral("meta");
inline const QString kProducts = QStringLiteral("urunler");
inline const QString kLines = QStringLiteral("islemler");
inline const QString kId = QStringLiteral("_id");
// A stored document is at most 1 MiB; an entry of the file may not be more.
inline constexpr qint64 kMaxEntryBytes = 1024 * 1024;
// Nesting below an entry, as the store allows.
inline constexpr int kMaxEntryDepth = 20;
inline constexpr int kMaxIdBytes = 1500;

// A value the file cannot hold; the text names the field.
class UnwritableValue : public std::runtime_error {
public:
    explicit UnwritableValue(const QString& text) : std::runtime_error(text.toStdString()) {}
};

struct Meta {
    QString version;
    QString companyId;
    QDateTime tarih;
    qint64 products = 0;
    qint64 lines = 0;
};

// The file's start: "{", then `meta` with its members in order, without the
// closing of the whole object (the body follows).
QByteArray metaHead(const Meta& meta);

// The rest of the file: both arrays and the closing brace, written to the
// device as they come.
class BodyWriter {
public:
    explicit BodyWriter(QIODevice* out);
    ~BodyWriter();
    void beginArray(const QString& name);
    // The entry's fields as stored, then `_id`. Lines (convertTarih) have a
    // timestamp `tarih` written as local ISO-8601 text with microseconds;
    // every other value JSON cannot hold throws UnwritableValue.
    void entry(const QVariantMap& fields, const QString& id, bool convertTarih);
    void endArray();
    // Closes the object and flushes; false when the device refused a write.
    bool finish();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Microseconds since the epoch as local ISO-8601 text: 2025-03-05T14:07:09.123456.
QString localIsoMicros(qint64 microseconds);

// What reading a file found wrong; all of it is "the file is not valid"
// except a file of another company.
struct ReadFailure {
    enum class Kind { Invalid, OtherCompany } kind = Kind::Invalid;
    QString detail; // for the developer log
};

// Reads the whole file; every entry is handed over as it is read: its
// collection, its fields (without `_id`) and its id (none when absent or
// null). Gives the `meta` object on success. The file must be one object
// holding `meta` (an object whose `app` is exactly "korvane"), `urunler` and
// `islemler` (arrays of objects); every `_id` must be a usable document id,
// unique in its array; numbers must fit (64-bit integers, finite reals).
using EntrySink = std::function<void(const QString& collection, QVariantMap fields, std::optional<QString> id)>;
struct ReadResult {
    std::optional<QVariantMap> meta;
    std::optional<ReadFailure> failure;
};
ReadResult readBackup(QIODevice* in, const EntrySink& sink);

// Whether the text may be a document id here.
bool isUsableDocumentId(const QString& id);

} // namespace backup_format
