#pragma once
// What the document history does to the controller: its filters and page
// limit, the card actions (open, edit, excel, del), the lines dialog, the
// day picker and the deletion's confirmation.

#include <QCoro/QCoroTask>
#include <QDate>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "document_history.h"

class FileChooser;
class InventoryController;
class QWidget;

inline constexpr int kDocumentPageStep = 100;

void setDocumentSearchText(InventoryController* controller, const QString& text);
void setDocumentDateFilter(InventoryController* controller, const QDate& day);
void clearDocumentDateFilter(InventoryController* controller);
void loadMoreDocuments(InventoryController* controller);

// Where the card actions lead: the process tab of the signed-in role, and
// the save dialog of the exports.
struct DocumentActionContext {
    InventoryController* controller = nullptr;
    QWidget* context = nullptr; // the page: profile above it, dialogs over it
    std::function<int(const QString& role)> processTabIndex;
    std::shared_ptr<FileChooser> chooser;
};

// "open" (start form with the number) or "edit" (straight to scanning):
// the document, its type when known, and a fresh transfer state and total.
void openDocumentForScanning(const DocumentActionContext& where, const QString& documentNumber, const QString& typeKey,
                             bool review);
void handleDocumentAction(const DocumentActionContext& where, const QString& action, const QString& documentNumber,
                          const QString& typeKey);

// The lines of the group, read without the recorder filter; the dialog when
// the page is still there; a failed read shows its error.
QCoro::Task<void> openDocumentDetail(DocumentActionContext where, DocumentSummaryGroup group);

// A day from 2020-01-01 to 2030-01-01, today first; none when cancelled.
std::optional<QDate> pickDocumentDate(QWidget* parent);

// "delete_file_title" / "delete_file_msg": yes only on the red delete button.
QCoro::Task<bool> confirmDocumentDeletion(QWidget* context);
