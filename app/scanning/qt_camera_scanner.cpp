/*
 * Turns camera frames into reported barcode texts. start() picks a camera, starts it and waits
 * until it is active; from then on the video sink feeds handleFrame(), which decodes one frame at
 * a time on a worker thread. The outcome returns through a future watcher to decoded(), which
 * drops repeats and calls onDetect. The worker touches neither decoding_ nor lastCode_, so they
 * need no lock.
 */
#include "qt_camera_scanner.h"

#include <QCamera>
#include <QCoro/QCoroTimer>
#include <QDeadlineTimer>
#include <QFutureWatcher>
#include <QMediaDevices>
#include <QPointer>
#include <QVideoFrame>
#include <QtConcurrent/QtConcurrentRun>
// Texts as UTF-8 (the library's coming form).
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>
#include <cstdlib>

#include "core/cloud_call.h"

namespace {

const QString kPlugin = QStringLiteral("camera");

ZXing::BarcodeFormat zxingFormat(BarcodeFormat format)
{
    // Without a default case a compiler can warn when a format is added to the enum but not mapped
    // here.
    switch (format) {
    case BarcodeFormat::Ean8:
        return ZXing::BarcodeFormat::EAN8;
    case BarcodeFormat::Ean13:
        return ZXing::BarcodeFormat::EAN13;
    case BarcodeFormat::Code128:
        return ZXing::BarcodeFormat::Code128;
    case BarcodeFormat::Code39:
        return ZXing::BarcodeFormat::Code39;
    case BarcodeFormat::Itf:
        return ZXing::BarcodeFormat::ITF;
    case BarcodeFormat::UpcA:
        return ZXing::BarcodeFormat::UPCA;
    case BarcodeFormat::UpcE:
        return ZXing::BarcodeFormat::UPCE;
    case BarcodeFormat::QrCode:
        return ZXing::BarcodeFormat::QRCode;
    }
    return ZXing::BarcodeFormat::None;
}

} // namespace

std::optional<QString> decodeBarcode(const QImage& image, const QList<BarcodeFormat>& formats)
{
    // The library takes an empty set of formats as a wish for all of them, so an empty list has to
    // end here.
    if (image.isNull() || formats.isEmpty()) return std::nullopt;
    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    ZXing::BarcodeFormats wanted;
    for (BarcodeFormat f : formats) wanted |= zxingFormat(f);
    ZXing::DecodeHints hints;
    hints.setFormats(wanted);
    hints.setTryHarder(true);
    // The view copies no pixels, so gray must live until ReadBarcode() returns. The row length is
    // passed because QImage pads rows to four bytes: a gray image 1278 wide has rows of 1280
    // bytes.
    const ZXing::ImageView view(gray.constBits(), gray.width(), gray.height(), ZXing::ImageFormat::Lum,
                                int(gray.bytesPerLine()));
    const ZXing::Result result = ZXing::ReadBarcode(view, hints);
    if (!result.isValid()) return std::nullopt;
    return QString::fromStdString(result.text());
}

std::optional<QCameraDevice> scannerCamera()
{
    const QList<QCameraDevice> cameras = QMediaDevices::videoInputs();
    if (cameras.isEmpty()) return std::nullopt;
    for (const QCameraDevice& camera : cameras)
        if (camera.position() == QCameraDevice::BackFace) return camera;
    // The default device can be null even though the list is not empty; the first camera listed is
    // used then.
    const QCameraDevice fallback = QMediaDevices::defaultVideoInput();
    return fallback.isNull() ? cameras.first() : fallback;
}

QCameraFormat nearestCameraFormat(const QCameraDevice& camera, QSize wanted)
{
    QCameraFormat best;
    qint64 bestDistance = -1;
    for (const QCameraFormat& format : camera.videoFormats()) {
        const QSize size = format.resolution();
        // The distance is the sum of both differences. For 1280 x 720, a format of 1920 x 1080
        // scores 640 + 360 = 1000 and one of 640 x 480 scores 640 + 240 = 880, so the smaller one
        // wins. On a tie the format listed first stays.
        const qint64 distance =
            std::llabs(qint64(size.width()) - wanted.width()) + std::llabs(qint64(size.height()) - wanted.height());
        if (bestDistance < 0 || distance < bestDistance) {
            best = format;
            bestDistance = distance;
        }
    }
    return best;
}

QtCameraScanner::QtCameraScanner(QList<BarcodeFormat> formats, QObject* parent)
    : QObject(parent),
      formats_(std::move(formats))
{
    session_.setVideoSink(&sink_);
    connect(&sink_, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& frame) {
        // decoding_ is tested before toImage(), so that a frame about to be skipped is not
        // converted for nothing.
        if (!decoding_ && frame.isValid()) handleFrame(frame.toImage());
    });
}

QtCameraScanner::~QtCameraScanner()
{
    stop();
    // The session lets go of the camera and the sink before they go.
    session_.setCamera(nullptr);
    session_.setVideoSink(nullptr);
}

bool QtCameraScanner::isActive() const { return camera_ && camera_->isActive(); }

QCoro::Task<void> QtCameraScanner::start()
{
    const std::optional<QCameraDevice> device = scannerCamera();
    if (!device)
        throw CloudException(kPlugin, QStringLiteral("no-camera"), QStringLiteral("This device has no camera."));
    // The camera object is kept over stop() and start() and replaced only when the device to use
    // has changed.
    if (!camera_ || camera_->cameraDevice() != *device) {
        camera_ = std::make_unique<QCamera>(*device);
        const QCameraFormat format = nearestCameraFormat(*device);
        if (!format.isNull()) camera_->setCameraFormat(format);
        session_.setCamera(camera_.get());
    }
    // The scanner can be deleted, or its camera replaced by another start(), during the wait
    // below. The order of the tests matters: self first, then camera_, and only then may camera be
    // dereferenced.
    QPointer<QtCameraScanner> self(this);
    QCamera* camera = camera_.get();
    if (!camera->isActive()) {
        camera->start();
        // The backend answers by changing the active state or by an error.
        QDeadlineTimer limit(kStartTimeoutMs);
        // The state is polled every 50 ms for up to 3000 ms, which makes about 60 rounds at most.
        while (self && camera_.get() == camera && !camera->isActive() && camera->error() == QCamera::NoError
               && !limit.hasExpired())
            co_await QCoro::sleepFor(std::chrono::milliseconds(kStartPollMs));
        if (!self) co_return;
        // An error, a timeout and a replaced camera all end here; a replaced one is not asked for
        // its error, and the general text is used.
        if (camera_.get() != camera || !camera->isActive()) {
            QString failure = camera_.get() == camera ? camera->errorString() : QString();
            if (failure.isEmpty()) failure = QStringLiteral("The camera did not start.");
            throw CloudException(kPlugin, QStringLiteral("camera-error"), failure);
        }
    }
    // Forgotten on each successful start, so that the code seen last before a stop can be reported
    // again.
    lastCode_.clear();
}

void QtCameraScanner::stop()
{
    // A decode already running is not cancelled, so its code can still be reported after this.
    if (camera_) camera_->stop();
}

void QtCameraScanner::toggleTorch()
{
    if (!camera_ || !camera_->isTorchModeSupported(QCamera::TorchOn))
        throw CloudException(kPlugin, QStringLiteral("no-torch"), QStringLiteral("This camera has no torch."));
    camera_->setTorchMode(camera_->torchMode() == QCamera::TorchOn ? QCamera::TorchOff : QCamera::TorchOn);
}

void QtCameraScanner::handleFrame(const QImage& frame)
{
    if (decoding_) return; // the next frame will do
    decoding_ = true;
    auto* watcher = new QFutureWatcher<std::optional<QString>>(this);
    // Connected before setFuture(), so that a quick result is not missed. The flag is cleared
    // before decoded() runs, which lets onDetect hand in the next frame.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        decoding_ = false;
        decoded(watcher->result());
    });
    // The job holds its own copies of frame and formats and no pointer to the scanner, so it may
    // finish after the scanner is gone.
    watcher->setFuture(QtConcurrent::run([frame, formats = formats_] { return decodeBarcode(frame, formats); }));
}

void QtCameraScanner::decoded(const std::optional<QString>& code)
{
    // A frame without a code does not reset lastCode_: A, nothing, A reports A once, while A, B, A
    // gives three reports.
    if (!code || *code == lastCode_) return;
    lastCode_ = *code;
    if (onDetect) onDetect(*code);
}

std::shared_ptr<CameraScanner> createScannerController(bool qrSupport)
{
    return std::make_shared<QtCameraScanner>(scannerBarcodeFormats(qrSupport));
}
