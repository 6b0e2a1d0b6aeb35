#pragma once
// An accepted scan becomes one atomic change of the database: the line is
// added with quantity 1 or raised by one, the product's stock moves by one
// (down for shipments and returns, up for every other type, counts
// included), a product the company does not have yet is created as
// "Tanımsız" (not by staff), and one log entry is written, all in one write
// batch. After an outgoing scan the product's minimum stock is checked.

#include <QColor>
#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <optional>

#include "core/cloud_auth.h"
#include "core/cloud_database.h"
#include "session/user_record.h"

class InventoryController;
class QWidget;

// Shows a text with a colour (none: the bar's default) for a time.
using ScanMessageAction = std::function<void(const QString& text, std::optional<QColor> color, int durationMs)>;

struct ScanPost {
    QString warehouse;
    QString document;
    std::optional<UserRecord> profile;
    QString code;
    std::optional<AuthUser> account; // the signed-in account
    QString type;
    std::optional<QString> photoUrl;
    std::optional<QString> returnReason;
    QString targetWarehouse; // written as it is, even when empty
    QString name;
    std::optional<QString> productId;
};

inline constexpr int kUpdatedLineMessageMs = 1500;
inline constexpr int kSaveFailedMessageMs = 4000;

// The lower-cased e-mail of the signed-in account, else of the profile;
// empty when neither has one.
QString recordingEmail(const std::optional<AuthUser>& account, const std::optional<UserRecord>& profile);

// Nothing on success, else the text to show. A failed batch leaves nothing
// written. The line's quantity is raised by an increment, so overlapping
// posts of one line (this device or another) never lose a scan; this
// device's posts of one line run one after another until each batch is sent.
QCoro::Task<std::optional<QString>> postTransactionOnline(ScanPost post, ScanMessageAction message,
                                                          CloudDatabase db = CloudDatabase::instance());

// Posts the scan with the controller's running process. Completes once the
// scan has been posted (or has failed, shown red for 4 s). Nothing without a
// session model above the context.
QCoro::Task<void> saveScannedTransaction(InventoryController* controller, QWidget* context, QString code, QString name,
                                         std::optional<QString> productId,
                                         std::optional<QString> returnReason = std::nullopt,
                                         std::optional<QString> photoUrl = std::nullopt);

// Notifies the company once the product's stock is at or below its minimum,
// at most once an hour (stamped on the product). Never throws; failures are
// only logged.
QCoro::Task<void> checkLowStock(QString code, QString companyId, QString name, QString productId,
                                CloudDatabase db = CloudDatabase::instance());
