#pragma once
// The photo of a returned item: read and made smaller off the UI thread (at
// most 1024 pixels wide, JPEG of quality 80, turned upright by its EXIF
// orientation), then stored in the cloud's file storage under the
// company's folder; the line keeps its download address.
//
// Memory is bounded: only a regular file of at most 50 MiB is read, an
// image of more than 64 megapixels is not decoded, and a result taller than
// 8192 pixels is not made. What cannot be made smaller is stored as it is,
// with the type its content shows.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <optional>

#include "core/cloud_storage.h"

inline constexpr qint64 kMaxReturnPhotoFileBytes = 50 * 1024 * 1024;
inline constexpr qint64 kLargeReturnPhotoBytes = 5 * 1024 * 1024; // warned about, still kept
inline constexpr qint64 kMaxReturnPhotoPixels = 64LL * 1000 * 1000;
inline constexpr int kReturnPhotoWidth = 1024;
inline constexpr int kMaxReturnPhotoHeight = 8192;
inline constexpr int kReturnPhotoQuality = 80;
inline constexpr int kImageAllocationLimitMb = 256;

// The decoders' allocation limit, set once at start-up.
void limitImageAllocations();

// JPEG bytes of the photo made smaller, or none when the image cannot be
// decoded or made smaller (the original is then stored as it is).
std::optional<QByteArray> compressReturnPhoto(const QByteArray& bytes);

// What the worker made of a picked file.
struct PreparedReturnPhoto {
    std::optional<QByteArray> jpeg; // the compressed photo
    QString originalType;           // otherwise: the type of the file's content
    QString originalSuffix;
    QString error; // the file could not be read: shown after "Foto Hata: "
};
// Reads (bounded) and compresses; runs on a worker thread.
PreparedReturnPhoto prepareReturnPhoto(const QString& path);

// Where the photos go: the cloud's file storage, or what tests put there.
struct ReturnPhotoStorage {
    std::function<QCoro::Task<StoredFile>(QString path, QByteArray bytes, QString contentType)> putData;
    std::function<QCoro::Task<StoredFile>(QString path, QString localFile, QString contentType)> putFile;
    std::function<QCoro::Task<QString>(QString path)> downloadUrl;
    static ReturnPhotoStorage cloud();
};
void setReturnPhotoStorage(ReturnPhotoStorage storage);
ReturnPhotoStorage returnPhotoStorage();

// "iade_fotolari/<company>/<ms>_<uuid>.<suffix>"
QString returnPhotoPath(const QString& companyId, qint64 msSinceEpoch, const QString& suffix);

// Prepares the photo on a worker and stores it; gives its download address.
// Failures are thrown (CloudException, or a plain error with its text).
QCoro::Task<QString> uploadReturnPhoto(QString localFile, QString companyId);
