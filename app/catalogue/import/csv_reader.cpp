/*
 * Splits CSV text into rows of typed cells in one pass, character by character. parseCsvRows
 * settles the encoding and the separator; readCsvText cuts the fields and hands unquoted ones to
 * unquotedCell, which turns numbers into number cells. Quoted fields stay text, so a quoted 007
 * keeps its zeros while a bare one becomes 7.
 */
#include "csv_reader.h"

#include <QStringDecoder>

#include "catalogue/turkish_text.h"

namespace {

ImportCell unquotedCell(const QString& field)
{
    const QString trimmed = field.trimmed();
    if (!trimmed.isEmpty()) {
        // Integers come first because readReal would also take 12 and make it 12.0; digits too
        // long for 64 bits fall through to a real.
        if (const auto i = readInteger(trimmed)) return ImportCell::fromInteger(*i);
        if (const auto d = readReal(trimmed)) return ImportCell::fromReal(*d);
    }
    return ImportCell::fromText(field);
}

} // namespace

ImportRows readCsvText(const QString& text, QChar separator)
{
    ImportRows rows;
    ImportRow row;
    QString field;
    bool quoted = false;   // the field began with a quote
    bool inQuotes = false; // inside the quotes now
    const qsizetype n = text.size();
    auto endField = [&] {
        row.append(quoted ? ImportCell::fromText(field) : unquotedCell(field));
        field.clear();
        quoted = false;
    };
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (inQuotes) {
            if (c == QLatin1Char('"')) {
                if (i + 1 < n && text.at(i + 1) == QLatin1Char('"')) {
                    field += c;
                    // Steps over the second quote of the pair, which would otherwise close the
                    // field.
                    ++i;
                } else {
                    inQuotes = false;
                }
            } else {
                field += c;
            }
            continue;
        }
        if (c == QLatin1Char('"') && field.isEmpty() && !quoted) {
            quoted = true;
            inQuotes = true;
        } else if (c == separator) {
            endField();
        } else if (c == QLatin1Char('\r') && i + 1 < n && text.at(i + 1) == QLatin1Char('\n')) {
            endField();
            rows.append(row);
            row.clear();
            ++i;
        } else {
            field += c;
        }
    }
    // The text after the last CR LF, when there is any, is the last row.
    if (!field.isEmpty() || quoted || !row.isEmpty()) {
        // A trailing separator or an empty quoted field at the end still gives a cell, so "a;"
        // yields two.
        endField();
        rows.append(row);
    }
    return rows;
}

ImportRows parseCsvRows(const QByteArray& bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The assignment to QString runs the lazy decoder, so hasError has to be asked after it.
    QString text = utf8.decode(bytes);
    if (utf8.hasError())
        text = repairTurkishLetters(bytes);
    else if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    ImportRows rows = readCsvText(text, QLatin1Char(';'));
    if (!rows.isEmpty() && (rows.size() > 1 || rows.first().size() >= 2)) return rows;
    return readCsvText(text, QLatin1Char(','));
}
