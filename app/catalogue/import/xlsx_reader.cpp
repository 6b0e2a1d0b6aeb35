/*
 * Reads an xlsx workbook from memory into import rows, inflating and parsing its parts as streams
 * under limits on bytes, text runs and cells. readXlsxRows opens the zip, then reads the
 * relationships and workbook, the shared strings and the styles, because the cells of a sheet
 * refer to the last two by index; after that a SheetReader collects each sheet in turn. Parts flow
 * from Archive::stream through parsePart to a handler that sees one token at a time. Failures
 * travel as ReadFailure: a damaged file keeps the rows gathered so far, while a breach discards
 * them.
 */
#include "xlsx_reader.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QXmlStreamReader>
#include <cmath>
#include <map>
#include <vector>
#include <zip.h>

#include "core/dev_log.h"

namespace {

constexpr int kMaxColumns = 16384; // XFD
constexpr int kMaxRows = 1048576;
constexpr qint64 kChunk = 64 * 1024;
constexpr qint64 kMaxTextRun = 4 << 20;

// A failure that ends the reading; breach: a limit, the whole file refused.
struct ReadFailure {
    QString reason;
    // Decides what happens to rows already read: readXlsxRows drops them on a breach and keeps
    // them otherwise.
    bool breach = false;
};

// Owns the libzip handle and the running total of inflated bytes, which spans the parts, so many
// small entries are held to the same limit as one big one. The bytes given to the constructor are
// not copied and must outlive the object.
class Archive {
public:
    Archive(const QByteArray& bytes, const XlsxReadLimits& limits) : limits_(limits)
    {
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* source = zip_source_buffer_create(bytes.constData(), zip_uint64_t(bytes.size()), 0, &error);
        if (source) {
            zip_ = zip_open_from_source(source, ZIP_RDONLY, &error);
            // On success the archive takes over the source; on failure it is still ours to free.
            if (!zip_) zip_source_free(source);
        }
        if (!zip_) openError_ = QString::fromUtf8(zip_error_strerror(&error));
        zip_error_fini(&error);
    }
    ~Archive()
    {
        if (zip_) zip_discard(zip_);
    }
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    bool isOpen() const { return zip_ != nullptr; }
    const QString& openError() const { return openError_; }
    bool has(const QString& name) const { return zip_ && zip_name_locate(zip_, name.toUtf8().constData(), 0) >= 0; }

    // Streams an entry through consume in chunks, counting inflated bytes
    // against the budget.
    template <typename Consume> void stream(const QString& name, Consume consume)
    {
        const QByteArray path = name.toUtf8();
        const zip_int64_t index = zip_name_locate(zip_, path.constData(), 0);
        if (index < 0) throw ReadFailure{QStringLiteral("missing part ") + name};
        zip_stat_t stat;
        zip_stat_init(&stat);
        // An honest header is refused before anything is inflated.
        if (zip_stat_index(zip_, zip_uint64_t(index), 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE)
            && stat.size > zip_uint64_t(limits_.maxInflatedBytes - inflated_))
            throw ReadFailure{QStringLiteral("%1 inflates beyond %2 bytes").arg(name).arg(limits_.maxInflatedBytes),
                              true};
        zip_file_t* file = zip_fopen_index(zip_, zip_uint64_t(index), 0);
        if (!file)
            throw ReadFailure{QStringLiteral("cannot open %1: %2").arg(name, QString::fromUtf8(zip_strerror(zip_)))};
        QByteArray chunk(kChunk, Qt::Uninitialized);
        try {
            for (;;) {
                const zip_int64_t n = zip_fread(file, chunk.data(), zip_uint64_t(chunk.size()));
                if (n < 0)
                    throw ReadFailure{
                        QStringLiteral("cannot read %1: %2").arg(name, QString::fromUtf8(zip_file_strerror(file)))};
                if (n == 0) break;
                // The header's size may be missing or false, so the bytes that really come out are
                // counted as well.
                inflated_ += n;
                if (inflated_ > limits_.maxInflatedBytes)
                    throw ReadFailure{QStringLiteral("more than %1 bytes inflated").arg(limits_.maxInflatedBytes),
                                      true};
                // The view points into chunk, which the next read overwrites; a consumer that
                // keeps the data has to copy it.
                consume(QByteArrayView(chunk.constData(), n));
            }
        } catch (...) {
            // libzip knows nothing of exceptions, so the entry is closed here before a failure
            // from the read or from consume goes on.
            zip_fclose(file);
            throw;
        }
        zip_fclose(file);
    }

private:
    zip_t* zip_ = nullptr;
    QString openError_;
    XlsxReadLimits limits_;
    qint64 inflated_ = 0;
};

// Runs handle on each token of a part as it is inflated; a DOCTYPE is refused.
template <typename Handle> void parsePart(Archive& archive, const QString& name, Handle handle)
{
    QXmlStreamReader xml;
    // The reader holds a run of text until its end: a run longer than any
    // cell can be (32,767 characters) is refused before it fills memory.
    qint64 sinceToken = 0;
    int tokens = 0;
    // Takes the tokens the data so far allows. Running out in the middle of the document raises
    // PrematureEndOfDocumentError, which is no failure yet: the next addData lets the reader carry
    // on.
    auto drain = [&] {
        while (!xml.atEnd()) {
            xml.readNext();
            ++tokens;
            if (xml.tokenType() == QXmlStreamReader::DTD)
                throw ReadFailure{QStringLiteral("%1 has a DOCTYPE").arg(name), true};
            if (xml.hasError()) break;
            handle(xml);
        }
        if (xml.hasError() && xml.error() != QXmlStreamReader::PrematureEndOfDocumentError)
            throw ReadFailure{QStringLiteral("%1: %2").arg(name, xml.errorString())};
    };
    archive.stream(name, [&](QByteArrayView chunk) {
        xml.addData(chunk.toByteArray());
        const int before = tokens;
        drain();
        // The read that runs out of data counts as a token too, so an increase of one means the
        // chunk completed nothing. Two or more mean progress and reset the sum.
        sinceToken = tokens > before + 1 ? 0 : sinceToken + chunk.size();
        if (sinceToken > kMaxTextRun)
            throw ReadFailure{QStringLiteral("%1 holds a text run beyond %2 bytes").arg(name).arg(kMaxTextRun), true};
    });
    // After the last chunk no more data can come, so the same error now means a truncated part.
    if (xml.error() == QXmlStreamReader::PrematureEndOfDocumentError)
        throw ReadFailure{QStringLiteral("%1 ends early").arg(name)};
}

// "xl/" + target, or the absolute target without its slash.
QString partPath(const QString& target)
{
    if (target.startsWith(QLatin1Char('/'))) return target.mid(1);
    QString path = QStringLiteral("xl/") + target;
    // "../" steps are rare; resolve the plain form.
    while (path.contains(QLatin1String("/../"))) {
        const qsizetype at = path.indexOf(QLatin1String("/../"));
        // xl/a/../b.xml has the step at 4 and the slash before it at 2, so a/../ is cut out and
        // xl/b.xml remains.
        const qsizetype before = path.lastIndexOf(QLatin1Char('/'), at - 1);
        path.remove(before + 1, at + 4 - (before + 1));
    }
    return path;
}

struct Workbook {
    QStringList sheetParts; // in the workbook's order
    QString sharedStrings;
    QString styles;
    bool date1904 = false;
};

Workbook readWorkbook(Archive& archive)
{
    Workbook book;
    QHash<QString, QString> targets; // relationship id -> part
    // The relationships are read before the workbook because a sheet names its part just by id,
    // looked up in targets.
    if (archive.has(QStringLiteral("xl/_rels/workbook.xml.rels"))) {
        parsePart(archive, QStringLiteral("xl/_rels/workbook.xml.rels"), [&](QXmlStreamReader& xml) {
            if (!xml.isStartElement() || xml.name() != QLatin1String("Relationship")) return;
            const auto a = xml.attributes();
            const QString part = partPath(a.value(QLatin1String("Target")).toString());
            const QString type = a.value(QLatin1String("Type")).toString();
            targets.insert(a.value(QLatin1String("Id")).toString(), part);
            // Matching the end of the type accepts the different namespace prefixes that workbooks
            // use.
            if (type.endsWith(QLatin1String("/sharedStrings"))) book.sharedStrings = part;
            if (type.endsWith(QLatin1String("/styles"))) book.styles = part;
        });
    }
    parsePart(archive, QStringLiteral("xl/workbook.xml"), [&](QXmlStreamReader& xml) {
        if (!xml.isStartElement()) return;
        if (xml.name() == QLatin1String("workbookPr")) {
            const QString v = xml.attributes().value(QLatin1String("date1904")).toString();
            book.date1904 = v == QLatin1String("1") || v == QLatin1String("true");
        } else if (xml.name() == QLatin1String("sheet")) {
            QString id;
            // Attributes are compared by local name, so the prefix bound to the relationship
            // namespace does not matter; sheetId is a different name and is passed over.
            for (const QXmlStreamAttribute& a : xml.attributes())
                if (a.name() == QLatin1String("id")) id = a.value().toString(); // r:id
            const QString part = targets.value(id);
            if (part.isEmpty()) throw ReadFailure{QStringLiteral("sheet without a part: ") + id};
            book.sheetParts << part;
        }
    });
    if (book.sharedStrings.isEmpty() && archive.has(QStringLiteral("xl/sharedStrings.xml")))
        book.sharedStrings = QStringLiteral("xl/sharedStrings.xml");
    if (book.styles.isEmpty() && archive.has(QStringLiteral("xl/styles.xml")))
        book.styles = QStringLiteral("xl/styles.xml");
    return book;
}

// The text of an <si> or <is>: its <t>, or its runs' <t> joined; phonetic
// runs (<rPh>) left out.
class StringItemText {
public:
    void begin() { text_.clear(), phonetic_ = 0, inText_ = false; }
    void handle(QXmlStreamReader& xml)
    {
        if (xml.isStartElement()) {
            // A depth, not a flag, so that text is taken again once the outermost rPh has closed.
            if (xml.name() == QLatin1String("rPh")) ++phonetic_;
            if (xml.name() == QLatin1String("t")) inText_ = true;
        } else if (xml.isEndElement()) {
            if (xml.name() == QLatin1String("rPh")) --phonetic_;
            if (xml.name() == QLatin1String("t")) inText_ = false;
        } else if (xml.isCharacters() && inText_ && phonetic_ == 0) {
            text_ += xml.text();
        }
    }
    const QString& text() const { return text_; }

private:
    QString text_;
    int phonetic_ = 0;
    bool inText_ = false;
};

// Cells refer to these strings by position, so an item without text is still added; leaving it out
// would shift the ones after it.
QStringList readSharedStrings(Archive& archive, const QString& part)
{
    QStringList strings;
    if (part.isEmpty()) return strings;
    StringItemText item;
    bool inItem = false;
    parsePart(archive, part, [&](QXmlStreamReader& xml) {
        if (xml.isStartElement() && xml.name() == QLatin1String("si")) {
            item.begin();
            inItem = true;
        } else if (xml.isEndElement() && xml.name() == QLatin1String("si")) {
            strings << item.text();
            inItem = false;
        } else if (inItem) {
            item.handle(xml);
        }
    });
    return strings;
}

// Whether a number format shows a date or time: the built-in ones, or a
// code with d, m, y, h or s outside quotes, brackets and escapes.
bool isDateFormatCode(const QString& code)
{
    // dd.mm.yyyy is a date at its first letter. In [Red]0.00 the d is inside brackets and in 0"
    // adet" it is inside quotes, so neither counts.
    bool quoted = false;
    int bracket = 0;
    for (qsizetype i = 0; i < code.size(); ++i) {
        const QChar c = code.at(i);
        if (c == QLatin1Char('"'))
            quoted = !quoted;
        else if (quoted)
            continue;
        else if (c == QLatin1Char('\\') || c == QLatin1Char('_') || c == QLatin1Char('*'))
            ++i;
        else if (c == QLatin1Char('['))
            ++bracket;
        else if (c == QLatin1Char(']'))
            --bracket;
        else if (bracket == 0 && QStringLiteral("dmyhsDMYHS").contains(c))
            return true;
    }
    return false;
}

// These ids are fixed by the file format and need no numFmt entry, so they would be missing from
// customDates.
bool isBuiltInDateFormat(int id) { return (id >= 14 && id <= 22) || (id >= 45 && id <= 47); }

// Style index -> shows a date.
QList<bool> readDateStyles(Archive& archive, const QString& part)
{
    QList<bool> dates;
    if (part.isEmpty()) return dates;
    // Filled from the numFmt entries, which come ahead of cellXfs in the styles part, so the
    // custom formats are known when the xf entries are judged.
    QSet<int> customDates;
    bool inCellXfs = false;
    parsePart(archive, part, [&](QXmlStreamReader& xml) {
        if (xml.isStartElement() && xml.name() == QLatin1String("numFmt")) {
            const auto a = xml.attributes();
            if (isDateFormatCode(a.value(QLatin1String("formatCode")).toString()))
                customDates.insert(a.value(QLatin1String("numFmtId")).toInt());
        } else if (xml.isStartElement() && xml.name() == QLatin1String("cellXfs")) {
            // xf entries also occur under cellStyleXfs; taking those in would shift the positions
            // that a cell's s attribute refers to.
            inCellXfs = true;
        } else if (xml.isEndElement() && xml.name() == QLatin1String("cellXfs")) {
            inCellXfs = false;
        } else if (inCellXfs && xml.isStartElement() && xml.name() == QLatin1String("xf")) {
            const int id = xml.attributes().value(QLatin1String("numFmtId")).toInt();
            dates << (isBuiltInDateFormat(id) || customDates.contains(id));
        }
    });
    return dates;
}

// "B12" -> column 1, row 11 (both from 0); false for anything else.
bool parseReference(QStringView ref, int* column, int* row)
{
    qsizetype i = 0;
    qint64 col = 0;
    while (i < ref.size() && ref.at(i) >= QLatin1Char('A') && ref.at(i) <= QLatin1Char('Z')) {
        // Letters count in base 26 without a zero: AA is 1 * 26 + 1 = 27, so column 26 from 0, and
        // XFD is 16384. Checking inside the loop keeps long input from overflowing.
        col = col * 26 + (ref.at(i).unicode() - 'A' + 1);
        if (col > kMaxColumns) return false;
        ++i;
    }
    if (i == 0 || i == ref.size()) return false;
    qint64 r = 0;
    for (; i < ref.size(); ++i) {
        if (!ref.at(i).isDigit() || ref.at(i).unicode() > '9') return false;
        r = r * 10 + (ref.at(i).unicode() - '0');
        if (r > kMaxRows) return false;
    }
    if (r < 1) return false;
    *column = int(col - 1);
    *row = int(r - 1);
    return true;
}

QString dateText(double serial, bool date1904)
{
    // The 1899 start makes serials from 61 (1900-03-01) on come out right, since the format counts
    // a 29 February 1900 that did not exist.
    const QDateTime epoch(date1904 ? QDate(1904, 1, 1) : QDate(1899, 12, 30), QTime(0, 0));
    // In the 1900 system 45292.5 gives 2024-01-01T12:00:00; rounding to whole milliseconds evens
    // out the binary error of the fraction.
    const qint64 ms = qint64(std::llround(serial * 86400000.0));
    return epoch.addMSecs(ms).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
}

// Builds one sheet from its tokens. A row or c start sets the position, v or is fills value_, and
// the end of c stores the finished cell. shared and dateStyles are kept by reference and must
// outlive the reader.
class SheetReader {
public:
    SheetReader(const QStringList& shared, const QList<bool>& dateStyles, bool date1904, qint64 cellBudget)
        : shared_(shared),
          dateStyles_(dateStyles),
          date1904_(date1904),
          cellBudget_(cellBudget)
    {}

    void handle(QXmlStreamReader& xml)
    {
        if (xml.isStartElement()) {
            const auto name = xml.name();
            if (name == QLatin1String("row")) {
                const auto r = xml.attributes().value(QLatin1String("r"));
                if (r.isEmpty()) {
                    ++rowIndex_;
                } else {
                    bool ok = false;
                    const int n = r.toInt(&ok);
                    if (!ok || n < 1 || n > kMaxRows)
                        throw ReadFailure{QStringLiteral("bad row number ") + r.toString()};
                    rowIndex_ = n - 1;
                }
                // Cells without a reference count on from here, so the first becomes column 0.
                column_ = -1;
                // Pointers into a std::map stay valid as rows are added, so current_ can be kept.
                current_ = &rows_[rowIndex_];
                noteSize();
            } else if (name == QLatin1String("c")) {
                const auto a = xml.attributes();
                const auto ref = a.value(QLatin1String("r"));
                if (ref.isEmpty()) {
                    ++column_;
                } else {
                    int row = 0;
                    if (!parseReference(ref, &column_, &row))
                        throw ReadFailure{QStringLiteral("bad cell reference ") + ref.toString()};
                    // A reference that names another row wins over the enclosing row element.
                    if (row != rowIndex_) {
                        rowIndex_ = row;
                        current_ = &rows_[rowIndex_];
                    }
                }
                if (column_ >= kMaxColumns) throw ReadFailure{QStringLiteral("column beyond XFD")};
                if (!current_) current_ = &rows_[std::max(rowIndex_, 0)];
                type_ = a.value(QLatin1String("t")).toString();
                // A missing s reads as 0, the first style; an index past the table counts as no
                // date.
                const int style = a.value(QLatin1String("s")).toInt();
                dateStyle_ = style >= 0 && style < dateStyles_.size() && dateStyles_.at(style);
                value_.clear();
                inValue_ = false;
                inInline_ = false;
                // A cell with neither v nor is, such as one that merely carries a style, is not
                // stored, though it does widen the sheet.
                hasValue_ = false;
                noteSize();
            } else if (name == QLatin1String("v")) {
                inValue_ = true;
                hasValue_ = true;
            } else if (name == QLatin1String("is")) {
                inInline_ = true;
                hasValue_ = true;
                inline_.begin();
            } else if (inInline_) {
                inline_.handle(xml);
            }
        } else if (xml.isEndElement()) {
            const auto name = xml.name();
            if (name == QLatin1String("v")) {
                inValue_ = false;
            } else if (name == QLatin1String("is")) {
                inInline_ = false;
                value_ = inline_.text();
            } else if (name == QLatin1String("c")) {
                if (hasValue_) current_->emplace_back(column_, cell());
            } else if (inInline_) {
                inline_.handle(xml);
            }
        } else if (xml.isCharacters()) {
            if (inValue_)
                value_ += xml.text();
            else if (inInline_)
                inline_.handle(xml);
        }
    }

    // The full rectangle from A1 to the last row and column. A lone cell at C1000 counts 1000 * 3
    // = 3000, even though appendTo gives a single row for it.
    qint64 paddedCells() const { return rows_.empty() ? 0 : qint64(rows_.rbegin()->first + 1) * (maxColumn_ + 1); }

    // Rows of the sheet padded to its width; missing rows left out (all
    // their cells would be empty).
    void appendTo(ImportRows& out) const
    {
        for (const auto& [index, cells] : rows_) {
            if (cells.empty()) continue;
            ImportRow row(maxColumn_ + 1);
            for (const auto& [column, cell] : cells) row[column] = cell;
            out.append(row);
        }
    }

private:
    // Runs as soon as a position is known, so a sparse sheet with one far cell is refused before
    // appendTo allocates any padding.
    void noteSize()
    {
        maxColumn_ = std::max(maxColumn_, column_);
        if (paddedCells() > cellBudget_) throw ReadFailure{QStringLiteral("more than %1 cells").arg(cellBudget_), true};
    }

    // Called at the end of c, when value_ is whole. Types stated by t come first; what is left is
    // a number: 12 becomes an integer, 12.5 a real and, under a date style, either becomes date
    // text.
    ImportCell cell() const
    {
        if (type_ == QLatin1String("inlineStr")) return ImportCell::fromText(value_);
        if (type_ == QLatin1String("s")) {
            bool ok = false;
            const int index = value_.trimmed().toInt(&ok);
            if (!ok || index < 0 || index >= shared_.size())
                throw ReadFailure{QStringLiteral("shared string %1 out of range").arg(value_)};
            return ImportCell::fromText(shared_.at(index));
        }
        if (type_ == QLatin1String("b"))
            return ImportCell::fromText(value_.trimmed() == QLatin1String("1") ? QStringLiteral("true")
                                                                               : QStringLiteral("false"));
        if (type_ == QLatin1String("str") || type_ == QLatin1String("e") || type_ == QLatin1String("d"))
            return ImportCell::fromText(value_);
        const QString number = value_.trimmed();
        if (number.isEmpty()) return ImportCell{};
        // readInteger also takes hexadecimal, which is no number in a sheet; with an x in it the
        // text goes on to readReal and is refused there.
        if (!dateStyle_)
            if (const auto i = readInteger(number); i && !number.contains(QLatin1String("x"), Qt::CaseInsensitive))
                return ImportCell::fromInteger(*i);
        const std::optional<double> d = readReal(number);
        if (!d) throw ReadFailure{QStringLiteral("not a number: ") + number};
        if (dateStyle_) return ImportCell::fromText(dateText(*d, date1904_));
        return ImportCell::fromReal(*d);
    }

    const QStringList& shared_;
    const QList<bool>& dateStyles_;
    bool date1904_;
    qint64 cellBudget_;
    // Ordered by row index, so rows leave in sheet order even when the file mixes them, and gaps
    // take no memory.
    std::map<int, std::vector<std::pair<int, ImportCell>>> rows_;
    std::vector<std::pair<int, ImportCell>>* current_ = nullptr;
    int rowIndex_ = -1;
    int column_ = -1;
    int maxColumn_ = -1;
    QString type_;
    bool dateStyle_ = false;
    QString value_;
    bool inValue_ = false;
    bool inInline_ = false;
    bool hasValue_ = false;
    StringItemText inline_;
};

} // namespace

XlsxReadResult readXlsxRows(const QByteArray& bytes, const XlsxReadLimits& limits)
{
    XlsxReadResult result;
    Archive archive(bytes, limits);
    if (!archive.isOpen()) {
        result.error = QStringLiteral("not an xlsx workbook: ") + archive.openError();
        return result;
    }
    try {
        const Workbook book = readWorkbook(archive);
        const QStringList shared = readSharedStrings(archive, book.sharedStrings);
        const QList<bool> dateStyles = readDateStyles(archive, book.styles);
        // The cell budget is for the whole workbook: a sheet gets what the earlier ones left.
        qint64 cellsLeft = limits.maxCells;
        for (const QString& part : book.sheetParts) {
            SheetReader sheet(shared, dateStyles, book.date1904, cellsLeft);
            try {
                parsePart(archive, part, [&](QXmlStreamReader& xml) { sheet.handle(xml); });
            } catch (const ReadFailure& failure) {
                // The rows go out before the rethrow, because sheet ends with this scope.
                if (!failure.breach) sheet.appendTo(result.rows); // what the damaged sheet gave so far
                throw;
            }
            cellsLeft -= sheet.paddedCells();
            sheet.appendTo(result.rows);
        }
    } catch (const ReadFailure& failure) {
        result.error = failure.reason;
        if (failure.breach) {
            result.refused = true;
            result.rows.clear();
        }
    }
    return result;
}

// Rows come back even when an error was logged, so a damaged workbook can be imported in part; a
// refused one looks like an empty file to the importer.
ImportRows parseSpreadsheetRows(const QByteArray& bytes)
{
    XlsxReadResult result = readXlsxRows(bytes);
    if (!result.error.isEmpty()) devLog(QStringLiteral("Excel parse error: ") + result.error);
    return result.rows;
}
