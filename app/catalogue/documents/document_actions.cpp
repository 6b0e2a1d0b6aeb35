/*
 * Turns what the user does in the document history into changes on the controller. The plain
 * functions set fields and then call notify() once, so listeners see the finished state. Card
 * actions pass through handleDocumentAction, whether they come from the detail dialog or
 * elsewhere, and the longer ones start as detached coroutines. Code that continues after a wait
 * holds widgets and the controller through QPointer, since either may be gone by then.
 */
#include "document_actions.h"

#include <QCalendarWidget>
#include <QDialogButtonBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <qcoro/qcorosignal.h>

#include "core/async.h"
#include "core/cloud_errors.h"
#include "core/status_colors.h"
#include "core/translations.h"
#include "document_deletion.h"
#include "document_detail_dialog.h"
#include "document_repository.h"
#include "session/inventory_controller.h"
#include "session/provided_models.h"
#include "session/session_model.h"
#include "spreadsheet_export.h"
#include "widgets/app_dialog.h"
#include "widgets/confirm_dialog.h"

void setDocumentSearchText(InventoryController* controller, const QString& text)
{
    // Unchanged text returns without notify(), which spares listeners a needless update.
    if (!controller || controller->documentSearchText == text) return;
    controller->documentSearchText = text;
    controller->notify();
}

void setDocumentDateFilter(InventoryController* controller, const QDate& day)
{
    if (!controller) return;
    controller->documentDateFilter = day;
    controller->notify();
}

void clearDocumentDateFilter(InventoryController* controller)
{
    if (!controller) return;
    controller->documentDateFilter.reset();
    controller->notify();
}

void loadMoreDocuments(InventoryController* controller)
{
    if (!controller) return;
    // The limit only grows here, by 100 a call; nothing is fetched directly, listeners react to
    // the notification.
    controller->documentPageLimit += kDocumentPageStep;
    controller->notify();
}

void openDocumentForScanning(const DocumentActionContext& where, const QString& documentNumber, const QString& typeKey,
                             bool review)
{
    InventoryController* controller = where.controller;
    if (!controller) return;
    const SessionModel* session = where.context ? sessionModelOf(where.context) : nullptr;
    // Without a page or a profile the role is empty, and processTabIndex below has to cope with
    // that.
    const QString role = session && session->profile() ? session->profile()->role : QString();
    controller->activeDocument = documentNumber;
    controller->documentNoInput->setText(documentNumber);
    // An empty type leaves the controller's current process type and label as they were.
    if (!typeKey.isEmpty()) {
        controller->processType = typeKey;
        controller->processTypeLabel = translate(typeKey);
    }
    // A document opened from the history starts clean: its transfer state
    // and total are its own, not the previous document's.
    controller->isTransferDocument.reset();
    controller->inFlightScanKeys.clear();
    controller->documentTotal = 0;
    // The callback is optional; without it the selected tab does not change.
    if (where.processTabIndex) controller->selectedTabIndex = where.processTabIndex(role);
    // Decides between the two ways in: "open" passes true and shows the start form, "edit" passes
    // false and skips it.
    controller->showStartForm = review;
    controller->notify();
}

// An action other than these four is ignored silently. The two coroutines are detached, so this
// function returns before an export or deletion is finished.
void handleDocumentAction(const DocumentActionContext& where, const QString& action, const QString& documentNumber,
                          const QString& typeKey)
{
    if (action == QLatin1String("open") || action == QLatin1String("edit")) {
        openDocumentForScanning(where, documentNumber, typeKey, action == QLatin1String("open"));
    } else if (action == QLatin1String("excel")) {
        startDetached(exportToSpreadsheet(where.controller, where.context, false, documentNumber, where.chooser));
    } else if (action == QLatin1String("del")) {
        // The confirmation is passed in as a function, so the deletion code asks the user without
        // depending on this dialog.
        startDetached(dosyaSil(where.controller, where.context, documentNumber, &confirmDocumentDeletion));
    }
}

// The arguments are copies because the coroutine goes on after the caller has returned. Without a
// signed-in profile there is no company to query, and it ends without a message.
QCoro::Task<void> openDocumentDetail(DocumentActionContext where, DocumentSummaryGroup group)
{
    QPointer<QWidget> page(where.context);
    QPointer<InventoryController> controller(where.controller);
    const SessionModel* session = page ? sessionModelOf(page) : nullptr;
    if (!session || !session->profile()) co_return;
    const QString companyId = session->profile()->companyId;
    QuerySnapshot lines;
    try {
        lines = co_await DocumentRepository::instance().fetchDocumentLines(companyId, group.id, group.islem);
    } catch (const std::exception& e) {
        if (controller)
            controller->showMessage(translate(QStringLiteral("error_prefix")) + QStringLiteral(": ") + errorText(e),
                                    StatusColors::error());
        co_return;
    }
    // Page and controller are checked again because either may have been destroyed during the
    // read; the dialog needs both.
    if (!page || !controller) co_return;
    auto* dialog = new DocumentDetailDialog(
        group, lines.docs,
        [controller](const QString& barcode) {
            return controller ? controller->findProductByBarcode(barcode) : ProductRef();
        },
        page->window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The page is the connection's context object: once it is destroyed, the lambda with its raw
    // pointers is no longer called.
    QObject::connect(dialog, &DocumentDetailDialog::actionChosen, page, [where, group](const QString& action) {
        handleDocumentAction(where, action, group.id, group.islem);
    });
    dialog->open();
}

// Blocks in exec() until the dialog closes, so the dialog can live on the stack and the calendar
// is still valid when its date is read.
std::optional<QDate> pickDocumentDate(QWidget* parent)
{
    AppDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("DocumentDatePicker"));
    auto* layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(20, 20, 20, 12);
    auto* calendar = new QCalendarWidget(&dialog);
    calendar->setMinimumDate(QDate(2020, 1, 1));
    calendar->setMaximumDate(QDate(2030, 1, 1));
    // Set after the range, because the calendar keeps the selected day within its minimum and
    // maximum.
    calendar->setSelectedDate(QDate::currentDate());
    calendar->setGridVisible(false);
    calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    layout->addWidget(calendar);
    auto* buttons = new QDialogButtonBox(&dialog);
    buttons->addButton(translate(QStringLiteral("cancel_btn")), QDialogButtonBox::RejectRole)
        ->setProperty("variant", QStringLiteral("text"));
    buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole)
        ->setProperty("variant", QStringLiteral("text"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // Double-clicking a day or pressing Enter on it accepts at once, without the OK button.
    QObject::connect(calendar, &QCalendarWidget::activated, &dialog, &QDialog::accept);
    layout->addWidget(buttons);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return calendar->selectedDate();
}

// Opens the dialog without a nested event loop and suspends until it reports its result. A missing
// page counts as a refusal, so nothing is deleted without an answer.
QCoro::Task<bool> confirmDocumentDeletion(QWidget* context)
{
    if (!context) co_return false;
    QPointer<ConfirmDialog> dialog =
        new ConfirmDialog(translate(QStringLiteral("delete_file_title")), translate(QStringLiteral("delete_file_msg")),
                          translate(QStringLiteral("cancel_btn")), translate(QStringLiteral("delete_btn")),
                          ConfirmDialog::Action::Destructive, context->window());
    dialog->setObjectName(QStringLiteral("ConfirmDocumentDeletion"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    const int answer = co_await qCoro(dialog.data(), &QDialog::finished);
    // Closing the dialog with Escape yields Rejected and so means no.
    co_return answer == QDialog::Accepted;
}
