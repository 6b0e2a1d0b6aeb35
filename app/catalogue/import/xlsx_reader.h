#pragma once
// Reads the cells of every sheet of an xlsx workbook, in the workbook's
// order, for the product import. The reader is bounded, since the file comes
// from outside: at most 256 MiB inflated in all (counted while inflating,
// the sizes the zip claims are not trusted), at most 2,000,000 cells once
// the rows are padded to their sheet's width, and no DOCTYPE. A breach
// refuses the whole file; a damaged file (not a zip, an encrypted
// workbook, broken XML, a bad cell reference or shared-string index) keeps
// the rows read before the damage.
//
// Cells: shared strings (rich runs joined), inline strings, formula
// strings and booleans as text; a <v> that reads as a 64-bit whole number
// is an integer, any other number a real; formulas give their cached
// value; numbers in a date format become ISO text (yyyy-MM-ddTHH:mm:ss).

#include <QByteArray>
#include <QString>

#include "import_cell.h"

struct XlsxReadLimits {
    qint64 maxInflatedBytes = qint64(256) << 20;
    qint64 maxCells = 2'000'000;
};

struct XlsxReadResult {
    ImportRows rows;
    QString error;        // empty when the whole workbook was read
    bool refused = false; // a limit was breached: rows is empty
};

XlsxReadResult readXlsxRows(const QByteArray& bytes, const XlsxReadLimits& limits = {});

// The rows of readXlsxRows; an error is written to the developer log as
// "Excel parse error: " and the reason.
ImportRows parseSpreadsheetRows(const QByteArray& bytes);
