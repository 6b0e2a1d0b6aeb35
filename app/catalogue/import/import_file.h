#pragma once
// Reading an import file from disk: only a regular, non-empty file of at
// most 64 MiB is read (a FIFO or a device is never opened for reading whole).

#include <QByteArray>
#include <QString>
#include <optional>

inline constexpr qint64 kMaxImportFileBytes = qint64(64) << 20;

std::optional<QByteArray> readImportFile(const QString& path, qint64 maxBytes = kMaxImportFileBytes);

// The rows of an import file by its name: xlsx/xls as a workbook, anything
// else as CSV.
bool isSpreadsheetName(const QString& fileName);
