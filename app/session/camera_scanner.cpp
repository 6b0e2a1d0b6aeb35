/*
 * Holds one camera scanner at a time and replaces, restarts or drops it. The old scanner is told
 * to stop before the next one is made, and callers share ownership of the one they are given. The
 * functions create and wait can be exchanged; without create no scanner is made.
 */
#include "camera_scanner.h"

#include <QCoro/QCoroSignal>
#include <QTimer>

#include "core/cloud_errors.h"
#include "core/dev_log.h"

QList<BarcodeFormat> scannerBarcodeFormats(bool qrSupport)
{
    QList<BarcodeFormat> formats{BarcodeFormat::Ean8,   BarcodeFormat::Ean13, BarcodeFormat::Code128,
                                 BarcodeFormat::Code39, BarcodeFormat::Itf,   BarcodeFormat::UpcA,
                                 BarcodeFormat::UpcE};
    if (qrSupport) formats.append(BarcodeFormat::QrCode);
    return formats;
}

namespace {

// The pauses are kept to the millisecond: a coarse timer may end them early.
QCoro::Task<void> preciseSleep(int ms)
{
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    timer.start(ms);
    co_await qCoro(&timer, &QTimer::timeout);
}

} // namespace

ScannerCameraHelper::ScannerCameraHelper() : wait(&preciseSleep) {}

std::shared_ptr<CameraScanner> ScannerCameraHelper::recreateScannerController(bool qrSupport)
{
    if (controller_) {
        // A failing stop is only logged, so the old scanner is let go and replaced either way.
        try {
            controller_->stop();
        } catch (const std::exception& e) {
            devLog(QStringLiteral("Kamera durdurma hatası: ") + errorText(e));
        }
        controller_.reset();
    }
    if (create) controller_ = create(qrSupport);
    return controller_;
}

QCoro::Task<bool> ScannerCameraHelper::restartCamera()
{
    // The scanner restarted is the one held now, even if it is replaced
    // meanwhile.
    const std::shared_ptr<CameraScanner> scanner = controller_;
    if (!scanner) co_return false;
    // The pause function is copied too, so a change of wait does not affect a restart under way.
    const Wait pause = wait;
    static constexpr int kPauseAfterFailureMs[] = {1000, 2000};
    for (int attempt = 1; attempt <= kRestartAttempts; ++attempt) {
        try {
            scanner->stop();
            co_await pause(kRestartSettleMs);
            co_await scanner->start();
            devLog(QStringLiteral("Camera restarted successfully"));
            co_return true;
        } catch (const std::exception& e) {
            devLog(QStringLiteral("Camera restart attempt %1 failed: %2").arg(attempt).arg(errorText(e)));
        }
        // Waits 1000 ms after the first failure and 2000 ms after the second; the table has no
        // entry for a third pause, so kRestartAttempts must not exceed 3 unless it grows. The wait
        // stands outside the handler because C++ forbids co_await in a catch block.
        if (attempt < kRestartAttempts) co_await pause(kPauseAfterFailureMs[attempt - 1]);
    }
    co_return false;
}

void ScannerCameraHelper::disposeScannerController()
{
    if (!controller_) return;
    try {
        controller_->stop();
    } catch (const std::exception& e) {
        devLog(QStringLiteral("Camera dispose error: ") + errorText(e));
    }
    controller_.reset();
}
