/*
 * Builds a workbook in a temporary folder and returns it as bytes, with helpers that cut text to a
 * cell's limit and replace a file on disk. The order is addSheet, then cells and widths, then
 * finish last. A failed write does not stop the caller: fail() records the reason, later calls
 * still run, and finish() returns none if anything was recorded. Callers can therefore write a
 * whole table and check once at the end.
 */
#include "xlsx_writer.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <xlsxwriter.h>

// The sheet and the format belong to the workbook and are freed with it. The folder must outlast
// the workbook, which is why the destructor closes the workbook in its body, before this struct is
// destroyed.
struct XlsxWriter::State {
    QTemporaryDir folder;
    QString path;
    lxw_workbook* workbook = nullptr;
    lxw_worksheet* sheet = nullptr;
    lxw_format* header = nullptr;
};

namespace {
constexpr lxw_color_t kHeaderFill = 0x1C3C6F;
constexpr lxw_color_t kHeaderText = 0xFFFFFF;
} // namespace

XlsxWriter::XlsxWriter(Memory memory) : state_(std::make_unique<State>())
{
    if (!state_->folder.isValid()) {
        fail(QStringLiteral("no temporary folder"));
        return;
    }
    state_->path = state_->folder.filePath(QStringLiteral("workbook.xlsx"));
    lxw_workbook_options options{};
    // Needs a name of its own: options holds only a pointer to these characters, which must stay
    // valid until workbook_new_opt has run.
    const QByteArray tmp = state_->folder.path().toLocal8Bit();
    options.tmpdir = const_cast<char*>(tmp.constData());
    options.constant_memory = memory == Memory::Constant ? LXW_TRUE : LXW_FALSE;
    state_->workbook = workbook_new_opt(QFile::encodeName(state_->path).constData(), &options);
    if (!state_->workbook) fail(QStringLiteral("cannot start the workbook"));
}

XlsxWriter::~XlsxWriter()
{
    // An unfinished workbook is closed into the temporary folder and dropped with it.
    if (state_->workbook) workbook_close(state_->workbook);
}

// Keeps the first reason, since later ones tend to follow from it. Without a temporary folder,
// writeText reports "no sheet" and finish "the workbook is closed", yet error() still says "no
// temporary folder".
void XlsxWriter::fail(const QString& why)
{
    if (error_.isEmpty()) error_ = why;
}

void XlsxWriter::addSheet(const QString& name)
{
    // Silent, because either the constructor has already recorded why there is no workbook or
    // finish() has closed it.
    if (!state_->workbook) return;
    state_->sheet = workbook_add_worksheet(state_->workbook, name.toUtf8().constData());
    if (!state_->sheet) fail(QStringLiteral("cannot add the sheet ") + name);
}

void XlsxWriter::writeText(int row, int column, const QString& text)
{
    if (!state_->sheet) return fail(QStringLiteral("no sheet"));
    const lxw_error e =
        worksheet_write_string(state_->sheet, lxw_row_t(row), lxw_col_t(column), text.toUtf8().constData(), nullptr);
    if (e != LXW_NO_ERROR) fail(QString::fromUtf8(lxw_strerror(e)));
}

void XlsxWriter::writeNumber(int row, int column, double value)
{
    if (!state_->sheet) return fail(QStringLiteral("no sheet"));
    const lxw_error e = worksheet_write_number(state_->sheet, lxw_row_t(row), lxw_col_t(column), value, nullptr);
    if (e != LXW_NO_ERROR) fail(QString::fromUtf8(lxw_strerror(e)));
}

void XlsxWriter::writeHeader(int row, int column, const QString& text)
{
    if (!state_->sheet) return fail(QStringLiteral("no sheet"));
    // Made at the first header cell and then shared by the headers of all sheets, as a format
    // belongs to the workbook.
    if (!state_->header) {
        state_->header = workbook_add_format(state_->workbook);
        if (!state_->header) return fail(QStringLiteral("cannot add the header format"));
        format_set_bold(state_->header);
        format_set_pattern(state_->header, LXW_PATTERN_SOLID);
        format_set_bg_color(state_->header, kHeaderFill);
        format_set_font_color(state_->header, kHeaderText);
    }
    const lxw_error e = worksheet_write_string(state_->sheet, lxw_row_t(row), lxw_col_t(column),
                                               text.toUtf8().constData(), state_->header);
    if (e != LXW_NO_ERROR) fail(QString::fromUtf8(lxw_strerror(e)));
}

void XlsxWriter::setColumnWidth(int column, double width)
{
    if (!state_->sheet) return fail(QStringLiteral("no sheet"));
    const lxw_error e = worksheet_set_column(state_->sheet, lxw_col_t(column), lxw_col_t(column), width, nullptr);
    if (e != LXW_NO_ERROR) fail(QString::fromUtf8(lxw_strerror(e)));
}

// Goes down row by row, the order Memory::Constant requires. With firstRow 1, the second text of
// the first list lands in row 1, column 1.
void XlsxWriter::writeTextRows(int firstRow, const QList<QStringList>& rows)
{
    for (int r = 0; r < rows.size(); ++r)
        for (int c = 0; c < rows.at(r).size(); ++c) writeText(firstRow + r, c, rows.at(r).at(c));
}

std::optional<QByteArray> XlsxWriter::finish()
{
    if (!state_->workbook) {
        fail(QStringLiteral("the workbook is closed"));
        return std::nullopt;
    }
    // Recorded here because libxlsxwriter gives an empty workbook a default sheet on closing,
    // which would otherwise pass as success. The close below still has to run to free the
    // workbook.
    if (!state_->sheet) fail(QStringLiteral("no sheet"));
    const lxw_error e = workbook_close(state_->workbook);
    // workbook_close frees the workbook even when it fails, so the pointer is cleared at once;
    // otherwise the destructor would close it a second time.
    state_->workbook = nullptr;
    if (e != LXW_NO_ERROR) fail(QString::fromUtf8(lxw_strerror(e)));
    if (!error_.isEmpty()) return std::nullopt;
    QFile file(state_->path);
    if (!file.open(QIODevice::ReadOnly)) {
        fail(file.errorString());
        return std::nullopt;
    }
    QByteArray bytes = file.readAll();
    // readAll also returns nothing on a read error, so an empty result counts as a failure.
    if (bytes.isEmpty()) {
        fail(QStringLiteral("empty workbook"));
        return std::nullopt;
    }
    return bytes;
}

QString fitCellText(const QString& text)
{
    // A UTF-16 unit takes at most 3 bytes in UTF-8, so up to 10,922 units (32,766 bytes) fit
    // without counting.
    if (text.size() * 3 <= XlsxWriter::kMaxCellBytes) return text;
    qsizetype bytes = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        const char16_t c = text.at(i).unicode();
        const bool pair = QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        const int length = pair ? 4 : c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
        // Stops before the character that would overflow. Of 20,000 letters "ş" at 2 bytes each,
        // 16,383 stay (32,766 bytes), since one more would make 32,768.
        if (bytes + length > XlsxWriter::kMaxCellBytes) break;
        bytes += length;
        i += pair ? 2 : 1;
    }
    return text.left(i);
}

std::optional<QString> writeFileReplacing(const QString& path, const QByteArray& bytes)
{
    // A device or a pipe would be replaced by the rename, not written to.
    const QFileInfo target(path);
    if (target.exists() && !target.isFile()) return QStringLiteral("%1 is not a regular file").arg(path);
    // Written by hand: QSaveFile takes a short write (a full disk) for success.
    QTemporaryFile temp(target.absolutePath() + QStringLiteral("/.") + target.fileName() + QStringLiteral(".XXXXXX"));
    // Created in the target's own folder because rename cannot cross file systems. Each error
    // return below lets the destructor delete it.
    if (!temp.open()) return temp.errorString();
    const int fd = int(temp.handle());
    qint64 written = 0;
    while (written < bytes.size()) {
        // One call may take only part of the bytes: if 4,096 of 10,000 are written, the next round
        // starts at offset 4,096 with 5,904 left.
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR) continue;
        // A result of 0 sets no errno, so it is reported as a full disk instead of looping
        // forever.
        if (n <= 0) return QString::fromLocal8Bit(std::strerror(n < 0 ? errno : ENOSPC));
        written += n;
    }
    // Flushed before the rename, so that a crash does not leave the target's name on data that
    // never reached the disk.
    if (::fsync(fd) != 0) return QString::fromLocal8Bit(std::strerror(errno));
    ::fchmod(fd, 0644);
    if (::rename(QFile::encodeName(temp.fileName()).constData(),
                 QFile::encodeName(target.absoluteFilePath()).constData())
        != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    temp.setAutoRemove(false);
    return std::nullopt;
}
