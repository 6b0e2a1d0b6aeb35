#pragma once
// The camera barcode scanner on the platform's cameras (Qt Multimedia): the
// back camera, else the default one, at the format nearest 1280 x 720; its
// frames are decoded off the UI thread (zxing-cpp) for the scanner's
// formats only, a frame arriving while one is decoded is skipped, and a
// code is reported once until another code is seen. No screen starts it.

#include <QCameraDevice>
#include <QCameraFormat>
#include <QImage>
#include <QMediaCaptureSession>
#include <QObject>
#include <QVideoSink>
#include <memory>
#include <optional>

#include "session/camera_scanner.h"

class QCamera;

// The first code of the formats in the image; none when there is none.
std::optional<QString> decodeBarcode(const QImage& image, const QList<BarcodeFormat>& formats);

// The camera a scanner uses: the back one, else the default; none without a camera.
std::optional<QCameraDevice> scannerCamera();
// The camera's format nearest the wanted size (a null format when it lists none).
QCameraFormat nearestCameraFormat(const QCameraDevice& camera, QSize wanted = QSize(1280, 720));

class QtCameraScanner : public QObject, public CameraScanner {
    Q_OBJECT
public:
    static constexpr int kStartTimeoutMs = 3000;
    static constexpr int kStartPollMs = 50;

    explicit QtCameraScanner(QList<BarcodeFormat> formats, QObject* parent = nullptr);
    ~QtCameraScanner() override;

    // Throws CloudException "no-camera" without a camera, "camera-error"
    // when the camera does not come up.
    QCoro::Task<void> start() override;
    void stop() override;
    void toggleTorch() override;
    QList<BarcodeFormat> formats() const override { return formats_; }
    bool isActive() const;

    // One frame of the camera (the video sink's, or a test's).
    void handleFrame(const QImage& frame);
    bool isDecoding() const { return decoding_; }

private:
    void decoded(const std::optional<QString>& code);

    QList<BarcodeFormat> formats_;
    std::unique_ptr<QCamera> camera_;
    QMediaCaptureSession session_;
    QVideoSink sink_;
    bool decoding_ = false;
    QString lastCode_;
};

// createScannerController: a scanner of the device's camera with the formats
// of the QR-code setting.
std::shared_ptr<CameraScanner> createScannerController(bool qrSupport);
