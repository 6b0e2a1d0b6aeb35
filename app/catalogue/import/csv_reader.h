#pragma once
// The CSV dialect of the import files: rows end at CR LF only (a lone LF or
// CR is part of a field), fields may be enclosed in double quotes (inside
// them the separator and line ends are plain text, "" stands for one
// quote), and an unquoted field that reads as a number after trimming
// becomes one.

#include <QByteArray>
#include <QChar>

#include "import_cell.h"

ImportRows readCsvText(const QString& text, QChar separator);

// Strict UTF-8 (a leading byte-order mark dropped), else the Turkish
// code-page repair; read with ";" unless that gives a single row of fewer
// than two cells, then with ",".
ImportRows parseCsvRows(const QByteArray& bytes);
