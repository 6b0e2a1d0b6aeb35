#pragma once
// Writes xlsx workbooks (libxlsxwriter) for the catalogue's files: the
// import template and the spreadsheet exports. The workbook is encoded in
// a private temporary folder and handed over as bytes, so that a failure
// leaves no half-written file where the user looks.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class XlsxWriter {
public:
    // Constant: rows are written out as they come (each row after the one
    // before), so that a workbook of any length keeps little in memory.
    enum class Memory { Whole, Constant };
    // The longest text a cell holds, in UTF-8 bytes.
    static constexpr int kMaxCellBytes = 32767;

    explicit XlsxWriter(Memory memory = Memory::Whole);
    ~XlsxWriter();
    XlsxWriter(const XlsxWriter&) = delete;
    XlsxWriter& operator=(const XlsxWriter&) = delete;

    // Starts a new sheet; cells go to the sheet added last.
    void addSheet(const QString& name);
    // A text cell, never read as a formula or a number ("=1+1" stays text).
    void writeText(int row, int column, const QString& text);
    void writeNumber(int row, int column, double value);
    // A bold header cell, white on dark blue.
    void writeHeader(int row, int column, const QString& text);
    // Width in the spreadsheet's character units, of the sheet added last.
    void setColumnWidth(int column, double width);
    // Rows of text cells from the given row on.
    void writeTextRows(int firstRow, const QList<QStringList>& rows);

    // The encoded workbook; none when it could not be encoded (a text longer
    // than the format's 32,767 characters, no sheet, a failed write), with
    // the reason in error().
    std::optional<QByteArray> finish();
    const QString& error() const { return error_; }

private:
    void fail(const QString& why);

    struct State;
    std::unique_ptr<State> state_;
    QString error_;
};

// Writes the bytes to a temporary file beside path and renames it over
// path, so that a full disk or a refused folder leaves an existing file as
// it was; a target that is not a regular file (a device, a pipe) is
// refused. None on success, else the reason.
// The text cut to what a cell holds, never inside a character.
QString fitCellText(const QString& text);

std::optional<QString> writeFileReplacing(const QString& path, const QByteArray& bytes);
