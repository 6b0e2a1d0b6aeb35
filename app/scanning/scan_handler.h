#pragma once
// The road of one scan: clean-up and pattern test, the minimum interval
// between scans, the guard against the same scan being handled twice at
// once, the product look-up, the rules of the running process type, the
// feedback, and the start of the save. validateScan holds the checks that
// need the database: the transfer rules of a purchase and the duplicate
// test.

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <optional>

class InventoryController;
class QWidget;

struct ScanResult {
    bool ok = false;                // accepted, and its save has been started
    std::optional<QString> message; // a translated error text to show
    bool isError = false;           // refused
};

inline constexpr int kTypedScanIntervalMs = 150;
inline constexpr int kTypedGuardReleaseMs = 400;
inline constexpr int kRefusalMessageMs = 2000;
inline constexpr int kUndefinedShipmentMessageMs = 3000;
inline constexpr int kValidationFailedMessageMs = 4000;

// The text of a scan as it is checked and stored: every white space that is
// not a control character (no-break space, thin space, …) becomes an ASCII
// space, and spaces at both ends are dropped. Control characters stay, so
// that isScanText refuses them.
QString cleanScanText(const QString& text);
// The whole cleaned text: ASCII letters, digits, spaces and - _ . / ( ) + :
// (no tab, CR, LF or any other C0/C1 control character).
bool isScanText(const QString& cleaned);
// document, NUL, type, NUL, code
QString scanGuardKey(const QString& document, const QString& type, const QString& code);
// How long a scan's guard key outlives its handling at least: 400 ms when
// typed; for the camera its interval + 200 ms, kept within 600..2400 ms.
int guardReleaseDelayMs(bool camera, int debounceMs);

// Starts the save; the save goes on in the background.
using ScanSaveAction = std::function<void()>;

// Whether the company's document holds at least one shipment line.
QCoro::Task<bool> hasShipmentLines(QString companyId, QString document);

// Runs the save action only for an accepted scan. A failing query is thrown.
QCoro::Task<ScanResult> validateScan(QString warehouse, QString document, QString companyId, QString processType,
                                     QString code, std::optional<bool> transferFlag, bool blockDuplicates,
                                     ScanSaveAction save);

// Handles one submitted text; the process screen passes typed text with
// camera false. Completes when the scan has been handled; its save may go on.
QCoro::Task<void> onBarcodeScanned(InventoryController* controller, QString text, QWidget* context,
                                   bool camera = false);

// The sound of a scan result, without waiting for it.
void giveScanFeedback(InventoryController* controller, bool isError);
