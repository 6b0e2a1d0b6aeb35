#pragma once
// What the process screen does to the controller: start and reset a
// process, follow its document's total and lines, remove one line with its
// stock effect, and tell whether a purchase receives a transfer.

#include <QCoro/QCoroTask>
#include <QDate>
#include <QString>
#include <optional>

#include "core/cloud_database.h"

class InventoryController;
class QWidget;
class SessionModel;

inline constexpr int kScanFocusDelayMs = 100;
inline constexpr int kLiveLineLimit = 10;
inline constexpr int kRemovalFailedMessageMs = 4000;

// "SAYIM-" + the day as yyyyMMdd.
QString countDocumentFor(const QDate& day);

void startProcess(InventoryController* controller, QWidget* context, const QString& type, const QString& warehouse,
                  const QString& documentNo, const std::optional<QString>& targetWarehouse = std::nullopt);
// Back to the start form; the process type is kept.
void resetProcess(InventoryController* controller);
void setProcessType(InventoryController* controller, const QString& type);

// The recorder filter of the process screen's lines and total: the signed-in
// e-mail in lower case for staff, none for everyone else.
std::optional<QString> staffLineFilter(InventoryController* controller, const SessionModel* session);

// The running document's lines of its type, [the recorder's,] newest first.
Query documentLinesQuery(const QString& companyId, const std::optional<QString>& staffEmail, const QString& document,
                         const QString& type);
// The newest kLiveLineLimit of the same lines, live: first the list, then
// after every change, until the registration goes.
[[nodiscard]] ListenerRegistration listenToNewestLines(const QString& companyId,
                                                       const std::optional<QString>& staffEmail,
                                                       const QString& document, const QString& type,
                                                       QuerySnapshotCallback onSnapshot, SnapshotErrorCallback onError);
// Sum of `miktar` over the same lines; when the sum cannot be asked for,
// the lines are read and added one by one.
QCoro::Task<qint64> sumDocumentQuantity(QString companyId, std::optional<QString> staffEmail, QString document,
                                        QString type);

// documentTotal from the database, then notify. Needs a profile above the context.
QCoro::Task<void> refreshDocumentTotal(InventoryController* controller, QWidget* context);

// Whether the purchase's document has shipment lines (isTransferDocument);
// an answer for a document no longer running is dropped.
QCoro::Task<void> detectTransferDocument(InventoryController* controller, QString document, QString companyId);

// Removes the line and moves its product's stock back by the quantity the
// line holds at the commit (a "Tanımsız" product whose stock would come to 0
// goes with it), in one transaction over the line and the product, so a line
// is never rolled back twice and a scan landing meanwhile is not lost. A
// failure (the line already gone included) is logged and shown. Then the
// document total is read again. Gives whether the line was removed.
QCoro::Task<bool> deleteTransactionLine(InventoryController* controller, QString lineId, QWidget* context,
                                        CloudDatabase db = CloudDatabase::instance());
