/*
 * Takes a picked photo file to its download address in the cloud's storage. uploadReturnPhoto runs
 * prepareReturnPhoto on a worker, which reads the file within a limit and tries to compress it;
 * the coroutine then sends the JPEG through putData or, when none was made, the original file
 * through putFile. The storage functions sit in one process-wide slot, which each upload copies
 * after its preparation. A file that cannot be read or is too large becomes an exception with a
 * translated text, while an image that merely cannot be compressed is no error.
 */
#include "return_photo.h"

#include <QBuffer>
#include <QCoro/QCoroFuture>
#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QMimeDatabase>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "core/translations.h"

namespace {

ReturnPhotoStorage& storageSlot()
{
    static ReturnPhotoStorage storage = ReturnPhotoStorage::cloud();
    return storage;
}

// The file's bytes, when it is a regular file of at most the limit; the
// checks and the read go through one descriptor, so a file swapped for a
// pipe or a device after the pick is never waited on.
std::optional<QByteArray> readBounded(const QString& path, QString* error)
{
    const QByteArray native = QFile::encodeName(path);
    // O_NONBLOCK makes the open return at once even for a pipe that nobody writes to; it changes
    // nothing for a regular file. O_CLOEXEC keeps the descriptor out of started child processes.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = translate(QStringLiteral("return_photo_unreadable"));
        return std::nullopt;
    }
    QFile file;
    // AutoCloseHandle hands the descriptor to the QFile, so the later returns need no close; only
    // a failed open must close it by hand.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *error = translate(QStringLiteral("return_photo_unreadable"));
        return std::nullopt;
    }
    struct stat info {};
    // A directory can also be opened read-only without an error, and is turned away here.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        *error = translate(QStringLiteral("return_photo_unreadable"));
        return std::nullopt;
    }
    if (info.st_size > kMaxReturnPhotoFileBytes) {
        *error = translate(QStringLiteral("return_photo_too_large"));
        return std::nullopt;
    }
    // A file that grows after the check is still read no further than the limit.
    QByteArray bytes = file.read(kMaxReturnPhotoFileBytes + 1);
    // One byte more than the limit was asked for: 52,428,800 bytes pass, and one further byte
    // proves the file too large.
    if (bytes.size() > kMaxReturnPhotoFileBytes) {
        *error = translate(QStringLiteral("return_photo_too_large"));
        return std::nullopt;
    }
    return bytes;
}

} // namespace

// The limit holds for the whole process. At 4 bytes a pixel, the 64,000,000 pixels that
// compressReturnPhoto lets through need 256,000,000 bytes, about 244 MiB, which still fits under
// 256.
void limitImageAllocations() { QImageReader::setAllocationLimit(kImageAllocationLimitMb); }

std::optional<QByteArray> compressReturnPhoto(const QByteArray& bytes)
{
    QBuffer input;
    input.setData(bytes);
    input.open(QIODevice::ReadOnly);
    QImageReader reader(&input);
    reader.setAutoTransform(true);
    if (!reader.canRead()) return std::nullopt;
    const QSize stated = reader.size();
    // The size comes from the header, before any pixel is decoded, and the product is taken in 64
    // bits so that large sides cannot overflow an int. A format that states no size passes here;
    // the allocation limit then bounds its decoding.
    if (stated.isValid() && qint64(stated.width()) * stated.height() > kMaxReturnPhotoPixels) return std::nullopt;
    QImage image = reader.read();
    if (image.isNull() || image.width() <= 0) return std::nullopt;

    // The width always becomes 1024, so a narrower image is enlarged. A 4000 x 3000 image gives
    // 3000 * 1024 / 4000 = 768; a 100 x 900 strip would give 9216 and is refused, and 4000 x 1
    // rounds to 0 and is refused too.
    const int height = qRound(double(image.height()) * kReturnPhotoWidth / image.width());
    if (height < 1 || height > kMaxReturnPhotoHeight) return std::nullopt;
    if (image.width() != kReturnPhotoWidth || image.height() != height) {
        image = image.scaled(kReturnPhotoWidth, height, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        if (image.isNull()) return std::nullopt;
    }

    QByteArray jpeg;
    QBuffer output(&jpeg);
    output.open(QIODevice::WriteOnly);
    QImageWriter writer(&output, "jpeg");
    writer.setQuality(kReturnPhotoQuality);
    if (!writer.write(image) || jpeg.isEmpty()) return std::nullopt;
    return jpeg;
}

// Leaves one of three outcomes: an error text, a JPEG, or the original's type and suffix. Callers
// must test the error first, since a missing JPEG alone does not mean failure.
PreparedReturnPhoto prepareReturnPhoto(const QString& path)
{
    PreparedReturnPhoto out;
    const std::optional<QByteArray> bytes = readBounded(path, &out.error);
    if (!bytes) return out;
    out.jpeg = compressReturnPhoto(*bytes);
    if (!out.jpeg) {
        // The type is found from the bytes and not from the file's name. Unrecognised content gets
        // the generic type and the suffix "bin".
        const QMimeType type = QMimeDatabase().mimeTypeForData(*bytes);
        const bool known = type.isValid() && !type.isDefault();
        out.originalType = known ? type.name() : QStringLiteral("application/octet-stream");
        out.originalSuffix =
            known && !type.preferredSuffix().isEmpty() ? type.preferredSuffix() : QStringLiteral("bin");
    }
    return out;
}

// Each function asks for the CloudStorage instance when it is called, so building the struct does
// not touch the cloud.
ReturnPhotoStorage ReturnPhotoStorage::cloud()
{
    ReturnPhotoStorage s;
    s.putData = [](QString path, QByteArray bytes, QString type) {
        return CloudStorage::instance().putData(std::move(path), std::move(bytes), std::move(type));
    };
    s.putFile = [](QString path, QString file, QString type) {
        return CloudStorage::instance().putFile(std::move(path), std::move(file), std::move(type));
    };
    s.downloadUrl = [](QString path) { return CloudStorage::instance().downloadUrl(std::move(path)); };
    return s;
}

void setReturnPhotoStorage(ReturnPhotoStorage storage) { storageSlot() = std::move(storage); }
ReturnPhotoStorage returnPhotoStorage() { return storageSlot(); }

QString returnPhotoPath(const QString& companyId, qint64 msSinceEpoch, const QString& suffix)
{
    // The UUID keeps two photos of the same millisecond apart. All four values go in with one arg
    // call, so a percent sign inside one is not taken for a place marker.
    return QStringLiteral("iade_fotolari/%1/%2_%3.%4")
        .arg(companyId, QString::number(msSinceEpoch), QUuid::createUuid().toString(QUuid::WithoutBraces), suffix);
}

QCoro::Task<QString> uploadReturnPhoto(QString localFile, QString companyId)
{
    // The future is made before the await: GCC 12 mishandles a lambda temporary in a co_await expression.
    QFuture<PreparedReturnPhoto> work = QtConcurrent::run(&prepareReturnPhoto, localFile);
    const PreparedReturnPhoto prepared = co_await work;
    if (!prepared.error.isEmpty()) throw std::runtime_error(prepared.error.toStdString());
    // This copy lives as long as the coroutine, so replacing the slot during an upload does not
    // split it between two storages.
    const ReturnPhotoStorage storage = returnPhotoStorage();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QString path;
    if (prepared.jpeg) {
        path = returnPhotoPath(companyId, now, QStringLiteral("jpg"));
        const QString jpegType = QStringLiteral("image/jpeg");
        co_await storage.putData(path, *prepared.jpeg, jpegType);
    } else {
        path = returnPhotoPath(companyId, now, prepared.originalSuffix);
        co_await storage.putFile(path, localFile, prepared.originalType);
    }
    co_return co_await storage.downloadUrl(path);
}
