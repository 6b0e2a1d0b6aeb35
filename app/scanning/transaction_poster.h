#pragma once
// An accepted scan becomes one atomic change of the database: the line is
// added with quantity 1 or raised by one, the product's stock moves by one
// (down for shipments and returns, up for every other type, counts
// included), a product the company does not have yet is created as
// "Tanımsız" (not by staff), and one log entry is written, all in one write
// batch. After an outgoing scan the product's minimum stock is checked.
// Offline, the scan is queued on the device instead and replayed in the
// same shape when the connection returns.

#include <QColor>
#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <optional>

#include "core/cloud_auth.h"
#include "core/cloud_database.h"
#include "session/offline_queue.h"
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
inline constexpr int kQueuedMessageMs = 2000;

// One scan as it is written: what an online post and the replay of a
// queued scan share, with the points where they differ.
struct ScanWrite {
    QString companyId;
    QString document;
    QString warehouse;
    QString code;
    QString type;
    QString name;
    std::optional<QString> productId;
    std::optional<QString> returnReason;
    std::optional<QString> photoUrl;
    QString targetWarehouse; // hedefDepo of a new line
    QString recorder;        // kaydeden of a new line
    bool staff = false;      // staff never create a product
    // The line query's recorder filter: staff's own lines online, always
    // the queued recorder in a replay.
    std::optional<QString> lineRecorder;
    QString logAction;
    QString logUser;
    // A replay's log entry is created under this id, so a replay that was
    // already committed fails with "already-exists" and changes nothing.
    std::optional<QString> logId;
};

// The batch of one scan, committed; then the low-stock check of an outgoing
// scan of a known product. The message action (may be empty) tells the
// raised quantity before the commit. Throws CloudException.
QCoro::Task<void> commitScan(ScanWrite scan, ScanMessageAction message, CloudDatabase db = CloudDatabase::instance());

// Nothing on success, else the text to show. A failed batch leaves nothing
// written. The line's quantity is raised by an increment, so overlapping
// posts of one line (this device or another) never lose a scan; this
// device's posts of one line run one after another until each batch is sent.
QCoro::Task<std::optional<QString>> postTransactionOnline(ScanPost post, ScanMessageAction message,
                                                          CloudDatabase db = CloudDatabase::instance());

// Posts the scan with the controller's running process, or queues it on the
// device while offline (orange for 2 s; a scan already queued with
// duplicates blocked is refused with error_dup). Completes once the scan has
// been posted or stored (or has failed, shown red for 4 s). Nothing without
// a session model above the context.
QCoro::Task<void> saveScannedTransaction(InventoryController* controller, QWidget* context, QString code, QString name,
                                         std::optional<QString> productId,
                                         std::optional<QString> returnReason = std::nullopt,
                                         std::optional<QString> photoUrl = std::nullopt);

// The replay of one queued scan, with the queued values only (never the
// controller's present state): the line of the queued recorder is raised
// or added, the stock moved, and the log entry "Barkod Okutma (Çevrimdışı
// Sync)" created under "offline-" + queueId.
QCoro::Task<ReplayOutcome> syncQueuedTransaction(QueuedTransaction entry, CloudDatabase db = CloudDatabase::instance());
inline constexpr const char* kReplayLogPrefix = "offline-";

// Notifies the company once the product's stock is at or below its minimum,
// at most once an hour (stamped on the product). Never throws; failures are
// only logged.
QCoro::Task<void> checkLowStock(QString code, QString companyId, QString name, QString productId,
                                CloudDatabase db = CloudDatabase::instance());
