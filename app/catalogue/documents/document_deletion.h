#pragma once
// Deleting one whole document of the company: every line with its number,
// whatever its type, with its effect on product stock undone, the
// placeholder products it leaves at zero stock, and one activity-log entry.
//
// Lines go in chunks of kChunkLines, each one batch whose line deletions
// carry "unchanged since read": a line that another run, a single-line
// removal or a scan on any device changed or removed meanwhile refuses the
// chunk, which is read again and retried, so that no line is rolled back
// twice and no scan is lost.

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>

#include "core/cloud_database.h"

class InventoryController;
class QWidget;

namespace document_deletion {
inline constexpr int kChunkLines = 200;
inline constexpr int kProductGroup = 30; // the most codes one membership filter takes
inline constexpr int kPlaceholderBatch = 450;
inline constexpr int kChunkRetries = 3;
inline constexpr int kSummaryEntries = 10;
inline constexpr int kNoPermissionMs = 3000;
inline constexpr int kFailureMs = 4000;
} // namespace document_deletion

struct DocumentDeletionRequest {
    QString companyId;
    QString documentNumber;
    QString userEmail; // for the log; "?" when nobody is signed in
};

struct DocumentDeletionResult {
    int linesRead = 0;
    int linesDeleted = 0;
    int products = 0; // barcodes rolled back
    int placeholdersDeleted = 0;
    bool logWritten = false;
    QString error; // the first failure; empty when everything went through
    bool ok() const { return error.isEmpty(); }
};

// The run after the checks: reads, chunks, placeholders, log entry.
// Failures are logged and reported in the result, never thrown.
QCoro::Task<DocumentDeletionResult> deleteDocumentWithRollback(DocumentDeletionRequest request,
                                                               CloudDatabase db = CloudDatabase::instance());

// Asks the user; yes only on the delete button.
using DeletionConfirmation = std::function<QCoro::Task<bool>(QWidget* context)>;

// The card's "Sil": administrators only ("no_permission" otherwise), after
// the confirmation; any failure shows "err_unknown" in red for 4 s.
QCoro::Task<void> dosyaSil(InventoryController* controller, QWidget* context, QString documentNumber,
                           DeletionConfirmation confirm, CloudDatabase db = CloudDatabase::instance());
