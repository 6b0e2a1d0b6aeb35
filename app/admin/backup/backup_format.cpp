/*
 * Writes and reads the backup JSON without ever holding all of it in memory. On the way out,
 * BodyWriter streams the entries through a buffer to the device, and metaHead gives the header
 * separately once the counts are known. On the way in, RapidJSON pulls characters from DeviceInput
 * and reports events to Handler, which keeps a stack of open containers and passes each finished
 * entry to the sink. Handler and DeviceInput also work together on size: the handler sets a read
 * limit when an entry opens and lifts it when the entry closes.
 */
#include "backup_format.h"

#include <QIODevice>
#include <QSet>
#include <QTimeZone>
#include <cmath>
#include <rapidjson/error/en.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <vector>

#include "core/cloud_database.h"
#include "core/local_time.h"

namespace backup_format {

using namespace Qt::Literals::StringLiterals;

namespace {

// RapidJSON's output stream over a device, with a buffer of its own.
class DeviceOutput {
public:
    using Ch = char;
    explicit DeviceOutput(QIODevice* device) : device_(device) { buffer_.reserve(kSize); }
    void Put(Ch c)
    {
        buffer_.push_back(c);
        if (buffer_.size() >= kSize) Flush();
    }
    void Flush()
    {
        if (buffer_.empty()) return;
        // A short write counts as a failure. The flag is never reset and the buffer is emptied
        // regardless, so writing goes on quietly and finish() reports the failure at the end.
        if (device_->write(buffer_.data(), qint64(buffer_.size())) != qint64(buffer_.size())) failed_ = true;
        buffer_.clear();
    }
    bool failed() const { return failed_; }

private:
    static constexpr size_t kSize = 1 << 16;
    QIODevice* device_;
    std::vector<char> buffer_;
    bool failed_ = false;
};

template <typename Writer> void writeText(Writer& w, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    // The length is passed along, so a text with a NUL character inside is written whole and not
    // cut there.
    w.String(utf8.constData(), rapidjson::SizeType(utf8.size()), true);
}

// Calls itself for lists and maps. field is only the path for the error message: a bad value under
// `a` in the map `b` is named "b.a", while list items carry the name of their list without an
// index.
template <typename Writer> void writeValue(Writer& w, const QVariant& v, const QString& field)
{
    if (!v.isValid() || v.isNull()) {
        w.Null();
        return;
    }
    switch (v.typeId()) {
    case QMetaType::Bool:
        w.Bool(v.toBool());
        return;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
        w.Int64(v.toLongLong());
        return;
    case QMetaType::ULongLong:
        // The reader takes integers as signed 64-bit, so anything above 9223372036854775807 could
        // be written but not read back.
        if (v.toULongLong() > quint64(std::numeric_limits<qint64>::max()))
            throw UnwritableValue(field + QStringLiteral(": sayı sınır dışında"));
        w.Int64(v.toLongLong());
        return;
    case QMetaType::Double: {
        const double d = v.toDouble();
        // JSON has no form for NaN or infinity.
        if (!std::isfinite(d)) throw UnwritableValue(field + QStringLiteral(": sonlu olmayan sayı"));
        w.Double(d);
        return;
    }
    case QMetaType::QString:
        writeText(w, v.toString());
        return;
    case QMetaType::QVariantList: {
        w.StartArray();
        for (const QVariant& item : v.toList()) writeValue(w, item, field);
        w.EndArray();
        return;
    }
    case QMetaType::QVariantMap: {
        const QVariantMap map = v.toMap();
        w.StartObject();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            writeText(w, it.key());
            writeValue(w, it.value(), field + QLatin1Char('.') + it.key());
        }
        w.EndObject();
        return;
    }
    default:
        throw UnwritableValue(field + QStringLiteral(": JSON'a yazılamayan değer (") + QLatin1String(v.typeName())
                              + QLatin1Char(')'));
    }
}

} // namespace

// The text carries no zone offset, so it can only be understood together with the local zone of
// the machine that wrote it.
QString localIsoMicros(qint64 microseconds)
{
    qint64 seconds = microseconds / 1000000;
    qint64 rest = microseconds % 1000000;
    // Division truncates toward zero, so times before 1970 leave a negative rest. For -1500000 it
    // gives -1 and -500000, which become second -2 and fraction 500000: the same instant, with a
    // fraction that can be printed.
    if (rest < 0) {
        rest += 1000000;
        --seconds;
    }
    const QDateTime local = QDateTime::fromSecsSinceEpoch(seconds).toLocalTime();
    return local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss."))
           + QStringLiteral("%1").arg(rest, 6, 10, QLatin1Char('0'));
}

// Opens two objects and closes one. The counts must be final before the call, which is why the
// body is written first and joined afterwards.
QByteArray metaHead(const Meta& meta)
{
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> w(buffer);
    w.SetIndent(' ', 2);
    w.StartObject();
    writeText(w, kMeta);
    w.StartObject();
    writeText(w, QStringLiteral("app"));
    writeText(w, kApp);
    writeText(w, QStringLiteral("version"));
    writeText(w, meta.version);
    writeText(w, QStringLiteral("companyId"));
    writeText(w, meta.companyId);
    writeText(w, QStringLiteral("tarih"));
    writeText(w, localIsoText(meta.tarih));
    writeText(w, QStringLiteral("urunSayisi"));
    w.Int64(meta.products);
    writeText(w, QStringLiteral("islemSayisi"));
    w.Int64(meta.lines);
    w.EndObject();
    // The outer object stays open: the body goes on with a comma.
    return QByteArray(buffer.GetString(), qsizetype(buffer.GetSize())) + ',';
}

struct BodyWriter::Impl {
    explicit Impl(QIODevice* out) : stream(out), writer(stream) { writer.SetIndent(' ', 2); }
    // Must be declared before writer, which keeps a reference to it and is initialised from it.
    DeviceOutput stream;
    rapidjson::PrettyWriter<DeviceOutput> writer;
    bool opened = false;
};

BodyWriter::BodyWriter(QIODevice* out) : d(std::make_unique<Impl>(out)) {}
// Defined here because the unique_ptr can destroy an Impl only where its full definition is known.
BodyWriter::~BodyWriter() = default;

// The first call also opens the surrounding object. Arrays cannot be nested: endArray() has to
// come before the next beginArray().
void BodyWriter::beginArray(const QString& name)
{
    if (!d->opened) {
        // Written as a whole object; its "{" is dropped when the parts join.
        d->writer.StartObject();
        d->opened = true;
    }
    writeText(d->writer, name);
    d->writer.StartArray();
}

// Needs an open array. QVariantMap is sorted by key, so fields come out in key order with `_id`
// after them. An UnwritableValue leaves the entry half written, and the output is then of no use
// as a backup.
void BodyWriter::entry(const QVariantMap& fields, const QString& id, bool convertTarih)
{
    auto& w = d->writer;
    w.StartObject();
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        if (it.key() == kId) continue; // the document id is the one `_id`
        writeText(w, it.key());
        // Looks at the entry's own fields only. A timestamp inside a nested map goes to
        // writeValue, whatever its key is.
        if (convertTarih && it.key() == QLatin1String("tarih") && cloudvalue::isTimestamp(it.value()))
            writeText(w, localIsoMicros(it.value().value<CloudTimestamp>().toMicroseconds()));
        else
            writeValue(w, it.value(), it.key());
    }
    writeText(w, kId);
    writeText(w, id);
    w.EndObject();
}

void BodyWriter::endArray() { d->writer.EndArray(); }

// Needs at least one beginArray() before it, since that call opens the object closed here. The
// flush must precede the check, because the last block may be the one that fails.
bool BodyWriter::finish()
{
    d->writer.EndObject();
    d->stream.Flush();
    return !d->stream.failed();
}

// ---- reading ---------------------------------------------------------------

bool isUsableDocumentId(const QString& id)
{
    if (id.isEmpty() || id.contains(QLatin1Char('/'))) return false;
    if (id == QLatin1String(".") || id == QLatin1String("..")) return false;
    // Refuses names such as "__x__". The length check keeps the two pairs of underscores from
    // overlapping, so "___" passes and "____" does not.
    if (id.size() >= 4 && id.startsWith(QLatin1String("__")) && id.endsWith(QLatin1String("__"))) return false;
    // The limit counts UTF-8 bytes, not characters: 750 letters "ş" take exactly 1500 bytes and
    // fit, 751 do not.
    return id.toUtf8().size() <= kMaxIdBytes;
}

namespace {

// RapidJSON's input stream over a device, read in blocks.
class DeviceInput {
public:
    using Ch = char;
    explicit DeviceInput(QIODevice* device) : device_(device) { fill(); }
    // Past the limit the input reads as ended, so that an entry cannot grow
    // in memory beyond it before the handler sees it.
    Ch Peek() const { return pos_ < block_.size() && taken_ < limit_ ? block_[pos_] : '\0'; }
    Ch Take()
    {
        const Ch c = Peek();
        if (pos_ < block_.size() && taken_ < limit_) {
            ++pos_;
            ++taken_;
            // The next block is fetched as soon as this one is used up, so Peek() never has to
            // read. An empty block then means the end of the input, which RapidJSON recognises by
            // '\0'.
            if (pos_ == block_.size()) fill();
        }
        return c;
    }
    size_t Tell() const { return size_t(taken_); }
    void setLimit(qint64 limit) { limit_ = limit; }
    bool limitReached() const { return taken_ >= limit_; }
    // RapidJSON's stream concept asks for these four, but they serve parsing in place, which is
    // not used here.
    Ch* PutBegin() { return nullptr; }
    void Put(Ch) {}
    void Flush() {}
    size_t PutEnd(Ch*) { return 0; }

private:
    void fill()
    {
        block_ = device_->read(1 << 16);
        pos_ = 0;
    }
    QIODevice* device_;
    QByteArray block_;
    qsizetype pos_ = 0;
    qint64 taken_ = 0;
    qint64 limit_ = std::numeric_limits<qint64>::max();
};

// Builds the entries while the reader walks the file, checking as it goes;
// returning false stops the reader at once.
class Handler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Handler> {
public:
    Handler(const EntrySink& sink, DeviceInput& input) : sink_(sink), input_(input) {}

    // Set only when a `meta` object with the right app has closed, just as the two flags below are
    // set only when their array has closed. They therefore prove complete parts and also reveal a
    // repeated one.
    std::optional<QVariantMap> meta;
    QString why;
    bool sawProducts = false;
    bool sawLines = false;

    bool Null() { return value(QVariant()); }
    bool Bool(bool b) { return value(b); }
    // The reader is told to deliver numbers as text, so RawNumber is the way they come in; these
    // typed events would lose the difference between 5 and 5.0.
    bool Int(int) { return fail(u"number outside the raw form"_s); }
    bool Uint(unsigned) { return fail(u"number outside the raw form"_s); }
    bool Int64(int64_t) { return fail(u"number outside the raw form"_s); }
    bool Uint64(uint64_t) { return fail(u"number outside the raw form"_s); }
    bool Double(double) { return fail(u"number outside the raw form"_s); }
    bool RawNumber(const char* text, rapidjson::SizeType length, bool)
    {
        const QByteArray raw(text, length);
        bool ok = false;
        // The spelling decides the type: "5" becomes a 64-bit integer, "5.0" and "5e0" become
        // doubles.
        if (raw.contains('.') || raw.contains('e') || raw.contains('E')) {
            const double d = raw.toDouble(&ok);
            if (!ok || !std::isfinite(d)) return fail(u"real number out of range: "_s + QString::fromLatin1(raw));
            return value(d);
        }
        const qint64 n = raw.toLongLong(&ok);
        if (!ok) return fail(u"integer out of range: "_s + QString::fromLatin1(raw));
        return value(n);
    }
    bool String(const char* text, rapidjson::SizeType length, bool)
    {
        return value(QString::fromUtf8(text, qsizetype(length)));
    }
    bool Key(const char* text, rapidjson::SizeType length, bool)
    {
        key_ = QString::fromUtf8(text, qsizetype(length));
        if (stack_.size() == 1) return topKey();
        return true;
    }
    // The place on the stack tells what an object is: the first is the file itself, one directly
    // below it must be `meta`, one directly in an array is an entry, and anything else is a nested
    // map.
    bool StartObject()
    {
        if (stack_.empty()) {
            stack_.push_back(Frame{Frame::Top, {}, {}, {}});
            return true;
        }
        if (stack_.size() == 1 && !skipping_) {
            if (top_ != kMeta) return fail(top_ + u" is not an array"_s);
            stack_.push_back(Frame{Frame::Meta, {}, {}, {}});
            return true;
        }
        if (stack_.size() == 2 && stack_.back().kind == Frame::Array) {
            // An entry that opens at offset 5000 may be read up to offset 1053576; from there on
            // the input looks ended and the parse fails.
            input_.setLimit(qint64(input_.Tell()) + kMaxEntryBytes);
            stack_.push_back(Frame{Frame::Entry, {}, {}, {}});
            return true;
        }
        if (!nestedOk()) return false;
        stack_.push_back(Frame{Frame::Map, key_, {}, {}});
        return true;
    }
    bool EndObject(rapidjson::SizeType)
    {
        // Taken off the stack first, because value() and finishEntry() expect the parent at the
        // top.
        Frame done = std::move(stack_.back());
        stack_.pop_back();
        switch (done.kind) {
        case Frame::Top:
            if (!meta) return fail(u"no meta"_s);
            if (!sawProducts || !sawLines) return fail(u"no urunler or islemler"_s);
            return true;
        case Frame::Meta:
            if (done.map.value(QStringLiteral("app")) != kApp) return fail(u"app is not korvane"_s);
            meta = done.map;
            return true;
        case Frame::Entry:
            return finishEntry(std::move(done.map));
        default:
            // key_ has been overwritten by the keys inside this container, so its own name comes
            // from the frame, where it was saved on opening.
            return value(done.map, &done.key);
        }
    }
    bool StartArray()
    {
        if (stack_.empty()) return fail(u"the top is not an object"_s);
        if (stack_.size() == 1 && !skipping_) {
            if (top_ == kMeta) return fail(u"meta is not an object"_s);
            stack_.push_back(Frame{Frame::Array, top_, {}, {}});
            return true;
        }
        // Checked before the general case, which would otherwise accept a list as an entry.
        if (stack_.size() == 2 && stack_.back().kind == Frame::Array) return fail(u"an entry is not an object"_s);
        if (!nestedOk()) return false;
        stack_.push_back(Frame{Frame::List, key_, {}, {}});
        return true;
    }
    bool EndArray(rapidjson::SizeType)
    {
        Frame done = std::move(stack_.back());
        stack_.pop_back();
        if (done.kind == Frame::Array) {
            (done.key == kProducts ? sawProducts : sawLines) = true;
            return true;
        }
        return value(done.list, &done.key);
    }

private:
    struct Frame {
        enum Kind { Top, Meta, Array, Entry, Map, List } kind;
        QString key; // where a nested value goes in its parent
        QVariantMap map;
        QVariantList list;
    };

    bool fail(const QString& text)
    {
        // Keeps the first reason. Returning false makes the reader stop, and readBackup prefers
        // this text to RapidJSON's own.
        if (why.isEmpty()) why = text;
        return false;
    }

    bool topKey()
    {
        top_ = key_;
        if (top_ != kMeta && top_ != kProducts && top_ != kLines) {
            // Values of such a member still pass through the stack, so brackets stay matched and
            // the depth limit holds; value() drops them once they reach the top frame.
            skipping_ = true; // another member: read and dropped
            return true;
        }
        skipping_ = false;
        if ((top_ == kMeta && meta) || (top_ == kProducts && sawProducts) || (top_ == kLines && sawLines))
            return fail(top_ + u" twice"_s);
        return true;
    }

    bool nestedOk()
    {
        // With a limit of 20, a stack of 22 frames takes no more. The file object and the array
        // are the 2, so the entry itself is the first of the 20 levels.
        if (stack_.size() >= size_t(2 + kMaxEntryDepth)) return fail(u"nested too deeply"_s);
        return true;
    }

    // A scalar or a finished container, into its parent.
    bool value(const QVariant& v, const QString* containerKey = nullptr)
    {
        if (stack_.empty()) return fail(u"the top is not an object"_s);
        Frame& parent = stack_.back();
        switch (parent.kind) {
        case Frame::Top:
            if (skipping_) return true; // another member, dropped
            if (top_ == kMeta) return fail(u"meta is not an object"_s);
            return fail(top_ + u" is not an array"_s);
        case Frame::Array:
            return fail(u"an entry is not an object"_s);
        case Frame::List:
            parent.list.append(v);
            return true;
        default:
            // A key that occurs twice in one object keeps its last value.
            parent.map.insert(containerKey ? *containerKey : key_, v);
            return true;
        }
    }

    bool finishEntry(QVariantMap fields)
    {
        // Lifted before anything else, since the commas and blanks after the entry no longer count
        // towards its size.
        input_.setLimit(std::numeric_limits<qint64>::max());
        const QString collection = stack_.back().key;
        std::optional<QString> id;
        const auto it = fields.constFind(kId);
        if (it != fields.cend()) {
            if (it->isValid() && !it->isNull()) {
                if (it->typeId() != QMetaType::QString) return fail(u"_id is not a text"_s);
                id = it->toString();
                if (!isUsableDocumentId(*id)) return fail(u"unusable _id: "_s + id->left(80));
                // Each array has a set of its own, so a product and a line may share an id.
                QSet<QString>& seen = collection == kProducts ? productIds_ : lineIds_;
                if (seen.contains(*id)) return fail(u"_id twice: "_s + *id);
                seen.insert(*id);
            }
            // Also drops an `_id` that is null; the sink then gets no id.
            fields.remove(kId);
        }
        if (!skipping_) sink_(collection, std::move(fields), id);
        return true;
    }

    const EntrySink& sink_;
    DeviceInput& input_;
    std::vector<Frame> stack_;
    QString key_;
    QString top_;
    bool skipping_ = false;
    QSet<QString> productIds_;
    QSet<QString> lineIds_;
};

} // namespace

// The sink receives entries in file order while the rest is still unread. An error further on
// cannot take them back, so the caller must not treat them as a valid backup until the result
// comes without a failure.
ReadResult readBackup(QIODevice* in, const EntrySink& sink)
{
    DeviceInput input(in);
    Handler handler(sink, input);
    rapidjson::Reader reader;
    // Encoding is validated, since the texts are decoded as UTF-8 without a check of their own.
    // Iterative parsing keeps the nesting of the file off the call stack.
    constexpr unsigned kFlags =
        rapidjson::kParseValidateEncodingFlag | rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;
    const rapidjson::ParseResult ok = reader.Parse<kFlags>(input, handler);
    ReadResult result;
    if (!ok) {
        QString detail = handler.why;
        // Comes before the general message: reaching the limit looks like a sudden end of input to
        // RapidJSON, which would call it a syntax error. The limit is lifted between entries, so
        // this holds only inside one.
        if (detail.isEmpty() && input.limitReached()) detail = QStringLiteral("entry over 1 MiB");
        if (detail.isEmpty())
            detail =
                QString::fromUtf8(rapidjson::GetParseError_En(ok.Code())) + QStringLiteral(" at %1").arg(ok.Offset());
        result.failure = ReadFailure{ReadFailure::Kind::Invalid, detail};
        return result;
    }
    result.meta = handler.meta;
    return result;
}

} // namespace backup_format
