#pragma once
// The printing channel, shared by the plug-in and the app's client.
//
// Method channel plugin_channels::kPrinting:
//   "printPdf" {"jobName": text, "bytes": PDF bytes}
//     -> "printed" when the document went to a printer or to the file the
//        user chose, "cancelled" when the print dialog was closed.
// The bytes are handed on unchanged. Errors: "invalid-argument" (no bytes),
// "print-failed" (the print system refused the job or the file could not
// be written, with its message).

#include <QString>

#include "error_codes.h"
#include "plugin_channels.h"

namespace printing_protocol {

inline const QString kPlugin = QStringLiteral("printing");
inline const QString kPrintPdf = QStringLiteral("printPdf");
inline const QString kJobName = QStringLiteral("jobName");
inline const QString kBytes = QStringLiteral("bytes");
inline const QString kPrinted = QStringLiteral("printed");
inline const QString kCancelled = QStringLiteral("cancelled");
inline const QString kPrintFailed = QStringLiteral("print-failed");

using error_codes::kInvalidArgument;

} // namespace printing_protocol
