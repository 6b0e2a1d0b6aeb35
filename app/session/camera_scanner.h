#pragma once
// The camera barcode scanner as the session holds it: the scanner's
// interface (the scanning subsystem provides the one on the platform's
// cameras), its barcode formats, and the holder that replaces it when the
// QR-code setting changes and restarts it when the application comes back
// to the foreground. No screen switches a scanner on today: scans arrive as
// typed text.

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <functional>
#include <memory>

enum class BarcodeFormat { Ean8, Ean13, Code128, Code39, Itf, UpcA, UpcE, QrCode };

// EAN-8, EAN-13, Code 128, Code 39, ITF, UPC-A, UPC-E, then QR Code when on.
QList<BarcodeFormat> scannerBarcodeFormats(bool qrSupport);

class CameraScanner {
public:
    virtual ~CameraScanner() = default;
    // Opens the camera and decodes its frames; throws CloudException when
    // it cannot ("no-camera" where the device has none).
    virtual QCoro::Task<void> start() = 0;
    // May throw; the caller logs.
    virtual void stop() = 0;
    // Switches the torch on or off; throws where the camera has none.
    virtual void toggleTorch() = 0;
    virtual QList<BarcodeFormat> formats() const = 0;

    // Each code detected, once until another code is seen.
    std::function<void(const QString& code)> onDetect;
};

// The controller's holder of a scanner (its one field is the controller).
class ScannerCameraHelper {
public:
    using Factory = std::function<std::shared_ptr<CameraScanner>(bool qrSupport)>;
    using Wait = std::function<QCoro::Task<void>(int ms)>;

    static constexpr int kRestartSettleMs = 300;
    static constexpr int kRestartAttempts = 3;

    // Makes a scanner with the settings (createScannerController); set by
    // whoever builds the session's shell.
    Factory create;
    // The pauses of restartCamera; tests record them.
    Wait wait;

    ScannerCameraHelper();

    const std::shared_ptr<CameraScanner>& controller() const { return controller_; }
    // Stops and drops the present scanner ("Kamera durdurma hatası: " when
    // that fails, and the replacement goes on), then makes, keeps and gives
    // a new one (none without a factory).
    std::shared_ptr<CameraScanner> recreateScannerController(bool qrSupport);
    // Up to three attempts of stop, 300 ms, start, with 1 s and 2 s between
    // them; false after the third failure or without a scanner.
    QCoro::Task<bool> restartCamera();
    void disposeScannerController();

private:
    std::shared_ptr<CameraScanner> controller_;
};
